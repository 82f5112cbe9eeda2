#!/usr/bin/env bash
# Error-tolerant searches of one demonstration spectrum each, over a master
# and three loopback nodes, write the single computer's results file (its
# run time, date and time apart), and no node is blamed:
#  1. a spectrum that matches nothing: the first pass keeps no entry, and
#     the second pass, which every node is sent, searches none;
#  2. a spectrum that matches: the second pass searches the entries of its
#     first-pass match.
#
#   cluster_error_tolerant_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
# shellcheck source=cluster_test_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_test_start.sh" tolvex_cluster_et "$@"

lay_out_loopback_cluster "$work" "$build" "$fasta" 300 2> "$work/layout.err" ||
  fail "the loopback cluster could not be laid out: $(cat "$work/layout.err")"
mapfile -t fields < <(demo_field_pairs)

# The demonstration spectrum of that title, as a peak list of its own.
spectrum() {
  awk -v title="TITLE=$1" '/^BEGIN IONS/ { block = "" } { block = block $0 "\n" }
    /^END IONS/ && index(block, title "\n") { printf "%s", block }' "$mgf"
}
# The error-tolerant search of PEAKS on the installation DEST: its results
# file less the header's lines of times.
search() {
  local dest=$1 peaks=$2 output results
  output="$peaks.$(basename "$dest").out"
  (cd "$dest/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" ERRORTOLERANT 1 FILE "$peaks") > "$output" ||
    fail "exit code $? from the search of $(basename "$peaks") on $(basename "$dest"): $(cat "$output")"
  [ "$(sed -n 1p "$output")" = SUCCESS ] ||
    fail "the search of $(basename "$peaks") on $(basename "$dest") did not succeed: $(cat "$output")"
  results=$(cd "$dest/cgi" && realpath "$(sed -n 2p "$output")")
  ! grep -q 'M005[01][0-9]\]' "$results" || fail "the master blamed a node: $(grep 'M005[01][0-9]\]' "$results")"
  grep -v -E '^(exec_time|date|time)=' "$results"
}
workers() { grep -c '^worker ' "$work/node$1/node.log" || true; }

# demo.12.12 matches no peptide of the database; demo.10.10 matches
# FKNGFQTGSASK, and its second pass more.
declare -a before
for title in demo.12.12 demo.10.10; do
  spectrum "$title" > "$work/$title.mgf"
  [ -s "$work/$title.mgf" ] || fail "the demonstration has no spectrum $title"
  for n in 1 2 3; do before[$n]=$(workers "$n"); done
  search "$work/single" "$work/$title.mgf" > "$work/$title.single"
  search "$work/master" "$work/$title.mgf" > "$work/$title.master"
  for n in 1 2 3; do
    [ "$(workers "$n")" -eq $((before[n] + 2)) ] || fail "$title: node $n was not sent both passes"
  done
  diff "$work/$title.single" "$work/$title.master" > "$work/diff" ||
    fail "$title: the cluster wrote another results file: $(head -20 "$work/diff")"
done
! grep -q '^q1_p1=' "$work/demo.12.12.single" || fail "demo.12.12 matched: $(grep '^q1_p1=' "$work/demo.12.12.single")"
grep -q '^q1_p1=.*,FKNGFQTGSASK,' "$work/demo.10.10.single" && grep -q '_et_mods=' "$work/demo.10.10.single" ||
  fail "demo.10.10 kept no first-pass or no second-pass match"
echo "PASSED"
