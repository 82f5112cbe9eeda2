#!/usr/bin/env bash
# The demonstration spectra searched end to end in every peak-list format:
# written by peak_list_formats.py as DTA and PKL sets, an mzData document,
# a Finnigan ASC list of the 2+ spectra, and one spectrum as a PerSeptive
# table and a Sciex list. Each search must give every query the peptide and
# score that the generic-format search gives the same spectrum at the same
# charge. Then a re-search: queries 1-10 and the first ten matched queries
# of the generic search asked for by QUERY(n) lines (with IT_MODS and
# INSTRUMENT) find the peptides they found before, with the earlier results
# file named as the search printed it or in an earlier day's folder; a
# request that names a file outside the results folders, or a link, is
# refused. Between them, each reader's file changed (a third column on PKL
# peak lines, an ASC heading after a tab, blank lines in a Sciex list and a
# PerSeptive table, a key line in a DTA spectrum, an mzData precursor given
# twice, a mass given twice in a Bruker XML list with CRLF line ends)
# gives the same matches or the message naming the line. DTA spectra and
# PKL spectra of three-column peak lines joined without blank lines are
# read as the spectra they are, the first joined line named, also after a
# spectrum without peaks.
# A generic spectrum without its title or its peak lines is searched, or
# refused, as such, and an MS/MS search of masses alone named.
#
#   peak_list_formats_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation formats "$shared/yeast/small-yeast.fasta"
[ -f "$root/html/xmlns/schema/mzdata/mzdata.xsd" ] || fail "no mzData schema in the installation (run scripts/setup.sh)"
# The demonstration's fields less its FORMAT, which each search gives.
mapfile -t fields < <(grep -v '^FORMAT	' "$source_dir/scripts/demo_search.fields" | grep -v '^#' | tr '\t' '\n')
convert() { python3 "$source_dir/tests/nph_tolvex/end_to_end/peak_list_formats.py" "$@"; }

# Runs the search of the peak list in the format, with further NAME VALUE
# fields; prints the path of its results file.
search() {
  local list=$1 format=$2
  shift 2
  local output
  output=$(mktemp "$work/out_XXXXXX")
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FORMAT "$format" "$@" FILE "$list") > "$output" ||
    fail "exit code $? from the $format search: $(cat "$output")"
  [ "$(sed -n 1p "$output")" = SUCCESS ] || fail "the $format search did not succeed: $(cat "$output")"
  (cd "$root/cgi" && realpath "$(sed -n 2p "$output")")
}

# One line per query of a results file: precursor m/z (2 decimals), charge,
# best peptide and its score ("-" without a match); sorted.
matches() {
  awk '/^qexp[0-9]+=/ { split(substr($0, 5), a, /[=,]/); seen[a[1]] = sprintf("%.2f %s", a[2], a[3]) }
    /^q[0-9]+_p1=/ { n = substr($0, 2, index($0, "_") - 2); v = substr($0, index($0, "=") + 1)
      split(v, f, ","); best[n] = v == "-1" ? "-" : f[5] " " f[8] }
    END { for (n in seen) print seen[n], n in best ? best[n] : "-" }' "$1" | sort
}

mgf_results=$(search "$mgf" "Tolvex generic")
matches "$mgf_results" > "$work/mgf.matches"
[ "$(grep -vc ' -$' "$work/mgf.matches")" -ge 50 ] || fail "the generic search found too few matches"

# The sets of every spectrum: the same queries, the same matches.
for format in dta:"Sequest (.DTA)" pkl:"Micromass (.PKL)" mzdata:"mzData (.XML)"; do
  convert "${format%%:*}" "$mgf" > "$work/demo.${format%%:*}"
  matches "$(search "$work/demo.${format%%:*}" "${format#*:}")" > "$work/${format%%:*}.matches"
  diff "$work/mgf.matches" "$work/${format%%:*}.matches" > "$work/${format%%:*}.diff" ||
    fail "the ${format#*:} search differs from the generic one: $(head -5 "$work/${format%%:*}.diff")"
done

# The 2+ spectra as an ASC list (the form's charge, 2+): the generic
# search's matches of those spectra.
convert asc "$mgf" > "$work/demo.asc"
matches "$(search "$work/demo.asc" "Finnigan (.ASC)")" > "$work/asc.matches"
expected=$(grep -c '^CHARGE=2+$' "$mgf")
[ "$(wc -l < "$work/asc.matches")" -eq "$expected" ] || fail "the ASC search has not $expected queries"
missing=$(comm -23 "$work/asc.matches" "$work/mgf.matches")
[ -z "$missing" ] || fail "the ASC search found what the generic one did not: $(echo "$missing" | head -3)"

# One spectrum whose precursor the form gives.
scan=$(convert isolated "$mgf")
precursor=$(convert precursor "$mgf" "$scan")
convert mgf "$mgf" "$scan" > "$work/one.mgf"
matches "$(search "$work/one.mgf" "Tolvex generic")" > "$work/one.matches"
grep -qv ' -$' "$work/one.matches" || fail "scan $scan has no match in the generic search"
for format in pks:"PerSeptive (.PKS)" sciex:"Sciex API III"; do
  convert "${format%%:*}" "$mgf" "$scan" > "$work/one.${format%%:*}"
  matches "$(search "$work/one.${format%%:*}" "${format#*:}" PRECURSOR "$precursor")" > "$work/one.${format%%:*}.matches"
  cmp -s "$work/one.matches" "$work/one.${format%%:*}.matches" ||
    fail "the ${format#*:} search of scan $scan: $(cat "$work/one.${format%%:*}.matches"), expected $(cat "$work/one.matches")"
done

# Spectra and rows where a reader once did not look: PKL spectra joined
# without blank lines between, and a PerSeptive table whose rows stand on
# consecutive lines, give the same matches.
grep -v '^$' "$work/demo.pkl" > "$work/joined.pkl"
matches "$(search "$work/joined.pkl" "Micromass (.PKL)")" > "$work/joined.matches"
diff "$work/mgf.matches" "$work/joined.matches" > "$work/joined.diff" ||
  fail "the joined PKL search differs from the generic one: $(head -5 "$work/joined.diff")"
# DTA spectra joined as files of one spectrum are (cat s1.dta s2.dta), and
# PKL spectra of three-column peak lines joined the same way: the same
# matches, the second spectrum's first line named.
convert pkl3 "$mgf" > "$work/demo.pkl3"
for joined in dta:DTA:"Sequest (.DTA)" pkl3:PKL:"Micromass (.PKL)"; do
  file=${joined%%:*} kind=${joined#*:} kind=${kind%%:*}
  grep -v '^$' "$work/demo.$file" > "$work/joined.$file"
  line=$(grep -n -m 1 '^$' "$work/demo.$file" | cut -d: -f1)
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FORMAT "${joined##*:}" FILE "$work/joined.$file") \
    > "$work/joined.out" 2> "$work/joined.err" || fail "exit code $? from the search of joined.$file"
  grep -qF "Line $line of your $kind file begins a spectrum at once after the peaks of the one before" "$work/joined.err" ||
    fail "the joined $kind spectra are not named at line $line: $(head -c 600 "$work/joined.err")"
  matches "$(results_of "$work/joined.out")" > "$work/joined.matches"
  diff "$work/mgf.matches" "$work/joined.matches" > "$work/joined.diff" ||
    fail "the joined $kind search differs from the generic one: $(head -5 "$work/joined.diff")"
done
# A file holding a first line alone joined before them: that spectrum is
# left out, named, and the next one is searched at its own precursor.
{ echo "1500.692 2"; cat "$work/joined.dta"; } > "$work/no_peaks_first.dta"
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FORMAT "Sequest (.DTA)" FILE "$work/no_peaks_first.dta") \
  > "$work/joined.out" 2> "$work/joined.err" || fail "exit code $? from the search of no_peaks_first.dta"
grep -qF "Line 2 of your DTA file begins a spectrum at once after the peaks of the one before" "$work/joined.err" &&
  grep -qF '"1500.692 2" at line 1 of your data file holds no fragment ion' "$work/joined.err" ||
  fail "the spectrum without peaks and the one after it are not named: $(head -c 600 "$work/joined.err")"
matches "$(results_of "$work/joined.out")" > "$work/joined.matches"
diff "$work/mgf.matches" "$work/joined.matches" > "$work/joined.diff" ||
  fail "the DTA spectra after one without peaks differ from the generic ones: $(head -5 "$work/joined.diff")"
grep -vx -- - "$work/one.pks" > "$work/rows.pks"
matches "$(search "$work/rows.pks" "PerSeptive (.PKS)" PRECURSOR "$precursor")" > "$work/rows.matches"
cmp -s "$work/one.matches" "$work/rows.matches" ||
  fail "the PerSeptive table of consecutive rows: $(cat "$work/rows.matches"), expected $(cat "$work/one.matches")"

# A spectrum whose precursor gives no peptide mass (the decimal point lost:
# PEPMASS=63634, 127,266 Da at 2+) is left out, named with its line, and the
# others are searched; a file of nothing else is refused saying so.
sed '1,/^PEPMASS=/s/^PEPMASS=\([0-9]*\)\.\([0-9]*\)$/PEPMASS=\1\2/' "$mgf" > "$work/lost.mgf"
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FORMAT "Tolvex generic" FILE "$work/lost.mgf") \
  > "$work/lost.out" 2> "$work/lost.err" || fail "exit code $? from the search of lost.mgf: $(head -c 600 "$work/lost.out")"
lost=$(results_of "$work/lost.out")
grep -qF 'Peptide mass of 127265 is too big. The maximum mass allowed is 110000. (Or incorrect data format) The query "demo.10.10" at line 1 of your data file is left out of the search [M00553]' \
  "$work/lost.err" || fail "the spectrum left out is not named: $(head -c 600 "$work/lost.err")"
[ "$(matches "$lost" | wc -l)" -eq $(($(wc -l < "$work/mgf.matches") - 1)) ] ||
  fail "the search of lost.mgf has not one query less than the generic one"
sed 's/^PEPMASS=/PEPMASS=-/' "$mgf" > "$work/negative.mgf"
status=0
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FORMAT "Tolvex generic" FILE "$work/negative.mgf") \
  > "$work/negative.out" 2>&1 || status=$?
[ "$status" -eq $((554 % 256)) ] && grep -q 'Every spectrum and mass of your data file was left out.*\[M00554\]' \
  "$work/negative.out" || fail "a file of spectra left out: exit code $status: $(tail -c 600 "$work/negative.out")"

# A spectrum without its TITLE= line (demo.11.11's) has no title, never the
# title of the spectrum before it: the same matches, demo.10.10 the title of
# one query alone, and the spectrum named by its BEGIN IONS line.
title_line=$(grep -n '^TITLE=demo\.11\.11$' "$mgf" | cut -d: -f1)
sed "${title_line}d" "$mgf" > "$work/untitled.mgf"
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FORMAT "Tolvex generic" FILE "$work/untitled.mgf") \
  > "$work/untitled.out" 2> "$work/untitled.err" || fail "exit code $? from the search of untitled.mgf"
untitled=$(results_of "$work/untitled.out")
grep -qF "The spectrum at line $((title_line - 1)) of your data file has no TITLE= line: it is listed without a title, not under \"demo.10.10\"" \
  "$work/untitled.err" || fail "the spectrum without a title is not named: $(head -c 600 "$work/untitled.err")"
[ "$(grep -c '^title=demo%2e10%2e10$' "$untitled")" -eq 1 ] || fail "demo.10.10 titles more than one query"
cmp -s "$work/mgf.matches" <(matches "$untitled") || fail "the search of untitled.mgf found other matches"
# A spectrum without peak lines is no MS/MS spectrum: a file of only that
# is refused, naming it.
printf 'BEGIN IONS\nTITLE=bare\nPEPMASS=636.34\nCHARGE=2+\nEND IONS\n' > "$work/bare.mgf"
status=0
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FORMAT "Tolvex generic" FILE "$work/bare.mgf") \
  > "$work/bare.out" 2>&1 || status=$?
[ "$status" -eq $((554 % 256)) ] &&
  grep -qF 'The MS/MS spectrum "bare" at line 1 of your data file holds no fragment ion: it is left out of the search [M00555]' \
  "$work/bare.out" || fail "a file of a spectrum without peaks: exit code $status: $(tail -c 600 "$work/bare.out")"

# An MS/MS search of precursor masses alone (the first three spectra's, as
# a mass list) is searched, saying that no query holds a fragment ion.
grep -m 3 '^PEPMASS=' "$mgf" | cut -d= -f2 > "$work/masses.txt"
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FORMAT "Tolvex generic" FILE "$work/masses.txt") \
  > "$work/masses.out" 2> "$work/masses.err" || fail "exit code $? from the search of masses.txt"
[ "$(sed -n 1p "$work/masses.out")" = SUCCESS ] &&
  grep -qF 'No query of this MS/MS ion search holds a fragment ion: each is searched by its precursor mass alone. Check that the right data format was chosen [M00577]' \
  "$work/masses.err" || fail "the MS/MS search of masses alone: $(head -c 600 "$work/masses.out" "$work/masses.err")"

# A number written otherwise than the search form reads numbers (a decimal
# comma; in mzData a hexadecimal m/z) is refused in every format, naming
# its line, never searched as its first digits: the file, its format, the
# line changed (sed), the message's number and text.
while IFS='|' read -r file format edit number message; do
  sed "$edit" "$work/$file" > "$work/comma.$file"
  if [ "$number" = 88 ]; then
    line=${edit%%s*}
    # The line as messages show it: a tab written \t.
    message="Invalid command/mass at line $line of your data. Line is $(sed -n "${line}p" "$work/comma.$file" | sed 's/\t/\\t/g')"
  fi
  status=0
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FORMAT "$format" PRECURSOR "$precursor" \
    FILE "$work/comma.$file") > "$work/comma.out" 2>&1 || status=$?
  code=$(printf 'M%05d' "$number")
  [ "$status" -eq $((number % 256)) ] && grep -F "$message" "$work/comma.out" | grep -qF "[$code]" ||
    fail "$format changed by $edit: exit code $status: $(head -c 600 "$work/comma.out")"
done <<'ROWS'
one.mgf|Tolvex generic|6s/\./,/|88|
demo.dta|Sequest (.DTA)|1s/ \([0-9]\)$/ \1,0/|88|
demo.pkl|Micromass (.PKL)|1s/ \([0-9]\)$/ \1,0/|88|
demo.asc|Finnigan (.ASC)|2s/\./,/|88|
one.pks|PerSeptive (.PKS)|5s/\./,/|88|
one.sciex|Sciex API III|1s/\./,/|88|
demo.mzdata|mzData (.XML)|0,/"MassToChargeRatio" value="[^"]*"/s//"MassToChargeRatio" value="0x2E9"/|437|Wrong format of input xml-file: unxepected or missing element 'cvParam'
ROWS

# The readers' changes through the running program, one for each reader:
# the changed file gives the matches of the file it was made from, or ends
# with the message that names its changed line. The file, its format,
# whether the form gives the precursor, the change (a command reading the
# file), and the matches it gives or the message's number and text.
awk 'f && NF == 2 { printf "\t<pk><mass>%s</mass><absi>%s</absi></pk>\r\n", $1, $2 } /^STD.Misc/ { f = 1 }
  BEGIN { printf "<?xml version=\"1.0\"?>\r\n<pklist>\r\n\r\n" } END { printf "</pklist>" }' \
  "$work/one.pks" > "$work/one.bruker"
while IFS='|' read -r file format given edit expected; do
  bash -c "$edit" _ "$work/$file" > "$work/changed.$file"
  extra=()
  [ "$given" = yes ] && extra=(PRECURSOR "$precursor")
  if [ -f "$work/$expected" ]; then
    matches "$(search "$work/changed.$file" "$format" "${extra[@]}")" > "$work/changed.matches"
    cmp -s "$work/$expected" "$work/changed.matches" ||
      fail "$format changed by $edit: $(diff "$work/$expected" "$work/changed.matches" | head -5)"
    continue
  fi
  number=${expected%%:*}
  status=0
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FORMAT "$format" "${extra[@]}" \
    FILE "$work/changed.$file") > "$work/changed.out" 2>&1 || status=$?
  [ "$status" -eq $((number % 256)) ] && grep -F "${expected#*:}" "$work/changed.out" | grep -qF "[$(printf 'M%05d' "$number")]" ||
    fail "$format changed by $edit: exit code $status: $(head -c 600 "$work/changed.out")"
done <<'ROWS'
demo.dta|Sequest (.DTA)|no|sed '3a CHARGE=2+' "$1"|88:Invalid command/mass at line 4 of your data. Line is CHARGE=2+
demo.dta|Sequest (.DTA)|no|printf '# exported\nCOM=head lines\n'; sed '3a CHARGE=2+' "$1"|88:Invalid command/mass at line 6 of your data. Line is CHARGE=2+
demo.pkl|Micromass (.PKL)|no|awk 'NF == 2 { $0 = $0 " 1" } 1' "$1"|mgf.matches
demo.asc|Finnigan (.ASC)|no|sed 's/^  No\./\tNo./' "$1"|asc.matches
one.pks|PerSeptive (.PKS)|yes|sed 's/^Center X/ Center X/; 6G' "$1"|one.matches
one.sciex|Sciex API III|yes|sed '1G' "$1"|one.matches
one.bruker|Bruker (.XML)|yes|sed '0,/<mass>[^<]*<\/mass>/s//&&/' "$1"|437:Wrong format of input xml-file: unxepected or missing element 'mass' at line 4,
demo.mzdata|mzData (.XML)|no|sed '0,/<cvParam[^>]*"MassToChargeRatio"[^>]*>/s//&&/' "$1"|437:Wrong format of input xml-file: unxepected or missing element 'cvParam'
ROWS

# Re-search of queries of the generic search, posted as a browser does.
research() {
  local intermediate=$1
  python3 - "$source_dir/scripts/demo_search.fields" "$mgf_results" "$intermediate" "$request_boundary" <<'EOF' > "$work/research.body"
import re, sys
fields, results, intermediate, boundary = sys.argv[1:]
out = sys.stdout.buffer
def part(name, value):
    out.write(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n'.encode())
for line in open(fields):
    if not line.startswith("#") and "\t" in line:
        part(*line.rstrip("\n").split("\t", 1))
text = open(results).read()
# Queries 1-10 (the lightest, which match nothing) and the first ten that
# have a match.
matched = [int(n) for n in re.findall(r"^q(\d+)_p1=[^-]", text, re.M)][:10]
lines = []
for n in sorted(set(range(1, 11)) | set(matched)):
    mz, charge = re.search(rf"^qexp{n}=([^,]*),(.*)$", text, re.M).groups()
    mass = re.search(rf"^qmass{n}=(.*)$", text, re.M).group(1)
    lines.append(f"{mass} FROM({mz},{charge}) IT_MODS(Oxidation%20%28M%29) INSTRUMENT(ESI-TRAP) QUERY({n})")
part("QUE", "\r\n".join(lines))
part("INTERMEDIATE", intermediate)
out.write(f"--{boundary}--\r\n".encode())
EOF
  (cd "$root/cgi" && CONTENT_TYPE="multipart/form-data; boundary=$request_boundary" \
    CONTENT_LENGTH=$(stat -c %s "$work/research.body") REQUEST_METHOD=POST ./nph-tolvex1 1 -commandline \
    < "$work/research.body") > "$work/research.out" 2> "$work/research.err"
}
research "$(basename "$mgf_results")" || fail "exit code $? from the re-search: $(cat "$work/research.out")"
[ "$(sed -n 1p "$work/research.out")" = SUCCESS ] || fail "the re-search did not succeed: $(cat "$work/research.out")"
research_results=$(cd "$root/cgi" && realpath "$(sed -n 2p "$work/research.out")")
matches "$research_results" > "$work/research.matches"
[ "$(wc -l < "$work/research.matches")" -eq 20 ] || fail "the re-search has not 20 queries: $(cat "$work/research.matches")"
[ "$(grep -vc ' -$' "$work/research.matches")" -eq 10 ] || fail "the re-search has not 10 matches: $(cat "$work/research.matches")"
# The results file keeps intensities to IntensitySigFigs figures, so the
# scores may move a little; the peptides stay.
missing=$(comm -23 <(cut -d' ' -f1-3 "$work/research.matches") <(cut -d' ' -f1-3 "$work/mgf.matches"))
[ -z "$missing" ] || fail "the re-search found other matches: $missing"
# The earlier results file by the path the search printed, by its path on
# disk, and from an earlier day's folder: the same matches.
day=$(basename "$(dirname "$mgf_results")")
mkdir -p "$root/data/20200101"
cp "$mgf_results" "$root/data/20200101/F000001.dat"
cp "$mgf_results" "$work/outside.dat"
for path in "../data/$day/$(basename "$mgf_results")" "../data/20200101/../20200101/F000001.dat" \
  "$(cd "$root/data" && pwd -P)/20200101/F000001.dat"; do
  research "$path" || fail "exit code $? from the re-search of $path: $(cat "$work/research.out")"
  cmp -s "$work/research.matches" <(matches "$(results_of "$work/research.out")") ||
    fail "the re-search of $path found other matches"
done
# Refused: a path out of the results folders, an absolute path elsewhere, a
# link to a results file and a folder link that leads out.
ln -s "$mgf_results" "$root/data/20200101/link.dat"
ln -s "$work" "$root/data/20200101/elsewhere"
refusals=(
  "../data/../config/tolvex.dat|not a results file of the results folders"
  "../data/20200101/../../../outside.dat|not a results file of the results folders"
  "$work/outside.dat|not a results file of the results folders"
  "../data/20200101/link.dat|Too many levels of symbolic links"
  "../data/20200101/elsewhere/outside.dat|(not a results file of the results folders|Too many levels of symbolic links)"
)
for entry in "${refusals[@]}"; do
  IFS='|' read -r path why <<< "$entry"
  status=0
  research "$path" || status=$?
  line=$(grep -F "Can't open $path for \"rb\". Error " "$work/research.out" || true)
  [ "$status" -eq 12 ] && [[ $line =~ Error\ ($why)\ \[M00012\]$ ]] ||
    fail "the re-search of $path was not refused ($status): $(head -c 600 "$work/research.out")"
done
echo "PASSED"
