#!/usr/bin/env bash
# Several copies of one unsuspected modification in a real error-tolerant
# search. The demo sample's cysteines are carbamidomethylated: a peer search
# engine identifies SGVGICATCVLRPDLLFK (YEL027W) with both of its C carrying
# Carbamidomethyl. Searched without that modification, as an error-tolerant
# sequence query over YEL027W, the peptide is found only with the
# modification placed twice, on C6 and C9, at the peer's mass (2005.0489 Da).
#
#   unsuspected_copies_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation copies "$shared/yeast/small-yeast.fasta"

peptide=SGVGICATCVLRPDLLFK
arguments=()
while IFS=$'\t' read -r name value; do
  case "$name" in
    '#'* | '' | MODS | IT_MODS | SEARCH) continue ;;
  esac
  arguments+=("$name" "$value")
done < "$source_dir/scripts/demo_search.fields"
arguments+=(SEARCH SQ ERRORTOLERANT 1 ACCESSION YEL027W FILE "$mgf")

(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${arguments[@]}") > "$work/out" ||
  fail "exit code $? from the search: $(cat "$work/out")"
[ "$(sed -n 1p "$work/out")" = SUCCESS ] || fail "the search did not succeed: $(cat "$work/out")"
results=$(cd "$root/cgi" && realpath "$(sed -n 2p "$work/out")")
grep -qx 'MODS=' "$results" && grep -qx 'IT_MODS=' "$results" || fail "the search had modifications of its own"
"$build/tools/tolvex-results" --by-title "$results" > "$work/list" || fail "tolvex-results found problems in $results"

scans=0
while IFS=$'\t' read -r scan charge identified _; do
  case "$scan" in '#'*) continue ;; esac
  [ "$identified" = "$peptide" ] || continue
  scans=$((scans + 1))
  # The best match as tolvex-results lists it: peptide and modifications.
  row=$(awk -F '  +' -v title="demo.$scan.$scan" -v z="$charge+" '{ sub(/^ +/, "") } $2 == title && $4 == z' "$work/list")
  [ -n "$row" ] || fail "scan $scan ($charge+) is not listed"
  match=$(awk -F '  +' '{ print $10 " / " $11 }' <<< "$row")
  [ "$match" = "$peptide / Carbamidomethyl (C) C6,C9" ] || fail "scan $scan: best match $match"
  # In the results file: both C marked, the modification named, the mass
  # with both copies.
  query=$(awk -F '  +' '{ print $1 }' <<< "$row")
  line=$(grep "^q${query}_p1=" "$results")
  IFS=, read -r _ mass _ _ sequence _ marks _ <<< "${line#*=}"
  [ "$sequence" = "$peptide" ] && [ "$marks" = 000000X00X0000000000 ] || fail "query $query: $line"
  awk -v m="$mass" 'BEGIN { exit !((m - 2005.0489) ^ 2 < 1e-6) }' || fail "query $query: mass $mass"
  grep -qx "q${query}_p1_et_mods=57.021464,0.000000,Carbamidomethyl (C)" "$results" ||
    fail "query $query: $(grep "^q${query}_p1_et_mods" "$results" || echo 'no error-tolerant modification line')"
done < "$source_dir/tests/nph_tolvex/engine/data/demo_identifications.tsv"
[ "$scans" -ge 3 ] || fail "the peer identified $peptide in $scans spectra"
echo "PASSED"
