#!/usr/bin/env bash
# Names and paths in a request typed on the command line, end to end:
#  1. the peak list's path opens the file it names and is recorded in the
#     results file (FILE=) as it was typed, with '_', a blank or '\' (a
#     character of a name here, never a separator); a path that names
#     nothing is refused saying why, and one that the request cannot carry
#     (a double quote) is refused;
#  2. the command line reads every '_' of a value as a blank: a database
#     (my_db), the shipped enzymes Asp-N_ambic and Formic_acid, and a name
#     in every other field that names something (modifications, a
#     quantitation method, a taxonomy, accessions, an instrument) whose
#     reading names nothing are refused with words that say so and how to
#     search such a name, while tolvex-dbprep names the database the
#     command line cannot reach;
#  3. the same search sent on standard input, as the example of
#     docs/running-searches.md builds it, searches my_db with Asp-N_ambic and records the file name
#     it sends, '\' and all;
#  4. modifications chosen one by one, posted as a form's parts and typed
#     again on the command line, are each searched (MODS=, IT_MODS= and the
#     delta lines of the results file), or refused naming the one that
#     cannot be searched.
#
#   command_line_names_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation names "$shared/yeast/small-yeast.fasta"
mapfile -t demo < <(demo_field_pairs)
# The first three spectra of the demonstration: what is recorded does not
# depend on how many are searched.
awk '{ print } /^END IONS/ && ++n == 3 { exit }' "$mgf" > "$work/three.mgf"

# Runs a command-line search with the demonstration's fields, DB and CLE
# as given (yeast and Trypsin by default), and the further NAME VALUE words,
# which replace the demonstration's fields of their names; output in
# $work/out, exit code in $status.
search() {
  local db=yeast cle=Trypsin fields=() given=" " i
  while [ "$1" = DB ] || [ "$1" = CLE ]; do
    if [ "$1" = DB ]; then db=$2; else cle=$2; fi
    shift 2
  done
  for ((i = 1; i <= $#; i += 2)); do given+="${!i} "; done
  for ((i = 0; i < ${#demo[@]}; i += 2)); do
    case "${demo[i]}" in DB | CLE) continue ;; esac
    [[ "$given" == *" ${demo[i]} "* ]] || fields+=("${demo[i]}" "${demo[i + 1]}")
  done
  status=0
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" DB "$db" CLE "$cle" "$@") > "$work/out" 2>&1 ||
    status=$?
}

# The value of the results file's parameter NAME.
parameter() {
  sed -n '/^Content-Type: application\/x-Tolvex; name="parameters"/,/^--/p' "$1" | sed -n "s/^$2=//p"
}

# 1. The peak list's path opens the file it names, '_', blank and '\'
# taken as typed, and is recorded so. Each file holds a spectrum of its own
# (the demonstration's N-th), so the title searched tells which file was
# read. A '\' is a character of a name on this computer, never a folder
# separator: a\b.mgf is searched beside a folder a holding b.mgf, and a path
# that names nothing but would name a file with '/' is refused, saying so.
spectrum() { awk -v n="$1" '/^BEGIN IONS/ { k++ } k == n' "$mgf" > "$2"; }
title_of() { awk -v n="$1" '/^TITLE=/ && ++k == n { sub(/^TITLE=/, ""); print; exit }' "$mgf"; }
# The title of the results file's first query, which the file %-encodes.
searched_title() {
  sed -n '/^Content-Type: application\/x-Tolvex; name="query1"/,/^--/p' "$1" | sed -n 's/^title=//p' |
    python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(sys.stdin.read().strip()))'
}
mkdir "$work/a" "$work/c"
spectrum 1 "$work/a_b.mgf"
spectrum 2 "$work/a b.mgf"
spectrum 3 "$work/a\b.mgf"
spectrum 4 "$work/a/b.mgf"
spectrum 5 "$work/c/d.mgf"
spectrum 6 "$work/e\f.mgf"
# typed name | the demonstration's spectrum searched (0: refused)
while IFS='|' read -r name expected; do
  search FILE "$work/$name"
  if [ "$expected" = 0 ]; then
    [ "$status" -eq 12 ] && grep -qF "Can't open $work/$name for \"rb\". Error No such file or directory (on this \
computer \ is part of a file's name and does not separate folders (write / between folders)) [M00012]" "$work/out" &&
      ! grep -q SUCCESS "$work/out" || fail "the search of $name (exit code $status): $(head -c 600 "$work/out")"
    continue
  fi
  [ "$status" -eq 0 ] || fail "the search of $name: exit code $status: $(head -c 600 "$work/out")"
  results=$(results_of "$work/out")
  recorded=$(parameter "$results" FILE)
  [ "$recorded" = "$work/$name" ] || fail "the search of $work/$name records FILE=$recorded"
  [ "$(searched_title "$results")" = "$(title_of "$expected")" ] ||
    fail "the search of $name searched $(searched_title "$results"), not $(title_of "$expected")"
done <<'EOF'
a_b.mgf|1
a b.mgf|2
a\b.mgf|3
a/b.mgf|4
e\f.mgf|6
c\d.mgf|0
EOF

# A path with a double quote cannot be carried in the request's header
# (filename="PATH"): refused, naming why, never searched as another path.
cp "$work/three.mgf" "$work/a\"b.mgf"
search FILE "$work/a\"b.mgf"
[ "$status" -ne 0 ] && grep -q "the peak list's path (FILE) holds a double quote" "$work/out" ||
  fail "the search of a path with a double quote: exit code $status: $(head -c 600 "$work/out")"

# 2. A database named my_db (a copy of the demonstration's), prepared by a
# new start of tolvex-dbprep, which names it.
mkdir "$root/sequence/my_db"
cp "$fasta" "$root/sequence/my_db/"
sed -i "/^yeast\t/{p;s|^yeast\t../sequence/yeast/|my_db\t../sequence/my_db/|}" "$root/config/tolvex.dat"
grep -q '^my_db	' "$root/config/tolvex.dat" || fail "no my_db line in $root/config/tolvex.dat"
stop_dbprep
start_dbprep "$root"
warning="tolvex-dbprep: database my_db: the search program's command line reads every _ of a value as a blank \
and drops every \\, so DB my_db cannot name it there; search it with a request on standard input (docs/running-searches.md, \
\"Run your own search\"), or give it a name without _ or \\"
grep -qxF "$warning" "$root/logs/dbprep.out" || fail "tolvex-dbprep does not name my_db: $(cat "$root/logs/dbprep.out")"
if grep -q 'database yeast:' "$root/logs/dbprep.out"; then fail "tolvex-dbprep names yeast"; fi

how='on the command line every _ of a value stands for a blank and every \ is dropped. To search a name that holds _, send the request on standard input as a multipart/form-data body, which keeps every value as it is (docs/running-searches.md, "Run your own search", shows one) [M00535]'
# Every field that names something: a name typed with '_' whose reading
# names nothing is refused saying why and how to send it (the typed name
# of a list joined by commas quoted alone).
printf 'Title:Fungi\nInclude: 4751\n*\n' > "$root/config/taxonomy"
while IFS=';' read -r field typed quoted named; do
  search "$field" "$typed" FILE "$work/three.mgf"
  text="$field $quoted was read as \"${quoted//_/ }\", which names no $named: $how"
  [ "$status" -eq $((535 % 256)) ] && [ "$(sed -n 1p "$work/out")" = 'FATAL_ERROR: M00535' ] &&
    grep -qxF "$text" "$work/out" || fail "$field $typed (exit code $status): $(cat "$work/out")"
done <<'EOF'
DB;my_db;my_db;database that can be searched
CLE;Asp-N_ambic;Asp-N_ambic;enzyme of the enzymes file
CLE;Formic_acid;Formic_acid;enzyme of the enzymes file
IT_MODS;BEMAD_ST (S);BEMAD_ST (S);modification of the unimod file
MODS;Carbamidomethyl_(C),BEMAD_C (C);BEMAD_C (C);modification of the unimod file
IT_MODS;Oxidation (M),_BEMAD_C (C);_BEMAD_C (C);modification of the unimod file
QUANTITATION;SILAC_K+6;SILAC_K+6;method of the quantitation file
TAXONOMY;Fungi_and_yeasts;Fungi_and_yeasts;taxonomy of the taxonomy file
ACCESSION;sp|P0CX44|RL1A_YEAST;sp|P0CX44|RL1A_YEAST;accession of an entry of database yeast
INSTRUMENT;ESI_TRAP;ESI_TRAP;instrument of the fragmentation rules file
EOF
# A name typed without '_' that names nothing keeps its own refusal.
while IFS=';' read -r field typed message; do
  search "$field" "$typed" FILE "$work/three.mgf"
  [ "$(sed -n 1p "$work/out")" = "FATAL_ERROR: $message" ] || fail "$field $typed: $(cat "$work/out")"
done <<'EOF'
DB;my-db;M00027
IT_MODS;BEMAD ST (S);M00135
INSTRUMENT;ESI TRAP;M00413
EOF

# 3. The same search on standard input, built as the example of
# docs/running-searches.md builds it.
b=TolvexRequestBoundary
part() { printf -- '--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' "$b" "$1" "$2"; }
{
  part SEARCH MIS; part DB my_db; part CLE Asp-N_ambic; part TOL 3; part TOLU Da
  part ITOL 0.5; part ITOLU Da; part CHARGE 2+; part FORMAT "Tolvex generic"; part INSTRUMENT ESI-TRAP
  printf -- '--%s\r\nContent-Disposition: form-data; name="FILE"; filename="%s"\r\n\r\n' "$b" "$work/a\b.mgf"
  cat "$work/a\b.mgf"
  printf '\r\n--%s--\r\n' "$b"
} > "$work/request"
(cd "$root/cgi" && CONTENT_TYPE="multipart/form-data; boundary=$b" CONTENT_LENGTH=$(stat -c %s "$work/request") \
  ./nph-tolvex1 1 -commandline < "$work/request") > "$work/out" 2>&1 ||
  fail "exit code $? from the request on standard input: $(cat "$work/out")"
results=$(results_of "$work/out")
for expected in DB=my_db CLE=Asp-N_ambic "FILE=$work/a\b.mgf"; do
  [ "$(parameter "$results" "${expected%%=*}")" = "${expected#*=}" ] ||
    fail "the request on standard input records $(parameter "$results" "${expected%%=*}") for $expected"
done
[ "$(searched_title "$results")" = "$(title_of 3)" ] || fail "the request on standard input searched $(searched_title "$results")"

# 4. Modifications chosen one by one, as a form's multiple selection posts
# them (a MODS or IT_MODS part each) and as MODS and IT_MODS typed again on
# the command line: every chosen name is searched, also one that is part of
# a name chosen before; a name chosen twice is searched once; a name the
# field has no room for (1023 characters) is refused, naming it.
plain=()
for ((i = 0; i < ${#demo[@]}; i += 2)); do
  case "${demo[i]}" in MODS | IT_MODS) ;; *) plain+=("${demo[i]}" "${demo[i + 1]}") ;; esac
done
# Runs the demonstration search without its modifications, with the
# FIELD=NAME parts given, typed on the command line (typed) or posted on
# standard input (posted); output in $work/out, exit code in $status.
mods_search() {
  local how=$1 words=() word i
  shift
  for word in "$@"; do words+=("${word%%=*}" "${word#*=}"); done
  status=0
  if [ "$how" = typed ]; then
    (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${plain[@]}" "${words[@]}" FILE "$work/three.mgf") \
      > "$work/out" 2>&1 || status=$?
    return
  fi
  {
    for ((i = 0; i < ${#plain[@]}; i += 2)); do part "${plain[i]}" "${plain[i + 1]}"; done
    for ((i = 0; i < ${#words[@]}; i += 2)); do part "${words[i]}" "${words[i + 1]}"; done
    printf -- '--%s\r\nContent-Disposition: form-data; name="FILE"; filename="%s"\r\n\r\n' "$b" "$work/three.mgf"
    cat "$work/three.mgf"
    printf '\r\n--%s--\r\n' "$b"
  } > "$work/request"
  (cd "$root/cgi" && CONTENT_TYPE="multipart/form-data; boundary=$b" CONTENT_LENGTH=$(stat -c %s "$work/request") \
    ./nph-tolvex1 1 -commandline < "$work/request") > "$work/out" 2>&1 || status=$?
}
while IFS=';' read -r mods it_mods deltas parts; do
  IFS='|' read -r -a list <<< "$parts"
  for how in typed posted; do
    mods_search "$how" "${list[@]}"
    [ "$status" -eq 0 ] || fail "$how $parts: exit code $status: $(head -c 600 "$work/out")"
    results=$(results_of "$work/out")
    searched=$(sed -n 's/^delta[0-9]*=[^,]*,//p' "$results" | sort | paste -sd '|')
    [ "$(parameter "$results" MODS)" = "$mods" ] && [ "$(parameter "$results" IT_MODS)" = "$it_mods" ] &&
      [ "$searched" = "$deltas" ] ||
      fail "$how $parts: MODS=$(parameter "$results" MODS) IT_MODS=$(parameter "$results" IT_MODS) deltas $searched"
  done
done <<'EOF'
;Label:13C(6)15N(2)+GG (K),GG (K);GG (K)|Label:13C(6)15N(2)+GG (K);IT_MODS=Label:13C(6)15N(2)+GG (K)|IT_MODS=GG (K)
;GG (K),Label:13C(6)15N(2)+GG (K);GG (K)|Label:13C(6)15N(2)+GG (K);IT_MODS=GG (K)|IT_MODS=Label:13C(6)15N(2)+GG (K)
;CarbamidomethylDTT (C),DTT (C);CarbamidomethylDTT (C)|DTT (C);IT_MODS=CarbamidomethylDTT (C)|IT_MODS=DTT (C)
Carbamidomethyl (C);Oxidation (M);Oxidation (M);MODS=Carbamidomethyl (C)|IT_MODS=Oxidation (M)|MODS=Carbamidomethyl (C)|IT_MODS=Oxidation (M)
EOF
# Two fixed modifications of one site are refused, naming both, rather
# than one of them searched.
long="Long $(printf 'x%.0s' {1..1019})"
for how in typed posted; do
  mods_search "$how" "MODS=Label:13C(6)15N(2)+GG (K)" "MODS=GG (K)"
  [ "$(sed -n 1p "$work/out")" = 'FATAL_ERROR: M00479' ] &&
    grep -qF "Specificities conflict between modifications 'Label:13C(6)15N(2)+GG (K)' and 'GG (K)'" "$work/out" ||
    fail "$how MODS Label:13C(6)15N(2)+GG (K) and GG (K): $(head -c 600 "$work/out")"
  mods_search "$how" "IT_MODS=Oxidation (M)" "IT_MODS=$long"
  [ "$status" -eq $((545 % 256)) ] && [ "$(sed -n 1p "$work/out")" = 'FATAL_ERROR: M00545' ] &&
    grep -qF "The IT_MODS field cannot hold the modification '$long' as well: the names it lists, joined by commas, take at most 1023 characters" "$work/out" ||
    fail "$how IT_MODS of 1024 characters: exit code $status: $(head -c 600 "$work/out")"
done
echo "PASSED"
