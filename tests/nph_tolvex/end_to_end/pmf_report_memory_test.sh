#!/usr/bin/env bash
# A fingerprint's memory follows the hits it keeps, not the hits it may
# report times its masses: 999 masses searched with REPORT 1000 (the most a
# search may ask for) against the small yeast database, with eight search
# threads. The search succeeds within a peak resident memory of 1 GB (each
# thread once made four records per reported hit with a slot per mass:
# several gigabytes), and its results file is the same as with one search
# thread but for the header's times.
#
# The masses are the [M+H]+ masses of the database's tryptic peptides,
# computed with python3 apart from the program (below): every protein cut
# after K or R, not before P, pieces of 6 to 30 residues and the joins of
# two neighbours up to 30, the monoisotopic residue masses summed, plus
# water 18.010565 and a proton 1.007276; the first 999 distinct masses.
#
#   pmf_report_memory_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation pmf_memory "$shared/yeast/small-yeast.fasta" 8
[ -x /usr/bin/time ] || { echo "SKIPPED: /usr/bin/time is absent"; exit 77; }

tryptic_masses() {
  python3 - "$1" "$2" <<'EOF'
import sys
mono = dict(G=57.02146, A=71.03711, S=87.03203, P=97.05276, V=99.06841, T=101.04768, C=103.00919,
            L=113.08406, I=113.08406, N=114.04293, D=115.02694, Q=128.05858, K=128.09496, E=129.04259,
            M=131.04049, H=137.05891, F=147.06841, R=156.10111, Y=163.06333, W=186.07931)
proteins, residues = [], []
for line in open(sys.argv[1]):
    if line.startswith(">"):
        proteins.append("".join(residues))
        residues = []
    else:
        residues.append(line.strip())
proteins.append("".join(residues))
seen, masses = set(), []
for protein in proteins:
    pieces, start = [], 0
    for i, residue in enumerate(protein):
        if residue in "KR" and (i + 1 == len(protein) or protein[i + 1] != "P"):
            pieces.append(protein[start:i + 1])
            start = i + 1
    pieces.append(protein[start:])
    for n in (1, 2):
        for i in range(len(pieces) - n + 1):
            peptide = "".join(pieces[i:i + n])
            if not 6 <= len(peptide) <= 30 or any(r not in mono for r in peptide):
                continue
            mass = "%.4f" % (sum(mono[r] for r in peptide) + 18.010565 + 1.007276)
            if mass not in seen:
                seen.add(mass)
                masses.append(mass)
count = int(sys.argv[2])
if len(masses) < count:
    sys.exit("only %d distinct peptide masses" % len(masses))
print("\n".join(masses[:count]))
EOF
}
tryptic_masses "$fasta" 999 > "$work/masses.txt"
[ "$(wc -l < "$work/masses.txt")" = 999 ] || fail "the fixture holds $(wc -l < "$work/masses.txt") masses"

# Searches the masses with REPORT 1000; prints the results file's path and
# leaves the peak resident memory (KB) in $work/peak.
search() {
  local output
  output=$(mktemp "$work/out_XXXXXX")
  (cd "$root/cgi" && /usr/bin/time -f %M -o "$work/peak" ./nph-tolvex1 1 -commandline FORMVER 1.01 SEARCH PMF \
    COM "PMF memory" USERNAME test DB yeast CLE Trypsin PFA 1 TOL 0.5 TOLU Da MASS Monoisotopic CHARGE 1+ \
    FORMAT "Tolvex generic" REPORT 1000 FILE "$work/masses.txt") > "$output" ||
    fail "exit code $? from the search: $(cat "$output")"
  results_of "$output"
}

eight=$(search)
peak=$(tail -1 "$work/peak")
[ "$peak" -lt 1048576 ] || fail "REPORT 1000 with 999 masses took $((peak / 1024)) MB at its peak"
grep -q '^num_hits=[1-9]' "$eight" || fail "no protein hits"
echo "REPORT 1000, 999 masses, eight threads: peak $((peak / 1024)) MB"

stop_dbprep
lay_out_installation "$root" "$build" "$fasta" 0 1
start_dbprep "$root"
one=$(search)
cmp -s <(timeless "$one") <(timeless "$eight") ||
  fail "one search thread and eight give different results files:
$(diff <(timeless "$one") <(timeless "$eight") | head -20)"

echo "PASSED"
