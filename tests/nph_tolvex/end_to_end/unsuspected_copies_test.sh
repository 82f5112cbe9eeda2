#!/usr/bin/env bash
# Several copies of one unsuspected modification in a real error-tolerant
# search. The demo sample's cysteines are carbamidomethylated: a peer search
# engine identifies SGVGICATCVLRPDLLFK (YEL027W) with both of its C carrying
# Carbamidomethyl. Searched without that modification in one error-tolerant
# stage over YEL027W (an accession list), as a sequence query and as an
# MS/MS ion search, the peptide is found only with the modification placed
# twice, on C6 and C9, at the peer's mass (2005.0489 Da).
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
fields=()
while IFS=$'\t' read -r name value; do
  case "$name" in
    '#'* | '' | MODS | IT_MODS | SEARCH) continue ;;
  esac
  fields+=("$name" "$value")
done < "$source_dir/scripts/demo_search.fields"

# Searches as the search type given and checks the peptide's matches.
check_search() {
  local search=$1
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" SEARCH "$search" ERRORTOLERANT 1 ACCESSION YEL027W \
    FILE "$mgf") > "$work/out" || fail "$search: exit code $? from the search: $(cat "$work/out")"
  [ "$(sed -n 1p "$work/out")" = SUCCESS ] || fail "$search: the search did not succeed: $(cat "$work/out")"
  local results
  results=$(cd "$root/cgi" && realpath "$(sed -n 2p "$work/out")")
  grep -qx 'MODS=' "$results" && grep -qx 'IT_MODS=' "$results" || fail "$search: the search had modifications of its own"
  "$build/tools/tolvex-results" --by-title "$results" > "$work/list" || fail "tolvex-results found problems in $results"

  local scans=0 scan charge identified row match query line mass sequence marks
  while IFS=$'\t' read -r scan charge identified _; do
    case "$scan" in '#'*) continue ;; esac
    [ "$identified" = "$peptide" ] || continue
    scans=$((scans + 1))
    # The best match as tolvex-results lists it among every query (the
    # first table; the findings follow in one of their own): peptide and
    # modifications.
    row=$(awk -F '  +' -v title="demo.$scan.$scan" -v z="$charge+" '/^query  title/ { on = 1; next } on && /^$/ { exit }
      on { sub(/^ +/, "") } on && $2 == title && $4 == z' "$work/list")
    [ -n "$row" ] || fail "$search: scan $scan ($charge+) is not listed"
    match=$(awk -F '  +' '{ print $10 " / " $11 }' <<< "$row")
    [ "$match" = "$peptide / Carbamidomethyl (C) C6,C9" ] || fail "$search: scan $scan: best match $match"
    # In the results file: both C marked, the modification named, the mass
    # with both copies.
    query=$(awk -F '  +' '{ print $1 }' <<< "$row")
    line=$(grep "^q${query}_p1=" "$results")
    IFS=, read -r _ mass _ _ sequence _ marks _ <<< "${line#*=}"
    [ "$sequence" = "$peptide" ] && [ "$marks" = 000000X00X0000000000 ] || fail "$search: query $query: $line"
    awk -v m="$mass" 'BEGIN { exit !((m - 2005.0489) ^ 2 < 1e-6) }' || fail "$search: query $query: mass $mass"
    grep -qx "q${query}_p1_et_mods=57.021464,0.000000,Carbamidomethyl (C)" "$results" ||
      fail "$search: query $query: $(grep "^q${query}_p1_et_mods" "$results" || echo 'no error-tolerant modification line')"
  done < "$source_dir/tests/nph_tolvex/engine/data/demo_identifications.tsv"
  [ "$scans" -ge 3 ] || fail "the peer identified $peptide in $scans spectra"
}

check_search SQ
check_search MIS
echo "PASSED"
