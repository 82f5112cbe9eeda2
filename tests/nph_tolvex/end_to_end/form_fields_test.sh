#!/usr/bin/env bash
# The demonstration search typed as NAME VALUE arguments with faults a user
# makes: an empty tolerance, mistyped field names, fields given twice,
# an isotope error count past use, and the fragment tolerance and instrument
# left out. The search must still end, the results file's parameters section
# must record the values the search used, and its header must carry a
# warning for every argument that was ignored or refused, which
# tolvex-results shows, every one in the header's order, beside the
# tolerances the search used; the command line shows the warnings on
# standard error. A fragment tolerance without its unit is
# refused (message 21, naming ITOLU): the units it could fall back on are
# not fragment units.
# A number that cannot be read is never taken as another: a numeric field,
# typed or posted in a form, whose whole text is not a decimal number (a
# whole number where the field takes one) is refused naming the field and
# the text, a decimal comma named as such; so are the numbers of a peak
# list's lines and qualifiers, naming their line. A good value searches at
# that value. A form filled as a person fills it searches as meant, or says
# why not: a blank CUTOUT, accessions one a line, an accession that names
# no entry, a switch that is neither on nor off. Every word of a query
# line is searched or the line refused naming it; each QUE typed is a line
# of its own; a REPORT past the most a search reports says so. A FILE given
# twice searches the first, as the warning says; a query box beside a file
# is not searched, and a warning says so.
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

# The demonstration fields with TOL empty, ITOL and INSTRUMENT left out.
arguments=()
while IFS=$'\t' read -r name value; do
  case "$name" in
    '#'* | '' | ITOL | INSTRUMENT) continue ;;
    TOL) value= ;;
  esac
  arguments+=("$name" "$value")
done < "$source_dir/scripts/demo_search.fields"
arguments+=(TOLL 5 CLE semiTrypsin PFA 2 SEARCH SQ IT_MOD "Phospho (ST)" ITOLERANCE 0.8
  PEP_ISOTOPE_ERROR 2000000000 FILE "$mgf")
# Each argument not used is named with the reason: the field given before
# (the value searched first), or the name that is no field with the field
# it most likely meant.
twice='field is given more than once:'
warnings=('TOLL=5 is ignored: TOLL is no field of the search. Did you mean TOL? [M00563]'
  "The CLE $twice \"Trypsin\" is searched and \"semiTrypsin\" is ignored [M00562]"
  "The PFA $twice \"1\" is searched and \"2\" is ignored [M00562]"
  "The SEARCH $twice \"MIS\" is searched and \"SQ\" is ignored [M00562]"
  'IT_MOD=Phospho (ST) is ignored: IT_MOD is no field of the search. Did you mean IT_MODS? [M00563]'
  'ITOLERANCE=0.8 is ignored: ITOLERANCE is no field of the search. Did you mean ITOL? [M00563]'
  'Invalid value (2000000000) specified for the "PEP_ISOTOPE_ERROR" parameter [M00061]')

(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${arguments[@]}") > "$work/out" 2> "$work/err" ||
  fail "exit code $? from the search: $(cat "$work/out" "$work/err")"
[ "$(sed -n 1p "$work/out")" = SUCCESS ] && [ "$(wc -l < "$work/out")" -eq 2 ] ||
  fail "the search did not end with SUCCESS and the results file alone: $(cat "$work/out")"
results=$(cd "$root/cgi" && realpath "$(sed -n 2p "$work/out")")
[ -f "$results" ] || fail "no results file $results"
# The warnings the search page would show go to standard error.
for warning in "${warnings[@]}"; do
  grep -qF "$warning" "$work/err" || fail "the command line does not show '$warning': $(cat "$work/err")"
done
grep -q 'M00059' "$work/err" && fail "an argument is reported as one too many: $(cat "$work/err")"

# The lines of one section of the results file.
section() {
  awk -v name="name=\"$1\"" '
    index($0, name) { inside = 1; next }
    inside && /^--gc0p4Jq0M2Yt08jU534c0p/ { exit }
    inside { print }' "$results"
}
section parameters > "$work/parameters"
section header > "$work/header"
for line in TOL=0.1 TOLU=Da ITOL=0.1 ITOLU=Da INSTRUMENT=Default PEP_ISOTOPE_ERROR=0 CLE=Trypsin PFA=1 SEARCH=MIS \
  'IT_MODS=Oxidation (M)'; do
  grep -qx "$line" "$work/parameters" || fail "the parameters section lacks $line: $(cat "$work/parameters")"
done
grep -q '^TOLL=' "$work/parameters" && fail "the parameters section holds the unknown field TOLL"
for warning in "${warnings[@]}"; do
  warning=${warning% \[M00*\]}
  grep -qF "$warning" "$work/header" || fail "the header has no warning '$warning': $(grep '^Warn' "$work/header")"
done

"$build/tools/tolvex-results" "$results" > "$work/report" || fail "tolvex-results found problems in $results"
sed -n '/^Warnings of the search:$/,/^$/p' "$work/report" | sed -n 's/^  //p' > "$work/shown"
sed -n 's/^Warn[0-9]*=//p' "$work/header" > "$work/kept"
[ -s "$work/kept" ] && cmp -s "$work/kept" "$work/shown" ||
  fail "tolvex-results shows the warnings \"$(cat "$work/shown")\", the header keeps \"$(cat "$work/kept")\""
# The empty TOL keeps its default without a warning: the tolerances used
# show it.
grep -qx 'Tolerances: peptide 0.1 Da, fragments 0.1 Da' "$work/report" ||
  fail "tolvex-results does not show the tolerances used: $(head -4 "$work/report")"

# The demonstration fields without ITOLU.
mapfile -t arguments < <(demo_field_pairs | awk 'NR % 2 { name = $0; next } name != "ITOLU" { print name; print }')
status=0
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${arguments[@]}" FILE "$mgf") > "$work/out" || status=$?
[ "$status" -eq 21 ] && [ "$(sed -n 1p "$work/out")" = 'FATAL_ERROR: M00021' ] &&
  grep -qF 'Invalid units () specified for the "ITOLU" parameter' "$work/out" ||
  fail "ITOL without ITOLU: exit code $status: $(cat "$work/out")"

# Runs the demonstration search with the NAME VALUE words that follow in
# place of the demonstration's; $1 the exit code expected, $2 the file
# searched. Its output in $work/out.
search() {
  local expected=$1 file=$2 status=0 names=" "
  shift 2
  for ((i = 1; i <= $#; i += 2)); do names+="${!i} "; done
  mapfile -t arguments < <(demo_field_pairs |
    awk -v names="$names" 'NR % 2 { name = $0; next } !index(names, " " name " ") { print name; print }')
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${arguments[@]}" "$@" FILE "$file") > "$work/out" 2>&1 ||
    status=$?
  [ "$status" -eq "$expected" ] || fail "$*: exit code $status, expected $expected: $(head -c 600 "$work/out")"
}

# Numeric fields: NAME, the text typed, and the refusal expected (the
# message's number, then its text).
while IFS='|' read -r name text number message; do
  search $((number % 256)) "$mgf" "$name" "$text"
  code=$(printf 'M%05d' "$number")
  grep -qxF "FATAL_ERROR: $code" "$work/out" && grep -qxF "$message [$code]" "$work/out" ||
    fail "$name $text: $(cat "$work/out")"
done <<'ROWS'
TOL|2,5|542|The TOL field holds "2,5", a number written with a decimal comma: write it with a decimal point, as 2.5
ITOL|0,5|542|The ITOL field holds "0,5", a number written with a decimal comma: write it with a decimal point, as 0.5
TOL|nan|540|The TOL field holds "nan", which is not a number: give a decimal number such as 0.5, written with digits and a decimal point
TOL|3abc|540|The TOL field holds "3abc", which is not a number: give a decimal number such as 0.5, written with digits and a decimal point
TOL|0x10|540|The TOL field holds "0x10", which is not a number: give a decimal number such as 0.5, written with digits and a decimal point
ITOL|inf|540|The ITOL field holds "inf", which is not a number: give a decimal number such as 0.5, written with digits and a decimal point
SEG|50kDa|540|The SEG field holds "50kDa", which is not a number: give a decimal number such as 0.5, written with digits and a decimal point
SEGT|1e999|540|The SEGT field holds "1e999", which is not a number: give a decimal number such as 0.5, written with digits and a decimal point
PFA|one|540|The PFA field holds "one", which is not a number: give a decimal number such as 0.5, written with digits and a decimal point
PRECURSOR|500,2|542|The PRECURSOR field holds "500,2", a number written with a decimal comma: write it with a decimal point, as 500.2
REPORT|10x|541|The REPORT field holds "10x", which is not a whole number: give digits only, such as 2
SUBCLUSTER|2.5|541|The SUBCLUSTER field holds "2.5", which is not a whole number: give digits only, such as 2
PEP_ISOTOPE_ERROR|1e0|541|The PEP_ISOTOPE_ERROR field holds "1e0", which is not a whole number: give digits only, such as 2
REPORT|2.5|541|The REPORT field holds "2.5", which is not a whole number: give digits only, such as 2
REPORT|2abc|541|The REPORT field holds "2abc", which is not a whole number: give digits only, such as 2
SUBCLUSTER|0x10|541|The SUBCLUSTER field holds "0x10", which is not a whole number: give digits only, such as 2
CUTOUT|-1abc|428|Wrong format for PrecursorCutOut parameter: -1abc
ROWS

# The same refusal of a form posted as a browser posts it.
demo_request ITOL 0,5 > "$work/request"
status=0
(cd "$root/cgi" && CONTENT_TYPE="multipart/form-data; boundary=$request_boundary" \
  CONTENT_LENGTH=$(stat -c %s "$work/request") REQUEST_METHOD=POST ./nph-tolvex1 1 -commandline < "$work/request") \
  > "$work/out" || status=$?
[ "$status" -eq $((542 % 256)) ] &&
  grep -qxF 'The ITOL field holds "0,5", a number written with a decimal comma: write it with a decimal point, as 0.5 [M00542]' "$work/out" ||
  fail "the form's ITOL 0,5: exit code $status: $(cat "$work/out")"

# Numbers of a peak list, each on line 8 or a later line of a block from
# line 8 on, after a good spectrum: the lines (\n between them), the
# refusal expected (the message's number, then its text).
spectrum=$'BEGIN IONS\nTITLE=good\nPEPMASS=745.75\nCHARGE=2+\n187.4 12.5\n193.1 19.5\nEND IONS'
while IFS='|' read -r lines number message; do
  printf '%s\n%b\n' "$spectrum" "$lines" > "$work/numbers.mgf"
  search $((number % 256)) "$work/numbers.mgf"
  code=$(printf 'M%05d' "$number")
  grep -qxF "FATAL_ERROR: $code" "$work/out" && grep -qxF "$message [$code]" "$work/out" ||
    fail "the lines $lines: $(cat "$work/out")"
done <<'ROWS'
1234,5|88|Invalid command/mass at line 8 of your data. Line is 1234,5
1234.5abc 20|88|Invalid command/mass at line 8 of your data. Line is 1234.5abc 20
745.75x INTENSITY(20)|88|Invalid command/mass at line 8 of your data. Line is 745.75x INTENSITY(20)
BEGIN IONS\nPEPMASS=745,75\n187.4 12.5\nEND IONS|88|Invalid command/mass at line 9 of your data. Line is PEPMASS=745,75
BEGIN IONS\nPEPMASS=745.75\nTOL=2,5\n187.4 12.5\nEND IONS|88|Invalid command/mass at line 10 of your data. Line is TOL=2,5
BEGIN IONS\nPEPMASS=745.75\nCHARGE=2+\n187,4 12,5\nEND IONS|88|Invalid command/mass at line 11 of your data. Line is 187,4 12,5
1490.5 FROM(745.75x,2+)|88|Invalid command/mass at line 8 of your data. Line is 1490.5 FROM(745.75x,2+)
1490.5 FROM(745.75,2+x)|88|Invalid command/mass at line 8 of your data. Line is 1490.5 FROM(745.75,2+x)
1490.5 FROM(745.75,2+) INTENSITY(1e5x)|88|Invalid command/mass at line 8 of your data. Line is 1490.5 FROM(745.75,2+) INTENSITY(1e5x)
1490.5 FROM(745.75,2+) PEPTOL(abc,Da)|88|Invalid command/mass at line 8 of your data. Line is PEPTOL(ABC,DA)
1490.5 FROM(745.75,2+) IONS(175.1abc:20,262.3)|30|Error at line 8 in your IONS() query. Mass value expected, found 175.1ABC:20
1490.5 FROM(745.75,2+) IONS(175.1:2O,262.3)|8|Value on line 8 of input file is not an ION intensity: 2O
1490.5 FROM(745.75,2+) TAG(560.3x,GLE,859.4)|407|Error in TAG()/ETAG() command at line 8 of your query: TAG(560.3X,GLE,859.4)
1490.5 FROM(745.75,2+) 3+ TITLE(x)|88|Invalid command/mass at line 8 of your data. Line is 1490.5 FROM(745.75,2+) 3+ TITLE(x)
1490.5 FROM(745.75,2+) TITLE(x) FROM(600.3,3+)|572|FROM() is given more than once at line 8 of your query: 1490.5 FROM(745.75,2+) TITLE(x) FROM(600.3,3+)
1490.5 FROM(745.75,2+) QUERY(3)|573|Line 8 of your query asks for a query of an earlier search with QUERY(3), which only a line of the query area (QUE) can do: 1490.5 FROM(745.75,2+) QUERY(3)
ROWS

# Each QUE typed on the command line is a query line of its own, searched
# at its own m/z and title.
mapfile -t arguments < <(demo_field_pairs | awk 'NR % 2 { name = $0; next } name != "CLE" { print name; print }')
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${arguments[@]}" \
  QUE 1490.5 'FROM(745.75,2+)' 'TITLE(a)' 'IONS(187.4:12.5,193.1:19.5)' \
  QUE 1200.6 'FROM(601.3,2+)' 'TITLE(b)' 'IONS(175.1:20,262.3:15)' CLE Trypsin) > "$work/out" 2> "$work/err" ||
  fail "two QUE lines: exit code $?: $(cat "$work/out" "$work/err")"
results=$(results_of "$work/out")
titles=$(sed -n 's/^title=//p' "$results" | sort | tr '\n' ' ')
[ "$titles" = 'a b ' ] || fail "two QUE lines are not searched as two queries: the titles searched are '$titles'"
# A line of the query area that gives a title twice is refused naming it.
status=0
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${arguments[@]}" QUE 1490.5 'FROM(745.75,2+)' 'TITLE(a)' \
  QUE 1200.6 'FROM(601.3,2+)' 'TITLE(b)' 'TITLE(c)' CLE Trypsin) > "$work/out" 2>&1 || status=$?
[ "$status" -eq $((572 % 256)) ] &&
  grep -qF 'TITLE() is given more than once at line 2 of your query: 1200.6 FROM(601.3,2+) TITLE(b) TITLE(c)' "$work/out" ||
  fail "a title given twice in the query area: exit code $status: $(cat "$work/out")"

# FILE given twice searches the first, which the warning names as searched
# and the results file records: posted as small.mgf (three spectra) then
# demo.mgf, and typed as demo.mgf then small.mgf. The query box given
# beside a file is not searched, and a warning names it.
awk '/^BEGIN IONS/ { n++ } n <= 3' "$mgf" > "$work/small.mgf"
mapfile -t arguments < <(demo_field_pairs | awk 'NR % 2 { name = $0; next } name != "CLE" { print name; print }')
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${arguments[@]}" CLE Trypsin FILE "$work/small.mgf") > "$work/out" ||
  fail "the search of small.mgf: exit code $?: $(cat "$work/out")"
small_queries=$(grep -c '^qexp[0-9]*=' "$(results_of "$work/out")")
demo_request > "$work/request"
python3 - "$work/request" "$work/small.mgf" "$request_boundary" <<'EOF2'
import sys
body = open(sys.argv[1], "rb").read()
part = (f'--{sys.argv[3]}\r\nContent-Disposition: form-data; name="FILE"; filename="small.mgf"\r\n\r\n'.encode()
        + open(sys.argv[2], "rb").read() + b"\r\n")
at = body.index(f'--{sys.argv[3]}\r\nContent-Disposition: form-data; name="FILE"'.encode())
open(sys.argv[1], "wb").write(body[:at] + part + body[at:])
EOF2
(cd "$root/cgi" && CONTENT_TYPE="multipart/form-data; boundary=$request_boundary" \
  CONTENT_LENGTH=$(stat -c %s "$work/request") REQUEST_METHOD=POST ./nph-tolvex1 1 -commandline < "$work/request") \
  > "$work/out" 2> "$work/err" || fail "the form of two files: exit code $?: $(cat "$work/out" "$work/err")"
results=$(results_of "$work/out")
grep -qF "The FILE $twice \"small.mgf\" is searched and \"demo.mgf\" is ignored [M00562]" "$work/err" &&
  grep -qx FILE=small.mgf "$results" && [ "$(grep -c '^qexp[0-9]*=' "$results")" -eq "$small_queries" ] ||
  fail "the form of small.mgf then demo.mgf: $(grep '^FILE=' "$results"), $(grep -c '^qexp[0-9]*=' "$results") queries: $(cat "$work/err")"
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${arguments[@]}" FILE "$mgf" QUE 1490.5 'FROM(745.75,2+)' 'TITLE(a)' \
  CLE Trypsin FILE "$work/small.mgf") > "$work/out" 2> "$work/err" ||
  fail "two files and a query box typed: exit code $?: $(cat "$work/out" "$work/err")"
results=$(results_of "$work/out")
grep -qF "The FILE $twice \"$mgf\" is searched and \"$work/small.mgf\" is ignored [M00562]" "$work/err" &&
  grep -qxF "FILE=$mgf" "$results" && [ "$(grep -c '^qexp[0-9]*=' "$results")" -gt "$small_queries" ] ||
  fail "demo.mgf then small.mgf typed: $(grep '^FILE=' "$results"), $(grep -c '^qexp[0-9]*=' "$results") queries: $(cat "$work/err")"
grep -qF "The query box (QUE) is not searched, since the data file $mgf is given: a search reads the file or the box, not both. The box begins: 1490.5 FROM(745.75,2+) TITLE(a) [M00585]" \
  "$work/err" || fail "the query box beside a file is not named: $(cat "$work/err")"
! grep -q '^title=a$' "$results" || fail "the query box beside a file is searched"

# More protein hits than a search reports: the most it reports, and a
# warning that says so.
search 0 "$mgf" REPORT 5000
grep -qF 'REPORT asks for 5000 protein hits; 1000, the most a search reports, are reported [M00575]' "$work/out" ||
  fail "REPORT 5000 is cut to the most a search reports without a word: $(cat "$work/out")"

# Fields as a person fills the form, posted as a browser posts them and
# typed on the command line: a CUTOUT left blank keeps the option
# PrecursorCutOut, as every number field left blank keeps its default;
# accessions one a line are a list, and one that names no entry is named
# in a warning while the search goes on with the others; a switch whose
# text is neither on nor off is searched as off, with a warning naming the
# field and the text. The warnings reach standard error and the results
# file's header.
missing='No entry of database yeast carries these accessions given in ACCESSION, which are left out: "YGL153W". The search goes on with the other accessions of the list [M00550]'
switched_off() {
  printf 'The %s field holds "%s", which neither switches it on nor off: the search runs with %s off ("on" or "1" switches it on; "off", "0" or nothing leaves it off) [M00551]' "$1" "$2" "$1"
}
demo_request CUTOUT '' DECOY yes ACCESSION $'YLR043C\r\nYGL153W\r\nYGL135W\r\n' > "$work/request"
(cd "$root/cgi" && CONTENT_TYPE="multipart/form-data; boundary=$request_boundary" \
  CONTENT_LENGTH=$(stat -c %s "$work/request") REQUEST_METHOD=POST ./nph-tolvex1 1 -commandline < "$work/request") \
  > "$work/out" 2> "$work/err" || fail "the form as a person fills it: exit code $?: $(cat "$work/out" "$work/err")"
form_results=$(results_of "$work/out")
cp "$work/err" "$work/form_err"
mapfile -t arguments < <(demo_field_pairs)
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${arguments[@]}" CUTOUT ' ' CENTROID ' on' \
  ACCESSION 'YLR043C,YGL153W' FILE "$mgf") > "$work/out" 2> "$work/err" ||
  fail "the command line as a person types it: exit code $?: $(cat "$work/out" "$work/err")"
line_results=$(results_of "$work/out")
for run in form line; do
  if [ "$run" = form ]; then
    results=$form_results shown="$work/form_err" switch=$(switched_off DECOY yes)
  else
    results=$line_results shown="$work/err" switch=$(switched_off CENTROID ' on')
  fi
  section header > "$work/header"
  section parameters > "$work/parameters"
  for warning in "$missing" "$switch"; do
    grep -qxF "$warning" "$shown" || fail "$run: standard error lacks '$warning': $(cat "$shown")"
    sed -n 's/^Warn[0-9]*=//p' "$work/header" | grep -qxF "${warning% \[M00*}" ||
      fail "$run: the header lacks '$warning': $(grep '^Warn' "$work/header")"
  done
  ! grep -q 'M00428' "$shown" || fail "$run: a blank CUTOUT is refused: $(cat "$shown")"
  grep -qx 'CUTOUT=' "$work/parameters" || fail "$run: a blank CUTOUT is not recorded as left out: $(grep CUTOUT "$work/parameters")"
  proteins=$(grep -o '"[^"]*":[0-9]' "$results" | cut -d'"' -f2 | sort -u | tr '\n' ' ')
  [[ "$proteins" == *YLR043C* ]] && [ -z "$(echo "$proteins" | tr ' ' '\n' | grep -vx -e YLR043C -e YGL135W -e '')" ] ||
    fail "$run: the accessions listed did not limit the search to their entries: $proteins"
done

# A good value searches at that value; a whole number written with a zero
# fraction is that whole number.
search 0 "$mgf" TOL 2.5 ITOL 0.25 PEP_ISOTOPE_ERROR 1.0 SUBCLUSTER 0.0
results=$(results_of "$work/out")
section parameters > "$work/parameters"
grep -qx TOL=2.5 "$work/parameters" && grep -qx ITOL=0.25 "$work/parameters" ||
  fail "TOL 2.5 and ITOL 0.25 are not the tolerances searched: $(grep TOL= "$work/parameters")"
grep -qx PEP_ISOTOPE_ERROR=1 "$work/parameters" ||
  fail "PEP_ISOTOPE_ERROR 1.0 is not searched as 1: $(grep PEP_ISOTOPE_ERROR= "$work/parameters")"
echo "PASSED"
