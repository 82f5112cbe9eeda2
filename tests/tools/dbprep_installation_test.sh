#!/usr/bin/env bash
# tolvex-dbprep in an installation with the 56-protein yeast database,
# started as the README's "Run your own search" says (from cgi/, in the
# background), as its user meets it:
#  1. a second one started the same way is refused and names the running
#     one's process id, which still serves searches; --running names it too;
#  2. an accession rule that matches no title (">sp|\([^|]*\)|" on the SGD
#     titles) is named on the program's output with how many titles it
#     matched; the search's matches then name their proteins by an empty
#     accession, which tolvex-results flags;
#  3. a database whose FASTA file is missing is named with the system's
#     error text.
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

# 1. A second program, started as the first was: it ends (or, were it
# admitted, says "ready").
log="$root/logs/second.out"
(cd "$root/cgi" && exec "${ending_with_shell[@]}" ../bin/tolvex-dbprep -c ../config/tolvex.dat) > "$log" 2>&1 &
second=$!
until ! kill -0 "$second" 2>/dev/null || grep -q '^ready$' "$log"; do sleep 0.2; done
grep -q '^ready$' "$log" && fail "a second tolvex-dbprep got ready beside the first (process $dbprep_pid)"
status=0
wait "$second" || status=$?
second=
[ "$status" -eq 1 ] || fail "the second tolvex-dbprep ended with exit code $status: $(cat "$log")"
expected="tolvex-dbprep: the tolvex-dbprep of process $dbprep_pid already serves the control file ../data/tolvex.control"
grep -qF "$expected" "$log" || fail "the second tolvex-dbprep does not name the first (process $dbprep_pid): $(cat "$log")"
running=$(cd "$root/cgi" && ../bin/tolvex-dbprep -c ../config/tolvex.dat --running) || fail "--running names no program"
[ "$running" = "$dbprep_pid" ] || fail "--running names process $running, not $dbprep_pid"
# The first serves on; its matches name their proteins.
results=$(demo_search)
"$build/tools/tolvex-results" "$results" > "$work/named" || fail "tolvex-results found problems in $results"
grep -q ' queries have a match' "$work/named" || fail "no matches: $(head "$work/named")"
if grep -q 'without an accession' "$work/named"; then fail "matches without an accession with the demo's rule"; fi

# 2 and 3. The demonstration's database with an accession rule for UniProt
# titles, and a database whose FASTA file does not exist.
stop_dbprep
sed -i -e 's/^RULE_2\t.*/RULE_2\t">sp|\\([^|]*\\)|"/' \
  -e '/^yeast\t/a human\t../sequence/human/human.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t2\t3\t0' "$root/config/tolvex.dat"
start_dbprep "$root"
out="$root/logs/dbprep.out"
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
