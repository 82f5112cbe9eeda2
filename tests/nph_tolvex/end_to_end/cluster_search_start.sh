# The opening of the cluster search tests, sourced as
#   . cluster_search_start.sh WORK_PREFIX BUILD_DIR SOURCE_DIR SHARED_DATA
# after cluster_test_start.sh's opening (the same arguments). It defines
# the functions below; open_search_cluster then lays out a master and three
# node installations of the 56-protein yeast database (cluster_test_start.sh),
# checks that the lay-out said nothing on standard error and left no error in
# a node's log (its readiness probes connect and close), sets every node's
# configuration apart from the master's in each option that changes results
# (the nodes search with the master's values), and runs the one computer's
# demonstration search: its results file is $single_demo, its list
# $work/single.list. A node the master gives up in a search that should
# succeed (message 509, for instance after a reply that took longer than the
# IPC time-out) fails the test by its name.
# shellcheck source=cluster_test_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_test_start.sh" "$@"

# The demonstration search with further fields; peaks (default the
# demonstration spectra) and enzyme (default Trypsin) may be set for it.
search() {
  local dest=$1 output=$2
  shift 2
  mapfile -t fields < <(demo_field_pairs | sed "s/^Trypsin\$/${enzyme:-Trypsin}/")
  (cd "$dest/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" "$@" FILE "${peaks:-$mgf}") > "$output"
}
results_of() {
  [ "$(sed -n 1p "$2")" = SUCCESS ] || fail "the search did not succeed: $(cat "$2")"
  (cd "$1/cgi" && realpath "$(sed -n 2p "$2")")
}
# The results file of a cluster search in which no node was given up.
cluster_results_of() {
  local file n given_up=
  file=$(results_of "$@")
  for n in 1 2 3; do
    if grep -q "Cluster node on port ${cluster_ports[$n]} at address 127.0.0.1 has failed" "$file"; then
      given_up+=" node $n (port ${cluster_ports[$n]})"
    fi
  done
  [ -z "$given_up" ] || fail "the master gave up$given_up: $(grep 'has failed' "$file")"
  echo "$file"
}
# The job folders on nodes N... (a worker makes one beneath its ../tmp).
job_folders_left() { local n; for n in "$@"; do compgen -G "$work/node$n/tmp/job*" || true; done; }
list() { "$build/tools/tolvex-results" --by-title "$1" | tail -n +2; }
timeless() { grep -v -E '^(exec_time|date|time)=' "$1"; }
# The database's FASTA file in an installation.
node_fasta="sequence/yeast/$(basename "$fasta")"
# The results file $1 counts every entry searched and lists the one
# computer's matches, once the warnings that match $2 are set aside; $3 names
# the search.
same_as_single() {
  [ "$(grep '^sequences=' "$1")" = "$(grep '^sequences=' "$single_demo")" ] ||
    fail "$3: the nodes searched $(grep '^sequences=' "$1"), not $(grep '^sequences=' "$single_demo")"
  list "$1" | grep -v -e '^Warnings of the search:$' -e "$2" > "$work/nodes.list"
  diff "$work/single.list" "$work/nodes.list" > "$work/diff" || fail "$3 found other matches: $(head -20 "$work/diff")"
}

# The nodes' own values of the options that change results, none the
# master's.
node_options='MinPepLenInSearch\t9\nMaxPepNumVarMods\t0\nStoreModPermutations\t0\nMinPeakIteration\t3
PrecursorCutOut\t-50,50\nMaxQueries\t100\nMaxSequenceLen\t100000\nCentroidWidth\t2\nMaxEtVarMods\t1
MinVarModDelta\t-20\nMaxVarModDelta\t100\nMaxVarMods\t1\nErrTolMaxAccessions\t1
ICATQuantitationMethod\tSILAC K+6 R+6'

open_search_cluster() {
  local n
  # The IPC time-out leaves a node time to set up its search (the modification
  # documents, the block) before it answers the first poll, also on a loaded
  # computer with the sanitized build.
  lay_out_loopback_cluster "$work" "$build" "$fasta" 300 2> "$work/layout.err" ||
    fail "the loopback cluster could not be laid out: $(cat "$work/layout.err")"
  [ ! -s "$work/layout.err" ] || fail "the lay-out complained: $(cat "$work/layout.err")"
  for n in 1 2 3; do
    [ ! -s "$work/node$n/logs/errorlog.txt" ] ||
      fail "the lay-out left errors in node $n's log: $(cat "$work/node$n/logs/errorlog.txt")"
  done
  for n in 1 2 3; do
    awk -v options="$node_options" '/^Options$/ { inside = 1 } /^end$/ && inside { print options; inside = 0 } { print }' \
      "$work/node$n/config/tolvex.dat" > "$work/node$n/tolvex.dat.new"
    mv "$work/node$n/tolvex.dat.new" "$work/node$n/config/tolvex.dat"
  done
  search "$work/single" "$work/single.out" || fail "the single search failed: $(cat "$work/single.out")"
  single_demo=$(results_of "$work/single" "$work/single.out")
  list "$single_demo" > "$work/single.list"
  grep -q 'have a match' "$work/single.list" || fail "the single search listed nothing: $(head "$work/single.list")"
}
