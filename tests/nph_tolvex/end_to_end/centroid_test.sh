#!/usr/bin/env bash
# Centroiding of the MS/MS peaks, asked for by the request's CENTROID field,
# end to end: the demonstration search with the option CentroidWidth at
# 1 Da (the demo peaks lie 0.1 Da apart or more, so the default 0.25 Da
# merges none of them)
#  1. without the field and with CENTROID 0: the spectra's peaks as the
#     peak list gives them, the same matches, no CENTROID line unless given;
#  2. with CENTROID 1: each spectrum's peaks merged as the search merges
#     them (the most intense peak left takes in its neighbours within the
#     width, at their intensity-weighted mean mass), recomputed here from the
#     peak list, and the parameters record CENTROID=1.
#
#   centroid_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation centroid "$shared/yeast/small-yeast.fasta"
sed -i 's/^MaxConcurrentSearches\t.*/&\nCentroidWidth\t1.0/' "$root/config/tolvex.dat"
grep -qP '^CentroidWidth\t1.0$' "$root/config/tolvex.dat" || fail "no CentroidWidth option in the configuration"

# The lines of the sections of a results file whose names match the
# regular expression.
sections() {
  awk -v names="^name=\"($2)\"$" '
    /^--gc0p4Jq0M2Yt08jU534c0p/ { inside = 0 }
    /^Content-Type: / { split($0, part, "; "); inside = part[2] ~ names }
    inside' "$1"
}

off=$(demo_search)
zero=$(demo_search CENTROID 0)
on=$(demo_search CENTROID 1)

# 1. Off: no line for the field unless given; the same peaks and matches.
sections "$off" parameters | grep -q '^CENTROID=' && fail "a search without CENTROID records it"
sections "$zero" parameters | grep -qx 'CENTROID=0' || fail "CENTROID 0 is not recorded"
sections "$on" parameters | grep -qx 'CENTROID=1' || fail "CENTROID 1 is not recorded"
cmp -s <(sections "$off" 'peptides|query[0-9]+') <(sections "$zero" 'peptides|query[0-9]+') ||
  fail "CENTROID 0 changed the peaks or the matches"

# 2. Each query's peaks against the peak list, unchanged (off) and merged
# (on).
python3 - "$mgf" "$off" "$on" <<'EOF' || fail "the peaks of the results files are not the peak list's"
import re, sys, urllib.parse

WIDTH = 1.0

def spectra(path):
    peaks, title = {}, None
    for line in open(path):
        line = line.strip()
        if line.startswith("TITLE="):
            title = line[6:]
            peaks[title] = []
        elif line and line[0].isdigit() and title is not None:
            mass, intensity = line.split()[:2]
            peaks[title].append([float(mass), float(intensity)])
    return peaks

def merged(peaks, width):
    p = sorted((list(x) for x in peaks), key=lambda x: x[0])
    done = [False] * len(p)
    while True:
        taken = -1
        for i, (mass, intensity) in enumerate(p):
            if not done[i] and mass != 0 and (taken < 0 or intensity > p[taken][1]):
                taken = i
        if taken < 0:
            break
        centre = p[taken][0]
        weighted, total = p[taken][0] * p[taken][1], p[taken][1]
        def absorb(i):
            nonlocal weighted, total
            if p[i][0] == 0:
                return True
            if abs(p[i][0] - centre) > width:
                return False
            weighted += p[i][0] * p[i][1]
            total += p[i][1]
            p[i][0] = 0
            return True
        i = taken - 1
        while i >= 0 and absorb(i):
            i -= 1
        i = taken + 1
        while i < len(p) and absorb(i):
            i += 1
        if total != 0:
            p[taken][0] = weighted / total
        p[taken][1] = total
        done[taken] = True
    return [x for x in p if x[0] != 0]

def queries(path):
    out, title = [], None
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith("title="):
            title = urllib.parse.unquote(line[6:])
        elif re.match(r"Ions1=", line):
            out.append((title, [[float(v) for v in pair.split(":")] for pair in line[6:].split(",")]))
    return out

def same(where, title, expected, got):
    if len(expected) != len(got):
        sys.exit(f"{where}{title}: {len(got)} peaks, expected {len(expected)}")
    for (m, i), (gm, gi) in zip(expected, got):
        if f"{m:.6f}" != f"{gm:.6f}" or abs(gi - i) > 0.05 * i:
            sys.exit(f"{where}{title}: peak {gm}:{gi}, expected {m:.6f}:{i}")

# The search leaves out the precursor's own peaks: the peaks of each query
# without centroiding, with the peak list's intensities, are what the
# centroiding starts from.
peaks = spectra(sys.argv[1])
off, on = queries(sys.argv[2]), queries(sys.argv[3])
if len(off) != len(on) or len(off) < len(peaks):
    sys.exit(f"{len(off)} and {len(on)} queries with peaks, {len(peaks)} spectra")
fewer = 0
for (title, got), (centroided, merged_got) in zip(off, on):
    listed = {f"{m:.6f}": i for m, i in peaks[title]}
    unknown = [m for m, _ in got if f"{m:.6f}" not in listed]
    if unknown or len(got) + 3 < len(listed):
        sys.exit(f"{title}: peaks {unknown} are not the peak list's, or too many are missing")
    start = [[m, listed[f"{m:.6f}"]] for m, _ in got]
    same("", title, start, got)
    expected = merged(start, WIDTH)
    same("centroided ", centroided, expected, merged_got)
    fewer += len(expected) < len(start)
if fewer < len(off) // 2:
    sys.exit(f"centroiding merged peaks of only {fewer} queries")
EOF
echo "PASSED"
