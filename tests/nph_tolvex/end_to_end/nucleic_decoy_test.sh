#!/usr/bin/env bash
# A decoy search of a nucleic-acid database searches decoys: each entry's
# decoy, a random sequence of bases of the entry's length, is walked frame
# by frame as the entry is and its candidate peptides are scored as the
# entry's are. The database: three small-yeast proteins written as genes
# (back_translate.py), the second on the reverse strand, searched in all six
# frames; its bases count fewer than 1024 of each of A, C and G, and more of
# T, so that decoys drawn from counts in units of 1024 would be T alone,
# which translates to no peptide of the searches. Three searches with
# DECOY 1: the demonstration MS/MS search (trypsin), the same with
# semiTrypsin, and a fingerprint of tryptic peptides of the genes'
# translations.
#  1. Each search scores decoy candidates: the MS/MS searches count
#     candidate peptides of the decoys (qmatch of the decoy summary), the
#     fingerprint lists decoy protein hits.
#  2. Each search writes the same results file, but for the header's times,
#     with one, two and eight search threads, twice each.
#  3. The installation as laid out holds the genetic codes: no search warns
#     that a genetic codes file cannot be opened (message 412), neither in
#     its answer nor in its results file, nor does tolvex-results show it.
#
#   nucleic_decoy_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
tools="$source_dir/tests/nph_tolvex/end_to_end"
# shellcheck source=installed_search.sh
. "$tools/installed_search.sh"
open_installation nucleic_decoy "$shared/yeast/small-yeast.fasta" 1

# Lays out the genes as the nucleic-acid database with THREADS search
# threads and prepares it (the configuration as laid out first, so that the
# lay-out may write it again).
genes_database() {
  stop_dbprep
  sed -i 's/\tNA\t/\tAA\t/' "$root/config/tolvex.dat"
  lay_out_installation "$root" "$build" "$work/genes.fasta" 0 "$1" > /dev/null
  sed -i 's/\tAA\t/\tNA\t/' "$root/config/tolvex.dat"
  start_dbprep "$root"
}
python3 "$tools/back_translate.py" "$fasta" "$work/genes.fasta" --proteins 1,5,7 --reverse 5
python3 "$tools/six_frames.py" "$work/genes.fasta" > "$work/frames.fasta"
python3 "$tools/tryptic_masses.py" "$work/frames.fasta" --masses 900-2500 --count 12 > "$work/fingerprint.txt"

mapfile -t demo < <(demo_field_pairs)
kinds=(trypsin semiTrypsin fingerprint)
# Runs search KIND with DECOY 1; prints the path of its results file (its
# answer in $work/KIND.out).
search() {
  local fields
  case $1 in
    trypsin) fields=("${demo[@]}" FILE "$mgf") ;;
    semiTrypsin) fields=("${demo[@]/#Trypsin/semiTrypsin}" FILE "$mgf") ;;
    fingerprint)
      fields=(FORMVER 1.01 SEARCH PMF DB yeast CLE Trypsin PFA 1 TOL 0.2 TOLU Da MASS Monoisotopic CHARGE 1+
        FORMAT "Tolvex generic" REPORT 10 FILE "$work/fingerprint.txt") ;;
  esac
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" DECOY 1) > "$work/$1.out" 2>&1 ||
    fail "exit code $? from the $1 search: $(cat "$work/$1.out")"
  results_of "$work/$1.out"
}
# The sum of the qmatch lines of section NAME of a results file.
candidates() {
  awk -v name="name=\"$2\"" '/^Content-Type: / { inside = index($0, name) > 0 }
    inside && /^qmatch[0-9]+=/ { sum += substr($0, index($0, "=") + 1) } END { print sum + 0 }' "$1"
}
# The protein hits of section NAME of a results file.
hits() {
  awk -v name="name=\"$2\"" '/^Content-Type: / { inside = index($0, name) > 0 }
    inside && /^h[0-9]+=/ { n++ } END { print n + 0 }' "$1"
}
# What a search says of a genetic codes file it cannot open.
no_genetic_codes() { grep -h -e 'gencode' -e 'only the standard genetic code' "$@" || true; }

genes_database 1
declare -A first
for kind in "${kinds[@]}"; do
  results=$(search "$kind")
  first[$kind]=$results
  if [ "$kind" = fingerprint ]; then
    [ "$(hits "$results" summary)" -gt 0 ] || fail "the fingerprint found no protein"
    [ "$(hits "$results" decoy_summary)" -gt 0 ] || fail "the fingerprint lists no decoy protein hit"
  else
    target=$(candidates "$results" summary)
    decoy=$(candidates "$results" decoy_summary)
    [ "$target" -gt 0 ] || fail "the $kind search scored no target candidate"
    [ "$decoy" -gt 0 ] || fail "the $kind search scored no decoy candidate ($target target candidates)"
  fi
  "$root/bin/tolvex-results" "$results" > "$work/$kind.shown" 2>&1
  warned=$(no_genetic_codes "$work/$kind.out" "$results" "$work/$kind.shown")
  [ -z "$warned" ] || fail "the $kind search warns of the genetic codes: $warned"
done

for threads in 1 2 8; do
  [ "$threads" = 1 ] || genes_database "$threads"
  for run in 1 2; do
    for kind in "${kinds[@]}"; do
      results=$(search "$kind")
      cmp -s <(timeless "${first[$kind]}") <(timeless "$results") ||
        fail "the $kind search with $threads threads (run $run) differs from the first:
$(diff <(timeless "${first[$kind]}") <(timeless "$results") | cut -c1-200 | head -20)"
    done
  done
done
echo "PASSED"
