#!/usr/bin/env bash
# A search of the reviewed yeast proteome spread over a master and three
# loopback nodes, each node searching its part of the entries, writes the
# single computer's results file (its run time, date and time apart). Its
# two sequence queries have more matches of one score than they list (an
# error-tolerant tag whose matches all score 35.80, a seq() qualifier whose
# matches all score 0), and listed peptides in entries of several nodes:
# each listed match names every protein, whichever node met it, also when
# that node's own tenth place held a peptide of an earlier entry that ties
# with it.
#
#   cluster_shared_peptides_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
fasta="$shared/yeast/yeast-proteome.fasta"
[ -f "$fasta" ] || { echo "SKIPPED: the shared test data is absent ($shared/yeast)"; exit 77; }
# shellcheck source=../../../scripts/installation.sh
. "$source_dir/scripts/installation.sh"
# shellcheck source=../../../scripts/loopback_cluster.sh
. "$source_dir/scripts/loopback_cluster.sh"
export ASAN_OPTIONS=detect_leaks=0

fail() { echo "FAILED: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_cluster_peptides_XXXXXX")
cleanup() {
  stop_loopback_cluster
  rm -rf "$work"
}
trap cleanup EXIT

lay_out_loopback_cluster "$work" "$build" "$fasta" 300 2> "$work/layout.err" ||
  fail "the loopback cluster could not be laid out: $(cat "$work/layout.err")"

printf '%s\n' '992.5178 FROM(497.2662,2+) etag(332.20,IE,574.32)' '600.3408 seq(*-AG)' > "$work/queries.txt"
mapfile -t fields < <(demo_field_pairs | sed '/^SEARCH$/{n;s/.*/SQ/}')
# The results file of the search on the installation DEST, less the
# header's lines of times.
search() {
  local dest=$1 output results
  output="$dest/search.out"
  (cd "$dest/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$work/queries.txt") > "$output" ||
    fail "exit code $? from the search on $(basename "$dest"): $(cat "$output")"
  [ "$(sed -n 1p "$output")" = SUCCESS ] || fail "the search on $(basename "$dest") did not succeed: $(cat "$output")"
  results=$(cd "$dest/cgi" && realpath "$(sed -n 2p "$output")")
  ! grep -q 'has failed' "$results" || fail "the master gave a node up: $(grep 'has failed' "$results")"
  grep -v -E '^(exec_time|date|time)=' "$results"
}
search "$work/single" > "$work/single.dat"
search "$work/master" > "$work/master.dat"
grep -q ',DAGTIAGLNVLR,.*"sp|P22202|HSP74_YEAST".*"sp|P16474|BIP_YEAST"' "$work/single.dat" ||
  fail "the single search does not list DAGTIAGLNVLR in its first and its last protein"
diff "$work/single.dat" "$work/master.dat" > "$work/diff" ||
  fail "the cluster search wrote another results file: $(head -20 "$work/diff")"
echo "PASSED"
