#!/usr/bin/env bash
# tolvex-dbprep in an installation with the 56-protein yeast database,
# started as "Run your own search" in docs/running-searches.md says (from cgi/, in the
# background), as its user meets it:
#  0. started from the installation's top folder, it names where it looked
#     for the configuration and to run it from cgi/; a configuration path
#     typed with \ is refused, as it would read another file;
#  1. a second one started the same way, or in a second installation whose
#     control file is a symbolic link to the first's, is refused and names
#     the running one's process id, which still serves searches; --running
#     names it too; tolvex-results on its results file cut in half says
#     first that the file is incomplete and what it lacks;
#  2. an accession rule that matches no title (">sp|\([^|]*\)|" on the SGD
#     titles) is named on the program's output with how many titles it
#     matched; the search's matches then name their proteins by an empty
#     accession, which tolvex-results flags;
#  3. a database whose FASTA file is missing is named with the system's
#     error text;
#  4. started with the control file's folder missing, with a data/ folder
#     that the user may not open, write or search, or a configuration the
#     user may not read, it names the file and the system's reason, and
#     says where the file was sought and to run it from cgi/ only when the
#     folder is missing;
#  5. a second database on the demonstration's FASTA file, and one on a
#     file whose name differs from it only in the extension, are left out,
#     naming yeast and the file, and yeast is searched under its own rule;
#  and between the two starts a search ends with message 327, which names
#  tolvex-dbprep.
#
#   dbprep_installation_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
second=
cleanup_test() {
  if [ -n "$second" ]; then
    kill "$second" 2>/dev/null || true
    wait "$second" 2>/dev/null || true
  fi
}
# shellcheck source=../nph_tolvex/end_to_end/installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation dbprep "$shared/yeast/small-yeast.fasta"

# Starts tolvex-dbprep in the installation DEST as the first was started
# and expects it refused: it ends with exit code 1 (or, were it admitted,
# says "ready"), naming the first one's process id and the control file
# CONTROL as DEST's configuration names it; --running in DEST names the
# first one too.
expect_refused_beside_first() {
  local dest=$1 control=$2
  local log="$dest/logs/second.out"
  (cd "$dest/cgi" && exec "${ending_with_shell[@]}" ../bin/tolvex-dbprep -c ../config/tolvex.dat) > "$log" 2>&1 &
  second=$!
  until ! kill -0 "$second" 2>/dev/null || grep -q '^ready$' "$log"; do sleep 0.2; done
  grep -q '^ready$' "$log" && fail "a second tolvex-dbprep ($dest) got ready beside the first (process $dbprep_pid)"
  local status=0
  wait "$second" || status=$?
  second=
  [ "$status" -eq 1 ] || fail "the second tolvex-dbprep ($dest) ended with exit code $status: $(cat "$log")"
  local expected="tolvex-dbprep: the tolvex-dbprep of process $dbprep_pid already serves the control file $control"
  grep -qF "$expected" "$log" || fail "the second tolvex-dbprep ($dest) does not name the first (process $dbprep_pid): $(cat "$log")"
  local running
  running=$(cd "$dest/cgi" && ../bin/tolvex-dbprep -c ../config/tolvex.dat --running) || fail "--running in $dest names no program"
  [ "$running" = "$dbprep_pid" ] || fail "--running in $dest names process $running, not $dbprep_pid"
}

# 0. Started from the installation's top folder, without -c or with the
# path docs/running-searches.md gives, it names where it looked and to run it from cgi/.
here=$(cd "$root" && pwd -P)
for options in "" "-c ../config/tolvex.dat"; do
  status=0
  # shellcheck disable=SC2086
  (cd "$root" && exec bin/tolvex-dbprep $options) > "$work/top.out" 2>&1 || status=$?
  [ "$status" -eq 1 ] && [ "$(cat "$work/top.out")" = "tolvex-dbprep: cannot find the configuration ../config/tolvex.dat \
($(dirname "$here")/config/tolvex.dat, which is ../config/tolvex.dat from the working directory $here; run the program \
from the cgi folder of the installation)" ] ||
    fail "tolvex-dbprep started from the top folder ($options; exit code $status) says: $(cat "$work/top.out")"
done

# A path typed with \ names another file than the configuration reader would
# read (config/tolvex.dat): refused, saying why.
status=0
(cd "$root" && exec timeout 60 bin/tolvex-dbprep -c 'config\tolvex.dat') > "$work/top.out" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -qF 'tolvex-dbprep: -c: the path config\tolvex.dat holds \, which this program reads as / between folders' \
  "$work/top.out" || fail "tolvex-dbprep -c 'config\\tolvex.dat' (exit code $status) says: $(cat "$work/top.out")"

# 1. A second program, started as the first was; then one of a second
# installation whose control file is a symbolic link to this one's.
expect_refused_beside_first "$root" ../data/tolvex.control
other="$work/other"
lay_out_installation "$other" "$build" "$fasta"
sed -i 's|^MaxConcurrentSearches\t.*|&\nTolvexControlFile\t../data/ctl-link|' "$other/config/tolvex.dat"
ln -s "$root/data/tolvex.control" "$other/data/ctl-link"
expect_refused_beside_first "$other" ../data/ctl-link
# The first serves on; its matches name their proteins.
results=$(demo_search)
"$build/tools/tolvex-results" "$results" > "$work/named" || fail "tolvex-results found problems in $results"
grep -q ' queries have a match' "$work/named" || fail "no matches: $(head "$work/named")"
if grep -q 'without an accession' "$work/named"; then fail "matches without an accession with the demo's rule"; fi
# The same file cut in half: its report says first that it is incomplete and
# what it lacks, before any count.
head -c $(($(stat -c %s "$results") / 2)) "$results" > "$work/cut.dat"
status=0
"$build/tools/tolvex-results" "$work/cut.dat" > "$work/cut" 2> /dev/null || status=$?
[ "$status" -eq 1 ] || fail "tolvex-results on a file cut in half: exit code $status"
queries=$(grep -c '^Content-Type: application/x-Tolvex; name="query[0-9]*"$' "$work/cut.dat")
[ "$queries" -lt 166 ] || fail "the file cut in half holds all 166 queries"
[ "$(head -1 "$work/cut")" = "Warning: $work/cut.dat is cut short; the report covers only what it holds:" ] ||
  fail "the report of a file cut in half does not begin so: $(head -3 "$work/cut")"
[ "$(sed -n '2,/^$/p' "$work/cut" | grep -cE "^  (no closing boundary|no index section|queries $((queries + 1)) to 166 of the 166 searched have no section in it|it ends in section [a-z0-9_]* \\(from line [0-9]*\\), which may be cut short)$")" -eq 4 ] ||
  fail "the report of a file cut in half does not say first what it lacks: $(sed '/^$/q' "$work/cut")"

# Stopped, it leaves searches ending at once with message 327, which names
# the program to start.
stop_dbprep
mapfile -t demo < <(demo_field_pairs)
status=0
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${demo[@]}" FILE "$mgf") > "$work/stopped" 2>&1 || status=$?
[ "$status" -eq $((327 % 256)) ] && [ "$(sed -n 1p "$work/stopped")" = 'FATAL_ERROR: M00327' ] &&
  grep -qxF 'The database daemon tolvex-dbprep is not running, please start it. (Sub Cluster 0) [M00327]' "$work/stopped" ||
  fail "a search without tolvex-dbprep (exit code $status): $(cat "$work/stopped")"

# 4. Refusals name the system's reason and the file, and say where the
# file was sought only when its folder is not there. Run with -c from the
# top folder, the control file's folder ../data is missing there.
(cd "$root" && exec bin/tolvex-dbprep -c config/tolvex.dat) > "$work/top.out" 2>&1 || true
(cd "$root" && exec bin/tolvex-dbprep -c config/tolvex.dat --running) >> "$work/top.out" 2>&1 || true
sought="($(dirname "$here")/data/tolvex.control, which is ../data/tolvex.control from the working directory $here; \
run the program from the cgi folder of the installation)"
[ "$(cat "$work/top.out")" = "tolvex-dbprep: cannot claim the control file ../data/tolvex.control: cannot open its \
folder ../data: No such file or directory $sought
tolvex-dbprep: cannot tell whether a tolvex-dbprep serves the control file ../data/tolvex.control: cannot open its \
folder ../data: No such file or directory $sought" ] ||
  fail "tolvex-dbprep -c config/tolvex.dat from the top folder says: $(cat "$work/top.out")"
# An installation whose data/ or configuration the user may not use, as
# after a "sudo scripts/demo.sh": as root, whom permission bits do not
# refuse, the programs run as the account nobody.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 0755 "$work"
fi
if [ "$(id -u)" -eq 0 ] && ! "${as_user[@]}" true 2> /dev/null; then
  echo "SKIPPED (part 4): setpriv cannot run a program as the account nobody, and root is refused nothing"
else
  control=../data/tolvex.control
  claiming="tolvex-dbprep: cannot claim the control file $control:"
  looking="tolvex-dbprep: cannot tell whether a tolvex-dbprep serves the control file $control:"
  denied="Permission denied"
  unreadable="tolvex-dbprep: ../config/tolvex.dat: Failed to open file ../config/tolvex.dat for r. OS returned \
the following error: $denied"
  # PLACE|MODE|the refusal of a start|that of --running (none: it says
  # that no tolvex-dbprep runs, exit code 3).
  while IFS='|' read -r place mode claim running; do
    before=$(stat -c %a "$root/$place")
    chmod "$mode" "$root/$place"
    for option in "" --running; do
      status=0
      # shellcheck disable=SC2086
      (cd "$root/cgi" && exec "${as_user[@]}" ../bin/tolvex-dbprep -c ../config/tolvex.dat $option) \
        > "$work/denied.out" 2>&1 || status=$?
      expected=$claim
      [ -z "$option" ] || expected=$running
      if [ -n "$expected" ]; then
        [ "$status" -eq 1 ] && [ "$(cat "$work/denied.out")" = "$expected" ] ||
          fail "tolvex-dbprep $option with $place of mode $mode (exit code $status) says: $(cat "$work/denied.out")"
      else
        [ "$status" -eq 3 ] && [ ! -s "$work/denied.out" ] ||
          fail "tolvex-dbprep $option with $place of mode $mode (exit code $status): $(cat "$work/denied.out")"
      fi
    done
    chmod "$before" "$root/$place"
  done <<EOF
data|0700|$claiming cannot open its folder ../data: $denied|$looking cannot open its folder ../data: $denied
data|0775|$claiming cannot create $control.lock: $denied|
data|0774|$claiming cannot create $control.lock: $denied|$looking cannot examine $control.lock: $denied
config/tolvex.dat|0600|$unreadable|$unreadable
EOF
fi

# 2 and 3. The demonstration's database with an accession rule for UniProt
# titles, and a database whose FASTA file does not exist; 5. a second
# database on the demonstration's FASTA file with another accession rule,
# and one on a copy of its first 20 entries whose name differs only in the
# extension: each would write over yeast's prepared files and decide what a
# search of yeast reads, and is left out, naming yeast and the file.
awk '/^>/ { n++ } n <= 20' "$root/sequence/yeast/small-yeast.fasta" > "$root/sequence/yeast/small-yeast.fa"
sed -i -e 's/^RULE_2\t.*/RULE_2\t">sp|\\([^|]*\\)|"/' \
  -e '/^yeast\t/a human\t../sequence/human/human.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t2\t3\t0' \
  -e '/^yeast\t/a genes\t../sequence/yeast/small-yeast.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t3\t3\t0' \
  -e '/^yeast\t/a first20\t../sequence/yeast/small-yeast.fa\tAA\t1234\t1\t1\t1\t2\t0\t0\t2\t3\t0' \
  "$root/config/tolvex.dat"
start_dbprep "$root"
out="$root/logs/dbprep.out"
owned="is left out: its prepared file ../sequence/yeast/small-yeast.i00 is database yeast's, prepared from \
../sequence/yeast/small-yeast.fasta; "
again=" (the Databases section of ../config/tolvex.dat) and start tolvex-dbprep again"
grep -qxF "tolvex-dbprep: database genes $owned""both databases are on that file, and its prepared files serve one \
database, under one set of rules: give genes a copy of the file under a name of its own$again" "$out" ||
  fail "the second database on yeast's FASTA file is not named as left out: $(cat "$out")"
grep -qxF "tolvex-dbprep: database first20 $owned""the prepared files are named after the database's file without its \
extension, and ../sequence/yeast/small-yeast.fa differs from it only there: give one of the two files another \
name$again" "$out" || fail "the database on small-yeast.fa is not named as left out: $(cat "$out")"
grep -qF 'tolvex-dbprep: database yeast: its accession rule 2 ">sp|\([^|]*\)|" matched 0 of the 56 titles of ../sequence/yeast/small-yeast.fasta (the first it missed: ">' "$out" ||
  fail "the rule that matches no title is not named: $(cat "$out")"
grep -qxF 'tolvex-dbprep: database human is left out: cannot open ../sequence/human/human.fasta: No such file or directory' "$out" ||
  fail "the missing FASTA file is not named with the system's error text: $(cat "$out")"

results=$(demo_search)
grep -q '^""=' "$results" || fail "the proteins section holds no protein without an accession"
"$build/tools/tolvex-results" "$results" > "$work/unnamed" || fail "tolvex-results found problems in $results"
matched=$(sed -n 's/^\([0-9]*\) of 166 queries have a match.*/\1/p' "$work/unnamed")
[ -n "$matched" ] && [ "$matched" -gt 0 ] || fail "no matches: $(head "$work/unnamed")"
grep -q "^Warning: $matched best matches name a protein without an accession, shown as (no accession)" "$work/unnamed" ||
  fail "tolvex-results does not flag the $matched matches without an accession: $(head "$work/unnamed")"
[ "$(grep -c '  (no accession)$' "$work/unnamed")" -eq "$matched" ] ||
  fail "not every match shows its protein without an accession: $(cat "$work/unnamed")"
echo "PASSED"
