#!/usr/bin/env bash
# Names and paths in a request typed on the command line, end to end:
#  1. the peak list's path opens the file it names and is recorded in the
#     results file (FILE=) as it was typed, with '_', a blank or '\' (a
#     character of a name here, never a separator); a path that names
#     nothing is refused saying why, and one that the request cannot carry
#     (a double quote) is refused;
#  2. the command line reads every '_' of a value as a blank: a database
#     (my_db) and the shipped enzymes Asp-N_ambic and Formic_acid are
#     refused with words that say so and how to search such a name, while
#     tolvex-dbprep names the database the command line cannot reach;
#  3. the same search sent on standard input, as the README's example
#     builds it, searches my_db with Asp-N_ambic and records the file name
#     it sends, '\' and all.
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
# as given (yeast and Trypsin by default), and the further NAME VALUE words;
# output in $work/out, exit code in $status.
search() {
  local db=yeast cle=Trypsin fields=() i
  while [ "$1" = DB ] || [ "$1" = CLE ]; do
    if [ "$1" = DB ]; then db=$2; else cle=$2; fi
    shift 2
  done
  for ((i = 0; i < ${#demo[@]}; i += 2)); do
    case "${demo[i]}" in DB | CLE) ;; *) fields+=("${demo[i]}" "${demo[i + 1]}") ;; esac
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
and drops every \\, so DB my_db cannot name it there; search it with a request on standard input (README.md, \
\"Run your own search\"), or give it a name without _ or \\"
grep -qxF "$warning" "$root/logs/dbprep.out" || fail "tolvex-dbprep does not name my_db: $(cat "$root/logs/dbprep.out")"
if grep -q 'database yeast:' "$root/logs/dbprep.out"; then fail "tolvex-dbprep names yeast"; fi

how='on the command line every _ of a value stands for a blank and every \ is dropped. To search a name that holds _, send the request on standard input as a multipart/form-data body, which keeps every value as it is (README.md, "Run your own search", shows one) [M00535]'
while IFS='|' read -r field typed named; do
  search "$field" "$typed" FILE "$work/three.mgf"
  text="$field $typed was read as \"${typed//_/ }\", which names no $named: $how"
  [ "$status" -eq $((535 % 256)) ] && [ "$(sed -n 1p "$work/out")" = 'FATAL_ERROR: M00535' ] &&
    grep -qxF "$text" "$work/out" || fail "$field $typed (exit code $status): $(cat "$work/out")"
done <<'EOF'
DB|my_db|database that can be searched
CLE|Asp-N_ambic|enzyme of the enzymes file
CLE|Formic_acid|enzyme of the enzymes file
EOF
# A name typed without '_' that names nothing keeps its own refusal.
search DB my-db FILE "$work/three.mgf"
[ "$(sed -n 1p "$work/out")" = 'FATAL_ERROR: M00027' ] || fail "DB my-db: $(cat "$work/out")"

# 3. The same search on standard input, built as the README's example
# builds it.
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
echo "PASSED"
