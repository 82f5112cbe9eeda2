#!/usr/bin/env bash
# The demonstration search typed as NAME VALUE arguments with faults a user
# makes: an unreadable tolerance, a mistyped field name, a field given twice,
# an isotope error count past use, and the fragment tolerance and instrument
# left out. The search must still end, the results file's parameters section
# must record the values the search used, and its header must carry a
# warning for every argument that was ignored or refused, which
# tolvex-results shows, every one in the header's order, beside the
# tolerances the search used; the command line shows the warnings on
# standard error. A fragment tolerance without its unit is
# refused (message 21, naming ITOLU): the units it could fall back on are
# not fragment units.
#
#   form_fields_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation form "$shared/yeast/small-yeast.fasta"

# The demonstration fields with TOL unreadable, ITOL and INSTRUMENT left out.
arguments=()
while IFS=$'\t' read -r name value; do
  case "$name" in
    '#'* | '' | ITOL | INSTRUMENT) continue ;;
    TOL) value=abc ;;
  esac
  arguments+=("$name" "$value")
done < "$source_dir/scripts/demo_search.fields"
arguments+=(TOLL 5 CLE semiTrypsin PEP_ISOTOPE_ERROR 2000000000 FILE "$mgf")

(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${arguments[@]}") > "$work/out" 2> "$work/err" ||
  fail "exit code $? from the search: $(cat "$work/out" "$work/err")"
[ "$(sed -n 1p "$work/out")" = SUCCESS ] && [ "$(wc -l < "$work/out")" -eq 2 ] ||
  fail "the search did not end with SUCCESS and the results file alone: $(cat "$work/out")"
results=$(cd "$root/cgi" && realpath "$(sed -n 2p "$work/out")")
[ -f "$results" ] || fail "no results file $results"
# The warnings the search page would show go to standard error.
for warning in 'Ignoring TOLL=5 [M00059]' 'Ignoring CLE=semiTrypsin [M00059]' \
  'Invalid value (2000000000) specified for the "PEP_ISOTOPE_ERROR" parameter [M00061]'; do
  grep -qF "$warning" "$work/err" || fail "the command line does not show '$warning': $(cat "$work/err")"
done

# The lines of one section of the results file.
section() {
  awk -v name="name=\"$1\"" '
    index($0, name) { inside = 1; next }
    inside && /^--gc0p4Jq0M2Yt08jU534c0p/ { exit }
    inside { print }' "$results"
}
section parameters > "$work/parameters"
section header > "$work/header"
for line in TOL=0.1 TOLU=Da ITOL=0.1 ITOLU=Da INSTRUMENT=Default PEP_ISOTOPE_ERROR=0 CLE=Trypsin; do
  grep -qx "$line" "$work/parameters" || fail "the parameters section lacks $line: $(cat "$work/parameters")"
done
grep -q '^TOLL=' "$work/parameters" && fail "the parameters section holds the unknown field TOLL"
for warning in 'Ignoring TOLL=5' 'Ignoring CLE=semiTrypsin' \
  'Invalid value (2000000000) specified for the "PEP_ISOTOPE_ERROR" parameter'; do
  grep -qF "$warning" "$work/header" || fail "the header has no warning '$warning': $(grep '^Warn' "$work/header")"
done

"$build/tools/tolvex-results" "$results" > "$work/report" || fail "tolvex-results found problems in $results"
sed -n '/^Warnings of the search:$/,/^$/p' "$work/report" | sed -n 's/^  //p' > "$work/shown"
sed -n 's/^Warn[0-9]*=//p' "$work/header" > "$work/kept"
[ -s "$work/kept" ] && cmp -s "$work/kept" "$work/shown" ||
  fail "tolvex-results shows the warnings \"$(cat "$work/shown")\", the header keeps \"$(cat "$work/kept")\""
# The unreadable TOL keeps no warning: the tolerances used show it.
grep -qx 'Tolerances: peptide 0.1 Da, fragments 0.1 Da' "$work/report" ||
  fail "tolvex-results does not show the tolerances used: $(head -4 "$work/report")"

# The demonstration fields without ITOLU.
mapfile -t arguments < <(demo_field_pairs | awk 'NR % 2 { name = $0; next } name != "ITOLU" { print name; print }')
status=0
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${arguments[@]}" FILE "$mgf") > "$work/out" || status=$?
[ "$status" -eq 21 ] && [ "$(sed -n 1p "$work/out")" = 'FATAL_ERROR: M00021' ] &&
  grep -qF 'Invalid units () specified for the "ITOLU" parameter' "$work/out" ||
  fail "ITOL without ITOLU: exit code $status: $(cat "$work/out")"
echo "PASSED"
