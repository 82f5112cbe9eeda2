#!/usr/bin/env bash
# A fingerprint's memory follows the hits it keeps, not the hits it may
# report times its masses: 999 masses searched with REPORT 1000 (the most a
# search may ask for) against the small yeast database, with eight search
# threads. The search succeeds within a peak resident memory of 1 GB (each
# thread once made four records per reported hit with a slot per mass:
# several gigabytes).
#
# The lists of that search never fill (56 entries); the same masses with
# intensities (ten intensity groups, so ten levels) and REPORT 5 fill every
# list at every level: its results file with eight search threads is the
# same as with one but for the header's times.
#
# The masses are the [M+H]+ masses of the database's tryptic peptides,
# computed with python3 apart from the program (tryptic_masses.py): pieces
# of 6 to 30 residues and the joins of two neighbours up to 30; the first
# 999 distinct masses. The intensities follow the rule of the fingerprint
# test: from 100, each the last times 7 modulo 9973, plus 50.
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

python3 "$source_dir/tests/nph_tolvex/end_to_end/tryptic_masses.py" "$fasta" --joins 2 --lengths 6-30 --count 999 \
  > "$work/masses.txt"
[ "$(wc -l < "$work/masses.txt")" = 999 ] || fail "the fixture holds $(wc -l < "$work/masses.txt") masses"
intensity=100
while read -r mass; do
  intensity=$((intensity * 7 % 9973 + 50))
  echo "$mass $intensity"
done < "$work/masses.txt" > "$work/fingerprint.txt"

# Searches MASSES with REPORT (both given); prints the results file's path
# and leaves the peak resident memory (KB) in $work/peak.
search() {
  local output
  output=$(mktemp "$work/out_XXXXXX")
  (cd "$root/cgi" && /usr/bin/time -f %M -o "$work/peak" ./nph-tolvex1 1 -commandline FORMVER 1.01 SEARCH PMF \
    COM "PMF memory" USERNAME test DB yeast CLE Trypsin PFA 1 TOL 0.5 TOLU Da MASS Monoisotopic CHARGE 1+ \
    FORMAT "Tolvex generic" REPORT "$2" FILE "$1") > "$output" ||
    fail "exit code $? from the search: $(cat "$output")"
  results_of "$output"
}

eight=$(search "$work/masses.txt" 1000)
peak=$(tail -1 "$work/peak")
[ "$peak" -lt 1048576 ] || fail "REPORT 1000 with 999 masses took $((peak / 1024)) MB at its peak"
grep -q '^num_hits=[1-9]' "$eight" || fail "no protein hits"
echo "REPORT 1000, 999 masses, eight threads: peak $((peak / 1024)) MB"
full=$(search "$work/fingerprint.txt" 5)
grep -q '^pmf_num_queries_used=' "$full" || fail "the intensities formed no intensity groups"

stop_dbprep
lay_out_installation "$root" "$build" "$fasta" 0 1
start_dbprep "$root"
one=$(search "$work/fingerprint.txt" 5)
cmp -s <(timeless "$one") <(timeless "$full") ||
  fail "REPORT 5 with intensities: one search thread and eight give different results files:
$(diff <(timeless "$one") <(timeless "$full") | cut -c1-200 | head -20)"

echo "PASSED"
