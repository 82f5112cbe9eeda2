#!/usr/bin/env bash
# Our search program next to a peer search engine (Debian's comet-ms) on the
# same spectra, database and settings:
#
#   bench/peer_compare.sh [--threads N] [--runs N] [--repeat N] [BUILD_DIR]
#
# Searches ../shared/data/yeast/demo.mgf against the 6049-protein yeast
# proteome with both programs: trypsin, two missed cleavages,
# Carbamidomethyl (C) fixed, Oxidation (M) variable, precursor mass 3 Da,
# fragments about 0.5 Da, charges from the file, decoys on, N threads
# (default 8). Each run searches with ours and then with the peer; --runs N
# (default 1) repeats that pair N times and reports the medians of the wall
# and processor times of each program and their ratios ours/peer.
#
# Identifications are compared at 1% false discovery rate, each program's
# estimated from its own decoy matches. Per spectrum the best match, target
# or decoy, is kept: ours by its expectation qmatch x 10^(-score/10) (the
# target match with the target search's qmatch, the decoy match with the
# decoy search's), the peer's by its e-value. Walking down that order, the
# false discovery rate of a prefix is its decoys over its targets; the
# largest prefix with a rate of at most 1% (cut between distinct values
# only) gives the identified spectra, its targets. Printed: those counts and
# how many spectra both identify with the same peptide (I and L taken as
# equal); the spectra only the peer identifies are listed. The machine's
# load (uptime) is printed with the figures.
#
# Decoys: ours searches a decoy database beside the target one (the DECOY
# field) and writes each query's best decoy match into the results file's
# decoy_peptides section, the decoy search's candidate counts into
# decoy_summary. The peer runs with decoy_search = 1, its concatenated mode:
# target and decoy peptides compete in one search and each spectrum's
# reported match is the better of the two, its proteins named with the
# DECOY_ prefix when it is a decoy. Ours competes the two best matches
# afterwards, here, so both sides feed the same target-decoy competition
# into the same estimate: one best match per spectrum, decoys counted
# against targets. (The peer's separate mode, 2, would leave the
# competition to this script too, but scores each decoy only against the
# other decoys; the concatenated mode is how that program is normally run
# for an estimate like this.)
#
# Then the fixed cost: the first spectrum of the file searched alone with
# the same settings by both programs, start to SUCCESS, medians of at least
# five interleaved runs.
#
# With --repeat N (N > 1), last, how our cost grows with the number of
# queries: the spectra file and the file repeated N times (N times the
# queries, the same database) searched in turn, --runs N times; printed are
# the medians of each and their ratios, which stay at most N when the work
# per database entry follows what the entry matched rather than the number
# of queries.
#
# Each figure carries the load average taken right after its runs: the
# machine may be shared, so read the ratios rather than the times.
#
# The 56-protein database is not searched: its search is over in a moment,
# so its times measure the start-up of both programs rather than the
# search, and a 1% rate out of a handful of decoys says nothing.
#
# BUILD_DIR (default build/release) must hold a Release build of
# nph-tolvex1, tolvex-dbprep and tolvex-results.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
threads=8
runs=1
repeat=1
while [ $# -gt 0 ]; do
  case $1 in
    --threads) threads=${2:?--threads needs a number}; shift 2 ;;
    --runs) runs=${2:?--runs needs a number}; shift 2 ;;
    --repeat) repeat=${2:?--repeat needs a number}; shift 2 ;;
    -*) echo "usage: $0 [--threads N] [--runs N] [--repeat N] [BUILD_DIR]" >&2; exit 2 ;;
    *) break ;;
  esac
done
# shellcheck source=bench_support.sh
. "$here/bench/bench_support.sh"
need_whole_numbers "$threads" "$runs" "$repeat"
build=${1:-$here/build/release}
need_peer
need_files "$mgf" "$fasta"

# shellcheck source=../scripts/installation.sh
. "$here/scripts/installation.sh"
work=$(mktemp -d /tmp/tolvex_peer_XXXXXX)
trap 'stop_dbprep; rm -rf "$work"' EXIT

# Prints two sets of "wall cpu" pairs, each with the medians of its columns,
# the number of runs and LOAD, then the ratio of the second set's medians to
# the first one's: compare LABEL1 LABEL2 RATIO_LABEL LOAD "pairs, ..." "pairs, ...".
compare() {
  python3 -c '
import statistics, sys
first, second, ratio, at, *sets = sys.argv[1:]
medians = []
for label, text in zip((first, second), sets):
    rows = [tuple(map(float, pair.split())) for pair in text.split(",") if pair.strip()]
    wall, cpu = (statistics.median(r[k] for r in rows) for k in (0, 1))
    medians.append((wall, cpu))
    name = label + ":"
    print(f"  {name:<13} wall {wall:6.2f} s   cpu {cpu:6.2f} s   (median of {len(rows)}; load {at})")
(w1, c1), (w2, c2) = medians
print(f"  {ratio}: wall {w2 / w1 if w1 else float(0):.2f}   cpu {c2 / c1 if c1 else float(0):.2f}")
' "$@"
}

# Our search of a spectra file, start to SUCCESS; sets wall and cpu. NAME
# names its output in the installation's logs.
ours_search() {
  local spectra=$1 out="$dest/logs/$2.out"
  read -r wall cpu < <(timed bash -c 'out=$1 && cd "$2/cgi" && shift 2 && ./nph-tolvex1 1 -commandline "$@" > "$out"' \
    _ "$out" "$dest" "${fields[@]}" FILE "$spectra")
  [ "$(sed -n 1p "$out")" = SUCCESS ] || { cat "$out" >&2; exit 1; }
}

# The demonstration search's fields with two missed cleavages and decoys.
search_fields() {
  demo_field_pairs | awk 'NR % 2 { name = $0; next }
    { print name; print (name == "PFA" ? 2 : $0) }
    END { print "DECOY"; print 1 }'
}

comet_params() {
  local database=$1 out=$2
  (cd "$work" && comet-ms -p >/dev/null 2>&1 || true)
  sed -e "s|^database_name = .*|database_name = $database|" \
      -e 's|^decoy_search = .*|decoy_search = 1|' \
      -e 's|^peptide_mass_tolerance = .*|peptide_mass_tolerance = 3.0|' \
      -e 's|^peptide_mass_units = .*|peptide_mass_units = 0|' \
      -e 's|^isotope_error = .*|isotope_error = 0|' \
      -e 's|^precursor_tolerance_type = .*|precursor_tolerance_type = 0|' \
      -e 's|^allowed_missed_cleavage = .*|allowed_missed_cleavage = 2|' \
      -e 's|^variable_mod01 = .*|variable_mod01 = 15.9949 M 0 3 -1 0 0 0.0|' \
      -e "s|^num_threads = .*|num_threads = $threads|" \
      -e 's|^output_txtfile = .*|output_txtfile = 1|' \
      -e 's|^output_pepxmlfile = .*|output_pepxmlfile = 0|' \
      -e 's|^num_output_lines = .*|num_output_lines = 1|' \
      "$work/comet.params.new" > "$out"
}

report() {
  python3 - "$@" <<'EOF'
import math, re, statistics, sys
ours_file, comet_file, threads, times = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
pairs = [tuple(float(t) for t in times[i:i + 4]) for i in range(0, len(times), 4)]
ow, oc, cw, cc = (statistics.median(p[k] for p in pairs) for k in range(4))

def norm(peptide):
    return peptide.upper().replace("I", "L")

def identified(best):
    """best: scan -> (order value, decoy?, peptide). The target spectra of
    the largest prefix, in ascending order, whose decoys/targets is at most
    1%, cut only between distinct order values."""
    ranked = sorted(best.items(), key=lambda item: item[1][0])
    decoys = targets = cut = 0
    for i, (scan, (value, decoy, peptide)) in enumerate(ranked):
        decoys += decoy
        targets += not decoy
        last_of_value = i + 1 == len(ranked) or ranked[i + 1][1][0] != value
        if last_of_value and targets and decoys <= 0.01 * targets:
            cut = i + 1
    return {scan: peptide for scan, (value, decoy, peptide) in ranked[:cut] if not decoy}

# Ours: qmatch from the summary and decoy_summary sections, the first match
# of each query from peptides and decoy_peptides, the SCANS of each query.
matches, qmatch, scans, section = {}, {}, {}, None
with open(ours_file, errors="replace") as f:
    for line in f:
        m = re.match(r'Content-Type: .*name="([^"]+)"', line)
        if m:
            section = m.group(1)
            continue
        line = line.rstrip("\n")
        if section in ("summary", "decoy_summary"):
            m = re.match(r"qmatch(\d+)=(\d+)", line)
            if m:
                qmatch[section == "decoy_summary", int(m.group(1))] = int(m.group(2))
        elif section in ("peptides", "decoy_peptides"):
            m = re.match(r"q(\d+)_p1=(.*)", line)
            if m and m.group(2) != "-1":
                fields = m.group(2).split(";")[0].split(",")
                matches[section == "decoy_peptides", int(m.group(1))] = (fields[4], float(fields[7]))
        elif section and section.startswith("query"):
            m = re.match(r"scans=(.*)", line)
            if m:
                scans[int(section[5:])] = m.group(1).strip()

best_ours = {}
for (decoy, q), (peptide, score) in matches.items():
    if q not in scans:
        continue
    expect = max(qmatch.get((decoy, q), 1), 1) * 10 ** (-score / 10)
    if scans[q] not in best_ours or expect < best_ours[scans[q]][0]:
        best_ours[scans[q]] = (expect, decoy, peptide)

# The peer: one line per spectrum and charge; a match is a decoy when all
# its proteins carry the decoy prefix.
best_peer = {}
with open(comet_file) as f:
    lines = f.read().splitlines()
col = {h: i for i, h in enumerate(lines[1].split("\t"))}
for row in lines[2:]:
    fields = row.split("\t")
    scan, evalue = fields[col["scan"]], float(fields[col["e-value"]])
    decoy = all(p.startswith("DECOY_") for p in fields[col["protein"]].split(","))
    if scan not in best_peer or evalue < best_peer[scan][0]:
        best_peer[scan] = (evalue, decoy, fields[col["plain_peptide"]])

ours, peer = identified(best_ours), identified(best_peer)
agree = sum(1 for s, p in ours.items() if s in peer and norm(peer[s]) == norm(p))

def decoys(best):
    return sum(1 for value, decoy, peptide in best.values() if decoy)

runs = f"median of {len(pairs)} runs" if len(pairs) > 1 else "1 run"
print(f"== yeast-proteome.fasta, {threads} thread{'' if threads == '1' else 's'}, {runs}")
print(f"  nph-tolvex1: wall {ow:8.2f} s   cpu {oc:8.2f} s   at 1% FDR {len(ours):4d}"
      f"   (spectra matched {len(best_ours)}, best match a decoy {decoys(best_ours)})")
print(f"  comet-ms:    wall {cw:8.2f} s   cpu {cc:8.2f} s   at 1% FDR {len(peer):4d}"
      f"   (spectra matched {len(best_peer)}, best match a decoy {decoys(best_peer)})")
print(f"  ratio ours/peer: wall {ow / cw if cw else float('nan'):.2f}   cpu {oc / cc if cc else float('nan'):.2f}")
print(f"  both at 1% FDR and the same peptide: {agree}")
for s in sorted((s for s in peer if s not in ours), key=lambda s: int(s) if s.isdigit() else 0):
    value, decoy, peptide = best_ours.get(s, (0, False, None))
    ours_text = f"{'decoy ' if decoy else ''}{peptide} (expectation {value:.2g})" if peptide else "no match"
    print(f"  peer only: scan {s} {peer[s]}; ours: {ours_text}")
EOF
}

mapfile -t fields < <(search_fields)
dest="$work/install"
lay_out_installation "$dest" "$build" "$fasta" 0 "$threads"
start_dbprep "$dest"
cp "$fasta" "$work/yeast-proteome.fasta"
cp "$mgf" "$work/demo.mgf"
comet_params "$work/yeast-proteome.fasta" "$work/comet.params"

times=()
for ((run = 1; run <= runs; run++)); do
  ours_search "$mgf" search
  ours_wall=$wall ours_cpu=$cpu
  results=$(cd "$dest/cgi" && realpath "$(sed -n 2p "$dest/logs/search.out")")
  rm -f "$work/demo.txt"
  read -r peer_wall peer_cpu < <(timed bash -c 'cd "$1" && comet-ms -Pcomet.params demo.mgf' _ "$work")
  [ -s "$work/demo.txt" ] || { echo "comet-ms wrote no results" >&2; exit 1; }
  times+=("$ours_wall" "$ours_cpu" "$peer_wall" "$peer_cpu")
done
search_load=$(load)

# The fixed cost: the first spectrum alone, by both programs in turn, as
# often as the pairs ran but at least five times.
awk '{ print } /^END IONS/ { exit }' "$mgf" > "$work/one.mgf"
one=() one_peer=()
for ((run = 1; run <= (runs > 5 ? runs : 5); run++)); do
  ours_search "$work/one.mgf" one
  one+=("$wall $cpu")
  rm -f "$work/one.txt"
  read -r peer_wall peer_cpu < <(timed bash -c 'cd "$1" && comet-ms -Pcomet.params one.mgf' _ "$work")
  [ -s "$work/one.txt" ] || { echo "comet-ms wrote no results for one spectrum" >&2; exit 1; }
  one_peer+=("$peer_wall $peer_cpu")
done
one_load=$(load)

# The growth with the number of queries: the file and the file repeated.
single=() repeated=()
if [ "$repeat" -gt 1 ]; then
  for ((copy = 0; copy < repeat; copy++)); do cat "$mgf"; done > "$work/repeated.mgf"
  for ((run = 1; run <= runs; run++)); do
    ours_search "$mgf" single
    single+=("$wall $cpu")
    ours_search "$work/repeated.mgf" repeated
    repeated+=("$wall $cpu")
  done
  repeat_load=$(load)
fi
stop_dbprep

echo "load: $(uptime)"
report "$results" "$work/demo.txt" "$threads" "${times[@]}"
echo "  (load $search_load)"
echo "== the first spectrum alone, start to SUCCESS"
compare comet-ms nph-tolvex1 "ratio ours/peer" "$one_load" "$(IFS=,; echo "${one_peer[*]}")" "$(IFS=,; echo "${one[*]}")"
if [ "$repeat" -gt 1 ]; then
  echo "== nph-tolvex1, the spectra file and the file repeated $repeat times (ratio at most $repeat wanted)"
  compare "queries x1" "queries x$repeat" "ratio x$repeat/x1" "$repeat_load" \
    "$(IFS=,; echo "${single[*]}")" "$(IFS=,; echo "${repeated[*]}")"
fi
