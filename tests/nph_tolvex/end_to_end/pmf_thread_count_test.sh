#!/usr/bin/env bash
# A peptide mass fingerprint with intensities gives the same results file
# whatever the number of search threads and however the threads happened to
# share the database entries. The fingerprint: the [M+H]+ masses of the
# tryptic peptides of 700 to 3500 Da of thirteen proteins of the reviewed
# yeast proteome, three also in small-yeast (H4, ELO2, TRX1) and ten others
# (a Ty element's protein among them, whose copies in the proteome score
# the same), each mass with an intensity, so that the masses form ten
# intensity groups and every protein is ranked at ten levels; searched with
# Oxidation (M) and REPORT 20 against the proteome, whose proteins fill the
# lists of every thread at every level. With one search thread, then with
# two and three, and twice with eight, every results file must equal the
# one-thread file but for the header's times: the same proteins at each
# level (the twenty reported, the mixtures made of those kept), the same
# pmf_hits_preserved, and the same score distribution, in which every entry
# of the database counts once by its own score.
#
# The masses are computed with python3 apart from the program
# (tryptic_masses.py); the intensities follow the rule of the fingerprint
# test: from 100, each the last times 7 modulo 9973, plus 50.
#
#   pmf_thread_count_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation pmf_thread_count "$shared/yeast/yeast-proteome.fasta" 1

proteins=H4_YEAST,ELO2_YEAST,TRX1_YEAST,MNN5_YEAST,HSF_YEAST,PRM9_YEAST,ERF1_YEAST,MRM1_YEAST,CCA1_YEAST
proteins+=,GDT1_YEAST,ARB1_YEAST,YG12A_YEAST,PSK2_YEAST
python3 "$source_dir/tests/nph_tolvex/end_to_end/tryptic_masses.py" "$fasta" --proteins "$proteins" --masses 700-3500 \
  > "$work/masses.txt"
intensity=100
while read -r mass; do
  intensity=$((intensity * 7 % 9973 + 50))
  echo "$mass $intensity"
done < "$work/masses.txt" > "$work/fingerprint.txt"
[ "$(wc -l < "$work/fingerprint.txt")" -gt 250 ] || fail "the fixture holds $(wc -l < "$work/fingerprint.txt") masses"

# Searches the fingerprint; prints the results file's path.
search() {
  local output
  output=$(mktemp "$work/out_XXXXXX")
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline FORMVER 1.01 SEARCH PMF COM "PMF threads" USERNAME test DB yeast \
    CLE Trypsin PFA 1 TOL 0.1 TOLU Da MASS Monoisotopic CHARGE 1+ FORMAT "Tolvex generic" IT_MODS "Oxidation (M)" \
    REPORT 20 FILE "$work/fingerprint.txt") > "$output" || fail "exit code $? from the search: $(cat "$output")"
  results_of "$output"
}

one=$(search)
grep -q '^pmf_num_queries_used=' "$one" || fail "the intensities formed no intensity groups"
[ "$(grep -c '^h[0-9]*=' "$one")" -ge 20 ] || fail "fewer than twenty protein hits: $(grep -c '^h[0-9]*=' "$one")"
grep -qx 'pmf_hits_preserved=20' "$one" || fail "$(grep '^pmf_hits_preserved=' "$one")"
sequences=$(awk -F= '$1 == "sequences" { print $2; exit }' "$one")
counted=$(awk -F= '$1 == "distribution" { n = split($2, bins, ","); for (i = 1; i <= n; i++) s += bins[i]; print s; exit }' "$one")
[ "$counted" = "$sequences" ] || fail "the distribution counts $counted entries of $sequences"

for threads in 2 3 8; do
  stop_dbprep
  lay_out_installation "$root" "$build" "$fasta" 0 "$threads"
  start_dbprep "$root"
  rounds=1
  [ "$threads" = 8 ] && rounds=2
  for ((round = 1; round <= rounds; round++)); do
    results=$(search)
    cmp -s <(timeless "$one") <(timeless "$results") ||
      fail "$threads search threads (round $round) give another results file than one:
$(diff <(timeless "$one") <(timeless "$results") | cut -c1-200 | head -20)"
  done
done
echo "PASSED"
