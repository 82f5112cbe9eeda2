#!/usr/bin/env bash
# Requests the search program refuses, run end to end: what each refusal
# names, so that the user can mend the request.
# - A generic block that holds both a tag and fragment ions: its own first
#   line is named, not a line of the block after it.
# - An MS2 file (a format no reader takes) and a QUERY(n) line without
#   FROM(): a message first says what is wrong, then the search ends; the
#   command line shows both. FORMAT MS2 is refused listing the formats
#   accepted.
# - An MS/MS spectrum without a charge, searched without the CHARGE field
#   or under "from file", is refused: its m/z would be taken for a neutral
#   mass. Under a charge it is searched at that charge; spectra with their
#   own charges are searched under "from file" as under that charge. A
#   spectrum whose own charge cannot be searched (12+, 0) is refused once,
#   naming the spectrum, its line and the charge. An mzData spectrum's
#   ChargeState 0 is a charge that is not known, never a neutral mass.
# - A spectrum's lines are searched as written or refused naming the line
#   and its fault: a charge written as another whole number, a byte order
#   mark before parameter lines, a TOLU= that names no unit, TOL= 0,
#   PEPMASS=inf, a CHARGE field that names no charge, a file in UTF-16.
# - An mzML document sent as mzData is named as a format that is not read.
# - A modification list's names are read without the blanks around them.
# - An mzData fingerprint of more masses than a PMF search takes is refused
#   by that limit before its query lines are made.
# - With security on, re-searching the queries of an earlier results file
#   needs the right to see that file: its owner, a task for other users'
#   files (14) or for files without an owner (15).
# - An ACCESSION list that no entry of the database carries would search
#   nothing and is refused, naming the list as read; a carried accession
#   limits the search to its entry.
# - With security on, a web request that no logged-in user sent leaves
#   nothing under the results folder.
# - A security options file that cannot be read refuses every search with
#   its own message, not as a user who is not logged in; so does a switch
#   that is neither on nor off, while one on a line of its own is on; so
#   does a link to options that cannot be reached, which never means that
#   there are none.
# - The monitor program's test searches skip the address check; the one of
#   a database half that holds nothing is refused, naming the database.
# - The site's address check refuses a request whose check script cannot
#   be reached, as one that refuses the address; a computer whose cluster
#   role is not known is not a node and checks the address. A script that
#   fails is named by its exit status; one that hangs is ended with its
#   children.
#
#   request_refusals_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation refusals "$shared/yeast/small-yeast.fasta"
mapfile -t fields < <(grep -v '^#' "$source_dir/scripts/demo_search.fields" | tr '\t' '\n')
errorlog="$root/logs/errorlog.txt"

# Runs a command-line search with the demonstration's fields and the further
# NAME VALUE words; $1 the exit code expected. Standard output in $work/out,
# standard error in $work/err.
search() {
  local expected=$1
  shift
  local status=0
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" "$@") > "$work/out" 2> "$work/err" || status=$?
  [ "$status" -eq "$expected" ] ||
    fail "$*: exit code $status, expected $expected: $(head -c 600 "$work/out") $(head -c 600 "$work/err")"
}

# 1. A tag and ions in the second block, which begins on line 9.
cat > "$work/tag_and_ions.mgf" <<'EOF'
BEGIN IONS
TITLE=plain
PEPMASS=636.34
CHARGE=2+
187.4 12.5
193.1 19.5
END IONS

BEGIN IONS
TITLE=tag and ions
PEPMASS=651.29
CHARGE=2+
TAG=560.3,GLE,859.4
187.4 12.5
193.1 19.5
END IONS

BEGIN IONS
TITLE=after
PEPMASS=700.1
CHARGE=2+
187.4 12.5
END IONS
EOF
search 158 FILE "$work/tag_and_ions.mgf"
grep -qx 'Commands ions() and tag()/etag() cannot be used within the same query: line 9 \[M00414\]' "$work/out" ||
  fail "the block of a tag and ions is not named by its first line: $(cat "$work/out")"

# 2. An MS2 file of the same spectra: message 88 on its first line, after a
#    message that names the format and the formats that are read, which the
#    command line shows as the search page does (on standard error).
: > "$errorlog"
search 88 FILE "$shared/yeast/demo.ms2"
grep -q 'M00088' "$work/out" || fail "the MS2 file: $(cat "$work/out")"
format_named='Your data file is in the MS2 format (line 1: H.*CreationDate.*), which Tolvex does not read.*Tolvex generic, Sequest (.DTA)'
grep -q "$format_named" "$errorlog" || fail "the MS2 file's format is not named: $(cat "$errorlog")"
grep -q "^$format_named.* \[M00511\]$" "$work/err" ||
  fail "the command line does not show what the MS2 file's format is: $(cat "$work/err")"

# The MS2 file as FORMAT MS2, a format the form does not name: the refusal lists the
# formats that are accepted.
demo_fields=("${fields[@]}")
for i in "${!fields[@]}"; do [ "${fields[$i]}" != FORMAT ] || fields[i + 1]=MS2; done
search 89 FILE "$shared/yeast/demo.ms2"
fields=("${demo_fields[@]}")
grep -qF 'Invalid FORMAT parameter passed from the form (MS2). The formats accepted are: Tolvex generic, Sequest (.DTA), ' \
  "$work/out" && grep -qF ', mzData (.XML) [M00089]' "$work/out" || fail "FORMAT MS2: $(cat "$work/out")"

# 2a. A spectrum without a CHARGE= line (one NFLETVELQVGLK explains at 2+)
#     is searched only at a charge the search names: without the CHARGE
#     field, or with "from file", which names none, its precursor's m/z
#     would be taken for a neutral mass, so the search is refused, naming
#     CHARGE. Spectra that each give their charge are searched under "from
#     file" as under the charge they give.
awk '/^BEGIN IONS/ { keep = 0; block = "" } /^TITLE=demo\.53\.53$/ { keep = 1 } { block = block $0 "\n" }
  /^END IONS/ { if (keep) printf "%s\n", block; block = "" }' "$mgf" > "$work/charged.mgf"
grep -q '^PEPMASS=745.75$' "$work/charged.mgf" || fail "no spectrum demo.53.53 in $mgf"
awk '/^BEGIN IONS/ { n++ } n <= 2' "$mgf" >> "$work/charged.mgf"
awk '/^BEGIN IONS/ { n++ } n == 1 && !/^CHARGE=/' "$work/charged.mgf" > "$work/no_charge.mgf"
mapfile -t uncharged < <(grep -v '^#' "$source_dir/scripts/demo_search.fields" | grep -v '^CHARGE	' | tr '\t' '\n')
# Runs the search of $1 with the CHARGE words that follow (none: no CHARGE
# field); $2 the exit code expected.
charge_search() {
  local list=$1 expected=$2
  shift 2
  local status=0
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${uncharged[@]}" "$@" FILE "$work/$list") > "$work/out" || status=$?
  [ "$status" -eq "$expected" ] || fail "$list with ${*:-no CHARGE}: exit code $status: $(cat "$work/out")"
}
# The best peptide of each query with its charge, from a results file.
best_matches() { grep '^qexp[0-9]*=\|^q[0-9]*_p1=' "$1" | sed 's/^\(q[0-9]*_p1=[^;]*\);.*/\1/'; }
for charge in "" "from file"; do
  charge_search no_charge.mgf $((514 % 256)) ${charge:+CHARGE "$charge"}
  [ "$(sed -n 1p "$work/out")" = 'FATAL_ERROR: M00514' ] &&
    grep -qx 'The MS/MS spectrum at line 1 of your data file gives no precursor charge, .*the CHARGE field.* \[M00514\]' \
      "$work/out" || fail "a spectrum without a charge, CHARGE ${charge:-left out}: $(cat "$work/out")"
done
charge_search no_charge.mgf 0 CHARGE 2+
searched=$(results_of "$work/out")
grep -q '^qexp1=745\.750*,2+$' "$searched" && grep -q '^q1_p1=.*,NFLETVELQVGLK,' "$searched" ||
  fail "a spectrum without a charge, CHARGE 2+: $(best_matches "$searched")"
best_matches "$searched" > "$work/no_charge_2.matches"
charge_search charged.mgf 0 CHARGE 2+
best_matches "$(results_of "$work/out")" > "$work/charged_2.matches"
charge_search charged.mgf 0 CHARGE "from file"
best_matches "$(results_of "$work/out")" > "$work/charged_from_file.matches"
grep -q '^q[0-9]*_p1=.*,NFLETVELQVGLK,' "$work/charged_from_file.matches" &&
  diff "$work/charged_2.matches" "$work/charged_from_file.matches" > /dev/null ||
  fail "spectra that give their charges, searched under \"from file\" and 2+: $(diff "$work/charged_2.matches" "$work/charged_from_file.matches")"

# 2b. A spectrum whose own CHARGE= line names a charge that cannot be
#     searched is named once, with the spectrum, the line and the charge:
#     under a charge of the search's it is searched at that charge instead
#     (a warning); under "from file" the search is refused, never calling
#     the spectrum chargeless.
for value in 12+ 0 "2+ and 12+"; do
  awk -v line="CHARGE=$value" '{ print } NR == 1 { print line }' "$work/no_charge.mgf" > "$work/bad_charge.mgf"
  for charge in 2+ "from file"; do
    status=0
    (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${uncharged[@]}" CHARGE "$charge" FILE "$work/bad_charge.mgf") \
      > "$work/out" 2> "$work/err" || status=$?
    if [ "$charge" = 2+ ] || [ "$value" = "2+ and 12+" ]; then
      grep -qxF "The MS/MS spectrum \"demo.53.53\" at line 2 of your data file gives the precursor charge $value, which cannot be used: the spectrum is searched at the other charges it gives or, when it gives none, at those of the CHARGE field [M00546]" "$work/err" &&
        [ "$status" -eq 0 ] && [ "$(cat "$work/out" "$work/err" | grep -c 'M00')" -eq 1 ] &&
        [ "$(best_matches "$(results_of "$work/out")")" = "$(cat "$work/no_charge_2.matches")" ] ||
        fail "CHARGE=$value in a spectrum, CHARGE $charge: exit code $status: $(cat "$work/out" "$work/err")"
    else
      cat "$work/err" >> "$work/out"
      [ "$status" -eq $((539 % 256)) ] && [ "$(grep -c 'M00' "$work/out")" -eq 2 ] &&
        grep -qxF 'FATAL_ERROR: M00539' "$work/out" &&
        grep -qxF "The MS/MS spectrum \"demo.53.53\" at line 2 of your data file gives the precursor charge $value, which cannot be searched: a charge is one of 1+ to 8+, 1- to 8- or Mr. Correct that charge in your data file (or delete the spectrum's CHARGE= line, so that the charges of the CHARGE field apply) [M00539]" "$work/out" ||
        fail "CHARGE=$value in a spectrum, CHARGE $charge: exit code $status: $(cat "$work/out")"
    fi
  done
done

# 2d. What the demonstration spectrum's lines give is searched as written or
#     refused naming the line and its fault, never searched otherwise: a
#     charge written as another whole number is that charge; a file saved
#     as UTF-8 with a byte order mark is read with its parameter lines; a
#     TOLU= that names no unit, a TOL= not above 0 and a PEPMASS= without
#     an m/z are refused by their line; a file in UTF-16 is named as such;
#     a CHARGE field that names no charge leaves the spectrum without one,
#     refused by its line, not as a search without data.
# Each row: the file's text as awk writes it from no_charge.mgf, the CHARGE
# field, the exit code, the message expected (a fixed line of the output).
spectrum_case() {
  local program=$1 charge=$2 expected=$3 message=$4 status=0
  awk "$program" "$work/no_charge.mgf" > "$work/case.mgf"
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${uncharged[@]}" CHARGE "$charge" FILE "$work/case.mgf") \
    > "$work/out" 2> "$work/err" || status=$?
  [ "$status" -eq "$expected" ] && { [ -z "$message" ] || grep -qxF "$message" "$work/out" "$work/err"; } ||
    fail "$program, CHARGE $charge: exit code $status: $(cat "$work/out" "$work/err")"
}
for value in 02+ 2.0 "2.0+ and 9+"; do
  spectrum_case "{ print } NR == 1 { print \"CHARGE=$value\" }" "from file" 0 ""
  [ "$(best_matches "$(results_of "$work/out")")" = "$(cat "$work/no_charge_2.matches")" ] ||
    fail "CHARGE=$value in a spectrum is not searched at 2+: $(best_matches "$(results_of "$work/out")")"
done
spectrum_case 'NR == 1 { printf "\xEF\xBB\xBFTOL=1\nCOM=marked\n" } { print }' 2+ 0 ""
grep -q '^q1_p1=.*,NFLETVELQVGLK,' "$(results_of "$work/out")" && grep -qx 'TOL=1' "$(results_of "$work/out")" ||
  fail "a spectrum after a byte order mark and parameter lines: $(cat "$work/out")"
spectrum_case '{ print } NR == 1 { print "TOL=10"; print "TOLU=mDa" }' 2+ $((556 % 256)) \
  'The TOLU= line 3 of your data file names no tolerance unit: mDa. Write one of %, mmu, ppm, Da or kDa [M00556]'
spectrum_case '{ print } NR == 1 { print "TOL=0" }' 2+ $((557 % 256)) \
  "The TOL= line 2 of your data file gives the peptide tolerance 0, which is not above 0: give the spectrum's tolerance as a positive number, such as 0.5 with TOLU=Da [M00557]"
spectrum_case '{ sub(/^PEPMASS=.*/, "PEPMASS=inf"); print }' 2+ $((558 % 256)) \
  'The PEPMASS= line 3 of your data file gives no precursor m/z that can be searched: PEPMASS=inf. Write the m/z as a decimal number above 0, such as 745.75, optionally followed by its intensity [M00558]'
spectrum_case '{ print }' 2+x $((514 % 256)) \
  'The MS/MS spectrum at line 1 of your data file gives no precursor charge, and your search names none: choose the charges in the CHARGE field (for example 2+ and 3+), or give each spectrum its own [M00514]'
status=0
{ printf '\xFF\xFE'; iconv -f UTF-8 -t UTF-16LE "$work/no_charge.mgf"; } > "$work/utf16.mgf"
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${uncharged[@]}" CHARGE 2+ FILE "$work/utf16.mgf") \
  > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq $((560 % 256)) ] && grep -q '^Your data file is written in UTF-16 (it begins with a UTF-16 byte order mark).* \[M00560\]$' "$work/out" ||
  fail "a peak list in UTF-16: exit code $status: $(cat "$work/out" "$work/err")"

# 2c. The demonstration's first spectrum as mzData with ChargeState 0, a
#     charge that is not known: under CHARGE 2+ it is searched at 2+, never
#     as a neutral mass, and the warning names it; under "from file" the
#     search is refused, naming it, with advice for mzData.
awk '/^BEGIN IONS/ { n++ } n <= 1 { sub(/^CHARGE=2\+$/, "CHARGE=0"); print }' "$mgf" > "$work/uncharged_first.mgf"
python3 "$source_dir/tests/nph_tolvex/end_to_end/peak_list_formats.py" mzdata "$work/uncharged_first.mgf" \
  > "$work/uncharged_first.xml"
grep -q 'name="ChargeState" value="0"' "$work/uncharged_first.xml" || fail "no ChargeState 0 in the mzData document"
for charge in 2+ "from file"; do
  status=0
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${uncharged[@]}" CHARGE "$charge" FILE "$work/uncharged_first.xml") \
    > "$work/out" 2> "$work/err" || status=$?
  if [ "$charge" = 2+ ]; then
    searched=$(results_of "$work/out")
    grep -qx 'The MS/MS spectrum "spectrumId=1" at line [0-9]* of your data file gives the precursor charge 0, which cannot be used: .* \[M00546\]' "$work/err" &&
      grep -q '^qexp1=636\.340*,2+$' "$searched" && grep -q '^q1_p1=.*,FKNGFQTGSASK,' "$searched" ||
      fail "ChargeState 0 in mzData, CHARGE 2+: exit code $status: $(cat "$work/err") $(best_matches "$searched")"
  else
    [ "$status" -eq $((549 % 256)) ] && grep -qxF 'FATAL_ERROR: M00549' "$work/out" &&
      grep -qx 'The MS/MS spectrum "spectrumId=1" at line [0-9]* of your data file gives the precursor charge 0, which cannot be searched: .*ChargeState.* \[M00549\]' "$work/out" ||
      fail "ChargeState 0 in mzData, CHARGE from file: exit code $status: $(cat "$work/out" "$work/err")"
  fi
done

# 2d. An mzML document sent as mzData is named as a format that is not
#     read, as the generic format names it, then refused naming its root
#     element; never left to the mzData schema's word for an element it
#     does not declare.
printf '<?xml version="1.0" encoding="UTF-8"?>\n<indexedmzML xmlns="http://psi.hupo.org/ms/mzml">\n<mzML version="1.1.0"/>\n</indexedmzML>\n' \
  > "$work/spectra.mzML"
mapfile -t unformatted < <(grep -v '^#' "$source_dir/scripts/demo_search.fields" | grep -v '^FORMAT	' | tr '\t' '\n')
for format in "mzData (.XML)" "Tolvex generic"; do
  status=0
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${unformatted[@]}" FORMAT "$format" FILE "$work/spectra.mzML") \
    > "$work/out" 2> "$work/err" || status=$?
  [ "$format" = "Tolvex generic" ] && refusal='M00088' ||
    refusal="Wrong format of input xml-file: unxepected or missing element 'indexedmzML' at line 2, col 1 \[M00437\]"
  grep -q '^Your data file is in the mzML format (line 2: <indexedmzML .*), which Tolvex does not read.* \[M00511\]$' "$work/err" &&
    grep -q "$refusal" "$work/out" && ! grep -q 'M00436' "$work/out" "$work/err" && [ "$status" -ne 0 ] ||
    fail "an mzML document as $format: exit code $status: $(cat "$work/out" "$work/err")"
done

# 2e. A modification list reads the same in the form and in a generic peak
#     list: blanks after its commas are not part of the names.
awk '/^BEGIN IONS/ { n++ } n <= 1 { print } n <= 1 && /^CHARGE=/ { print "IT_MODS=Oxidation (M), Deamidated (NQ)" }' \
  "$mgf" > "$work/listed_mods.mgf"
search 0 IT_MODS "Oxidation (M), Deamidated (NQ)" FILE "$work/listed_mods.mgf"
grep -q '^IT_MODS=Oxidation (M),Deamidated (NQ)$' "$(results_of "$work/out")" ||
  fail "IT_MODS with blanks after its commas: $(grep '^IT_MODS=' "$(results_of "$work/out")")"

# 3. A fingerprint of 6000 masses where a search takes 5000 queries: the
#    fingerprint's own limit of 1000 masses, not the query limit.
cp "$root/config/tolvex.dat" "$work/tolvex.dat"
sed -i 's/^MaxConcurrentSearches\t.*/&\nMaxQueries\t5000/' "$root/config/tolvex.dat"
python3 "$source_dir/tests/nph_tolvex/end_to_end/peak_list_formats.py" fingerprint 6000 > "$work/fingerprint.xml"
search 134 FILE "$work/fingerprint.xml"
grep -q 'Tolvex has a limit of 1000 for PMF search.* \[M00390\]' "$work/out" ||
  fail "the large fingerprint: $(cat "$work/out")"
cp "$work/tolvex.dat" "$root/config/tolvex.dat"

# An earlier search of three spectra, whose queries are re-searched below.
awk '/^BEGIN IONS/ { n++ } n <= 3' "$mgf" > "$work/three.mgf"
search 0 FILE "$work/three.mgf"
earlier=$(results_of "$work/out")
folder=$(dirname "$earlier")
mz=$(sed -n 's/^qexp1=\([^,]*\),.*/\1/p' "$earlier")
mass=$(sed -n 's/^qmass1=//p' "$earlier")
[ -n "$mz" ] && [ -n "$mass" ] || fail "no query 1 in $earlier"

# 4. QUERY(1) without FROM(): what the line lacks, then message 76.
: > "$errorlog"
search 76 INTERMEDIATE "$(basename "$earlier")" QUE 'QUERY(1)' CLE Trypsin
grep -q 'M00076' "$work/out" || fail "QUERY(1) without FROM: $(cat "$work/out")"
grep -q 'Line 1 of your query asks for QUERY(1) without FROM(m/z,charge)' "$errorlog" ||
  fail "QUERY(1) without FROM: what it lacks is not said: $(cat "$errorlog")"
# Two lines that ask for query 1, each typed after its own QUE, are two
# queries with their own titles; a QUERY() whose number is not a whole
# number refuses its line, naming it.
search 0 INTERMEDIATE "$(basename "$earlier")" QUE "$mass FROM($mz,2+) TITLE(a) QUERY(1)" \
  QUE "$mass FROM($mz,2+) TITLE(b) QUERY(1)" CLE Trypsin
titles=$(sed -n 's/^title=//p' "$(results_of "$work/out")" | sort | tr '\n' ' ')
[ "$titles" = 'a b ' ] || fail "two lines for query 1 are not two queries: the titles searched are '$titles'"
search 88 INTERMEDIATE "$(basename "$earlier")" QUE "$mass FROM($mz,2+) QUERY(1x)" CLE Trypsin
grep -qxF "Invalid command/mass at line 1 of your data. Line is $mass FROM($mz,2+) QUERY(1x) [M00088]" "$work/out" ||
  fail "QUERY(1x) is not refused naming its line: $(cat "$work/out")"

# 5. Re-search with security on. The earlier results file as user 1002's,
#    as user 1001's and as one without an owner (USERID 0); no "_" in their
#    names, which a command-line value turns into a blank.
for owner in 1002 1001 0; do
  sed "s/^USERID=.*/USERID=$owner/" "$earlier" > "$folder/owner$owner.dat"
done
sed -i 's|<tss:securityEnabled>false</tss:securityEnabled>|<tss:securityEnabled>true</tss:securityEnabled>|' \
  "$root/config/security_options.xml"
task() { printf '<tss:task><tss:task_id>%s</tss:task_id><tss:short_desc>s</tss:short_desc><tss:long_desc>l</tss:long_desc><tss:task_name>n%s</tss:task_name><tss:type>0</tss:type><tss:values_array></tss:values_array></tss:task>' "$1" "$1"; }
# A logged-in session of user 1001 with the tasks: every database (9),
# MS/MS searches (2), and the further task ids given.
session() {
  local id=$1
  shift
  local tasks extra
  tasks="$(task 9)$(task 2)"
  for extra in "$@"; do tasks+=$(task "$extra"); done
  cat > "$root/sessions/$id" <<EOF
<?xml version="1.0"?>
<tss:security_session xmlns:tss="http://www.tolvex.org/xmlns/schema/tolvex_security_1_0" majorVersion="1" minorVersion="0"><tss:session_data><tss:emailAddress>alice@example.org</tss:emailAddress><tss:fullUserName>Alice Example</tss:fullUserName><tss:ipAddress>UNKNOWN</tss:ipAddress><tss:lastAccessed>$(date +%s)</tss:lastAccessed><tss:securityEnabled>true</tss:securityEnabled><tss:timeout>3600</tss:timeout><tss:userID>1001</tss:userID><tss:userName>alice</tss:userName><tss:userType>1</tss:userType><tss:verifyAddress>false</tss:verifyAddress><tss:custom_parameters></tss:custom_parameters><tss:permitted_tasks>$tasks</tss:permitted_tasks></tss:session_data></tss:security_session>
EOF
  chmod 0640 "$root/sessions/$id"
}
session plain_1001
session others_1001 14
session ownerless_1001 15
refused='Sorry Alice Example \[1001\] - you don.t have permission to do this \[M00442\]'
# session, results file, exit code (0: the re-search runs)
cases=(
  "plain_1001 owner1002 186"
  "plain_1001 owner1001 0"
  "plain_1001 owner0 186"
  "others_1001 owner1002 0"
  "others_1001 owner0 186"
  "ownerless_1001 owner0 0"
  "ownerless_1001 owner1002 186"
)
for entry in "${cases[@]}"; do
  read -r id file expected <<< "$entry"
  search "$expected" --sessionID "$id" INTERMEDIATE "$file.dat" QUE "$mass FROM($mz,2+) QUERY(1)" CLE Trypsin
  if [ "$expected" -eq 0 ]; then
    research=$(results_of "$work/out")
    grep -q '^q1_p1=' "$research" || fail "$id re-searching $file: no query in $research"
  else
    grep -q "$refused" "$work/out" || fail "$id re-searching $file: $(cat "$work/out")"
  fi
done

# 6. ACCESSION lists. On the command line '_' is a blank, so
#    sp|P00924|ENO1_YEAST is read otherwise, which the refusal says, with how
#    to send it; accessions are compared with their case. Neither list
#    selects an entry of the database: both are refused before the search.
#    YLR043C, which the demonstration spectra match, limits the search to
#    its entry.
search $((535 % 256)) ACCESSION 'sp|P00924|ENO1_YEAST' FILE "$mgf"
[ "$(sed -n 1p "$work/out")" = 'FATAL_ERROR: M00535' ] &&
  grep -qF 'ACCESSION sp|P00924|ENO1_YEAST was read as "sp|P00924|ENO1 YEAST", which names no accession of an entry of database yeast: on the command line every _ of a value stands for a blank' \
    "$work/out" || fail "an accession list that selects nothing: $(cat "$work/out")"
search $((518 % 256)) ACCESSION ylr043c FILE "$mgf"
grep -q 'ACCESSION: "ylr043c" \[M00518\]' "$work/out" || fail "an accession in the wrong case: $(cat "$work/out")"
search 0 ACCESSION YLR043C FILE "$mgf"
[ "$(grep -o '"[^"]*":[0-9]' "$(results_of "$work/out")" | cut -d'"' -f2 | sort -u)" = YLR043C ] ||
  fail "ACCESSION YLR043C: other entries were searched, or none matched"
#    Every word of the list is read, bare or quoted after a quoted one (the
#    second names no entry, which the warning says); a quote left open is
#    named, and a list that reads as empty is refused, never widened to
#    every entry.
search 0 ACCESSION '"YLR043C" YGL153W' FILE "$mgf"
grep -qF 'which are left out: "YGL153W". The search goes on' "$work/err" ||
  fail "the word after a quoted accession is passed over: $(cat "$work/err")"
for list in '"YLR043C' ','; do
  search $((565 % 256)) ACCESSION "$list" FILE "$mgf"
  grep -qx 'FATAL_ERROR: M00565' "$work/out" &&
    grep -qF "The ACCESSION field holds no accession that can be read: $list." "$work/out" ||
    fail "ACCESSION $list is not refused as a list that reads as empty: $(cat "$work/out")"
done

# 6b. A query line whose FROM() names a charge no search can use is searched
#    at its other charge, and the charge is named with the line (546); a
#    word that is neither its m/z nor a charge refuses the line (88).
printf '%s\n' '1270.665 FROM(636.34,34,2+) IONS(187.4:12.5,193.1:19.5,260.2:30)' > "$work/from.mgf"
search 0 FILE "$work/from.mgf"
grep -qF 'The MS/MS spectrum "" at line 1 of your data file gives the precursor charge 34, which cannot be used' "$work/err" ||
  fail "an unusable charge of FROM() is not named with its line: $(cat "$work/out" "$work/err")"
grep -q '^qexp1=636.340000,2+$' "$(results_of "$work/out")" ||
  fail "FROM(636.34,34,2+) is not searched at 636.34 2+: $(grep '^qexp' "$(results_of "$work/out")")"
printf '%s\n' '1270.665 FROM(636.34,2+x) IONS(187.4:12.5,193.1:19.5)' > "$work/from.mgf"
search 88 FILE "$work/from.mgf"
grep -qxF 'Invalid command/mass at line 1 of your data. Line is 1270.665 FROM(636.34,2+x) IONS(187.4:12.5,193.1:19.5) [M00088]' "$work/out" ||
  fail "a FROM() word that is neither m/z nor charge: $(cat "$work/out")"

# 7. A security options file cut short: the command-line search and one that
#    names its session are refused with message 519, which names the file and
#    what is wrong with it, and no login is asked for (440, 442).
cp "$root/config/security_options.xml" "$work/security_options.xml"
head -c 200 "$work/security_options.xml" > "$root/config/security_options.xml"
unusable='The security options file ../config/security_options.xml cannot be used: XML library failure with error: ../config/security_options.xml: line [0-9]*, col [0-9]* - unterminated comment \[M00519\]'
for session in "" plain_1001; do
  search $((519 % 256)) ${session:+--sessionID "$session"} FILE "$mgf"
  [ "$(sed -n 1p "$work/out")" = 'FATAL_ERROR: M00519' ] && grep -qx "$unusable" "$work/out" ||
    fail "a faulty security options file (session ${session:-of the command line}): $(cat "$work/out") $(cat "$work/err")"
  ! grep -q 'M0044[02]' "$work/out" "$work/err" || fail "a faulty security options file asks for a login: $(cat "$work/err")"
done
cp "$work/security_options.xml" "$root/config/security_options.xml"

# 8. The switch's text, as read by a web request without a session: "false"
#    lets it search; "true" on a line of its own, as a pretty-printer writes
#    it, is on and refuses it as not logged in; a text that is neither on
#    nor off refuses every search with message 519, which names the element
#    and the text.
switch_text() {
  sed "s|<tss:securityEnabled>[^<]*</tss:securityEnabled>|<tss:securityEnabled>$1</tss:securityEnabled>|" \
    "$work/security_options.xml" > "$root/config/security_options.xml"
}
demo_request > "$work/request"
# The request posted to the program run with the arguments (default: mode 1).
web_search() {
  [ $# -gt 0 ] || set -- 1
  (cd "$root/cgi" && env -i PATH="$PATH" ASAN_OPTIONS="$ASAN_OPTIONS" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=POST \
    SERVER_PROTOCOL=HTTP/1.1 SERVER_SOFTWARE=Test REMOTE_ADDR=127.0.0.1 \
    CONTENT_TYPE="multipart/form-data; boundary=$request_boundary" CONTENT_LENGTH=$(stat -c %s "$work/request") \
    ${cookie:+HTTP_COOKIE="$cookie"} ./nph-tolvex1 "$@" < "$work/request") > "$work/page" 2>&1 || true
}
switch_text false
web_search
grep -q 'Search Report' "$work/page" || fail "a web request with security off: $(tail -20 "$work/page")"
switch_text '\n      true\n    '
web_search
grep -q '\[M00442\]' "$work/page" && ! grep -q 'Search Report' "$work/page" ||
  fail "a web request without a session under a pretty-printed switch: $(tail -20 "$work/page")"
for text in ture ''; do
  switch_text "$text"
  search $((519 % 256)) FILE "$mgf"
  [ "$(sed -n 1p "$work/out")" = 'FATAL_ERROR: M00519' ] &&
    grep -qxF "The security options file ../config/security_options.xml cannot be used: Field 'tss:securityEnabled' contains data in wrong format: $text [M00519]" \
      "$work/out" || fail "the switch [$text]: $(cat "$work/out")"
done

# 8b. With security on, a web request that no logged-in user sent (no
#     cookie, a cookie that names no session, a session that has lapsed) is
#     refused as not logged in and leaves nothing of its body, nor anything
#     else, under the results folder.
switch_text true
session lapsed_1001
sed -i "s|<tss:lastAccessed>[0-9]*<|<tss:lastAccessed>$(($(date +%s) - 7200))<|" "$root/sessions/lapsed_1001"
web_search
before=$(cd "$root/data" && find . -mindepth 2 | sort)
for cookie in '' 'TOLVEX_SESSION=forged_4711' 'TOLVEX_SESSION=lapsed_1001'; do
  web_search
  grep -q '\[M00442\]' "$work/page" && ! grep -q 'Search Report' "$work/page" ||
    fail "a web request without a valid session (${cookie:-no cookie}): $(tail -20 "$work/page")"
  after=$(cd "$root/data" && find . -mindepth 2 | sort)
  [ "$after" = "$before" ] ||
    fail "a web request without a valid session (${cookie:-no cookie}) left: $(comm -13 <(echo "$before") <(echo "$after"))"
done
cookie=

# 8a. Security on in a file that the options name reaches through a link: a
#     link to it is read (a web request without a session is refused as
#     not logged in); a link to a file that is gone, to itself, or into a
#     folder that cannot be entered (the tests run as root, whom permission
#     bits do not stop: a link through a plain file stands for it) refuses
#     the web request with message 519, which names the file and why, and
#     nothing is searched.
switch_text true
mv "$root/config/security_options.xml" "$work/secure_options.xml"
echo 'not a folder' > "$work/plain"
link_options() { ln -sfn "$1" "$root/config/security_options.xml"; }
link_options "$work/secure_options.xml"
web_search
grep -q '\[M00442\]' "$work/page" && ! grep -q 'Search Report' "$work/page" ||
  fail "a web request without a session, security on through a link: $(tail -20 "$work/page")"
for link in "$work/gone.xml:No such file or directory" "security_options.xml:Too many levels of symbolic links" \
  "$work/plain/security_options.xml:Not a directory"; do
  link_options "${link%%:*}"
  web_search
  grep -qF "../config/security_options.xml: cannot open the file: ${link#*:} [M00519]" "$work/page" &&
    ! grep -q 'Search Report' "$work/page" ||
    fail "a web request without a session, the options a link to ${link%%:*}: $(tail -20 "$work/page")"
done
rm "$root/config/security_options.xml"
cp "$work/security_options.xml" "$root/config/security_options.xml"

# 8b. The site's address check, read by a web request that gives an
#     address: a check script in place that refuses it gives message 374.
#     A link to a script that is gone, to itself or through a plain file,
#     and a script folder that is a link to nothing, refuse the request
#     with message 350, which names the script and why, and 379; nothing is
#     searched. (A folder the web account may not enter is refused by the
#     same rule; the address check's unit test runs the check as another
#     account to show it, which the installation here, made by root, cannot
#     do for a whole search.) With the Cluster section on and no iam.dat
#     the computer's role is not known: it is not a node, so the check
#     runs; an iam.dat that is a link to nothing refuses every request,
#     naming the file and why.
switch_text false
{
  printf -- '--%s\r\nContent-Disposition: form-data; name="USEREMAIL"\r\n\r\nuser@example.org\r\n' "$request_boundary"
  cat "$work/request"
} > "$work/request_with_address"
mv "$work/request_with_address" "$work/request"
mkdir "$work/scripts"
printf '#!/bin/sh\nexit 3\n' > "$work/scripts/verify.pl"
chmod 0755 "$work/scripts/verify.pl"
refused_address='The e-mail address (user@example.org) is not valid: it has no domain after the .@. \[M00374\]'
ln -s "$work/scripts" "$root/x-cgi"
web_search
grep -q "$refused_address" "$work/page" && ! grep -q 'Search Report' "$work/page" ||
  fail "a web request with a check script that refuses the address: $(tail -20 "$work/page")"
# An address that no mail can go to never reaches the check script, which
# would approve the part before ';': message 523 says why, 379 refuses.
printf '#!/bin/sh\necho "$1" > "%s"\nexit 0\n' "$work/checked" > "$work/scripts/verify.pl"
cp "$work/request" "$work/request_with_address"
sed -i 's|^user@example.org\r$|good@example.org;evil@attacker.example\r|' "$work/request"
web_search
grep -qF "No results mail will be sent to good@example.org;evil@attacker.example: the address holds ';' [M00523]" \
  "$work/page" && grep -q 'evil@attacker.example) is not accepted by this site \[M00379\]' "$work/page" &&
  ! grep -q 'Search Report' "$work/page" && [ ! -e "$work/checked" ] ||
  fail "a web request whose address holds ';': $(tail -20 "$work/page"); the script was given $(cat "$work/checked" 2>&1)"
mv "$work/request_with_address" "$work/request"
printf '#!/bin/sh\nexit 3\n' > "$work/scripts/verify.pl"
rm "$root/x-cgi"
mkdir "$root/x-cgi"
for link in "$work/gone.pl:No such file or directory" "verify.pl:Too many levels of symbolic links" \
  "$work/plain/verify.pl:Not a directory" "x-cgi:No such file or directory"; do
  rm -rf "$root/x-cgi"
  if [ "${link%%:*}" = x-cgi ]; then
    ln -s "$work/gone" "$root/x-cgi"
  else
    mkdir "$root/x-cgi"
    ln -s "${link%%:*}" "$root/x-cgi/verify.pl"
  fi
  web_search
  grep -qF "Failed to run the command: ../x-cgi/verify.pl. Error: ${link#*:}" "$work/page" &&
    grep -q 'user@example.org) is not accepted by this site \[M00379\]' "$work/page" &&
    ! grep -q 'Search Report' "$work/page" ||
    fail "a web request, the check script a link to ${link%%:*}: $(tail -20 "$work/page")"
done
rm -rf "$root/x-cgi"
ln -s "$work/scripts" "$root/x-cgi"
cp "$root/config/tolvex.dat" "$work/tolvex.dat"
printf '\nCluster\nEnabled\t1\nend\n' >> "$root/config/tolvex.dat"
web_search
grep -q "$refused_address" "$work/page" && ! grep -q 'Search Report' "$work/page" ||
  fail "a web request with the Cluster section on and no iam.dat: $(tail -20 "$work/page")"
ln -s "$work/gone.dat" "$root/config/iam.dat"
web_search
grep -qF '../config/iam.dat' "$work/page" && grep -qF 'No such file or directory' "$work/page" &&
  ! grep -q 'Search Report' "$work/page" ||
  fail "a web request with the Cluster section on and iam.dat a link to nothing: $(tail -20 "$work/page")"
rm "$root/config/iam.dat"
cp "$work/tolvex.dat" "$root/config/tolvex.dat"

# 9b. A check script that exits 255 is named by that exit status. One whose
#     child hangs is ended at its deadline (30 s) together with that child,
#     and the request is refused.
printf '#!/bin/sh\nexit 255\n' > "$work/scripts/verify.pl"
web_search
grep -qF 'Failed to run the command: ../x-cgi/verify.pl. Error: it ended with status 255' "$work/page" &&
  ! grep -q 'Search Report' "$work/page" || fail "a check script that exits 255: $(tail -20 "$work/page")"
# The state and start time (clock ticks after boot) of process $1.
process_state() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1,20; }
# True while process $1, started at $2, runs: a zombie has ended, and a
# process that has since taken its id (a busy machine soon reuses ids) is
# another.
running() { local state; state=$(process_state "$1") && [ -n "$state" ] && [ "${state#* }" = "$2" ] && [ "${state%% *}" != Z ] &&
  [ "${state%% *}" != X ]; }
cleanup_test() { [ -z "${check_child:-}" ] || ! running "$check_child" "$child_start" || kill "$check_child"; }
printf '#!/bin/sh\nsleep 300 &\necho $! > "%s"\nwait\n' "$work/check_child" > "$work/scripts/verify.pl"
web_search
check_child=$(cat "$work/check_child")
child_start=$(process_state "$check_child" | cut -d' ' -f2)
grep -qF 'Failed to run the command: ../x-cgi/verify.pl. Error: it did not end in time' "$work/page" &&
  grep -q 'user@example.org) is not accepted by this site \[M00379\]' "$work/page" &&
  ! grep -q 'Search Report' "$work/page" || fail "a check script whose child hangs: $(tail -20 "$work/page")"
# SIGKILL has been sent; the child goes once its new parent collects it.
for _ in $(seq 1 300); do running "$check_child" "$child_start" || break; sleep 0.1; done
! running "$check_child" "$child_start" || fail "the hanging child ($check_child) of the check script outlived the request"

# 10. The monitor program's test searches, run as it runs them: the mode,
#     its status file and the sub-cluster on the command line, the form
#     posted. They skip the site's address check (here one that refuses
#     every address). Mode 2 searches the database's first half and writes
#     "Success" into the status file; mode 3 takes the second half, which
#     tolvex-dbprep leaves empty: message 27 names the database, and no
#     status file is written. The status file's path is the file it spells:
#     a '\' belongs to its name, whatever folder the other reading names.
printf '#!/bin/sh\nexit 1\n' > "$work/scripts/verify.pl"
mkdir "$work/status"
web_search 2 "$work/status\2" 0
grep -q 'Search Report' "$work/page" && grep -qx Success "$work/status\2" && [ ! -e "$work/status/2" ] ||
  fail "the monitor's test search of the first half: $(ls "$work/status") $(tail -20 "$work/page")"
web_search 3 "$work/status3" 0
grep -qF 'Sorry, the database (yeast) is not currently available for searching [M00027]' "$work/page" &&
  ! grep -q 'M00524\|Search Report' "$work/page" && [ ! -e "$work/status3" ] ||
  fail "the monitor's test search of the empty second half: $(tail -20 "$work/page")"
rm "$root/x-cgi"
echo "PASSED"
