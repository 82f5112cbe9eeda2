#!/usr/bin/env bash
# A search spread over a cluster on this computer: a master installation and
# three node installations of the 56-protein yeast database, each node with
# the node service stand-in on an ephemeral loopback port, all sharing one
# cluster secret; the master's tolvex-dbprep tells each node its part. Every
# node's configuration differs from the master's in each option that changes
# results; the nodes search with the master's values (cluster_search_start.sh).
#  1. The demonstration search on the master gives the same matches and
#     scores as on one computer.
#  2. An error-tolerant search, whose second pass the nodes search too,
#     writes the single computer's results file.
#  3. A sequence query search with tags and error-tolerant tags: the
#     master's results file has the same tag match and shift range lines as
#     one computer's.
#  4. A fingerprint whose intensities form groups, searched by nodes whose
#     own configuration switches intensity groups off: the nodes search
#     with the master's switches, and the results file is one computer's.
#  5. A search of sub-cluster -1 runs on the first sub-cluster with nodes
#     and no running search, with one computer's matches.
# Before all, a build without the node service is refused before anything
# is laid out. What nodes of other databases do is tested by
# cluster_node_databases_test.sh, nodes that fail by
# cluster_node_failures_test.sh, each on a cluster of its own so that the
# three run side by side.
#
#   cluster_search_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
# shellcheck source=cluster_search_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_search_start.sh" tolvex_cluster "$@"

# A build without the node service: refused before any installation.
mkdir -p "$work/partial_build/nph_tolvex" "$work/partial_build/tools"
ln -s "$(realpath "$build/nph_tolvex/nph-tolvex1")" "$work/partial_build/nph_tolvex/"
ln -s "$(realpath "$build/tools/tolvex-dbprep")" "$work/partial_build/tools/"
lay_out_loopback_cluster "$work/partial" "$work/partial_build" "$fasta" 10 2> "$work/partial.err" &&
  fail "a cluster was laid out without the node service"
grep -q 'tools/vx-tolvexnode is not built (cmake --build .* --target vx-tolvexnode)' "$work/partial.err" ||
  fail "the missing node service was not named: $(cat "$work/partial.err")"
[ ! -e "$work/partial" ] || fail "a cluster without the node service was laid out in part"

open_search_cluster

# 1. The same matches as on one computer.
search "$work/master" "$work/master.out" || fail "the cluster search failed: $(cat "$work/master.out")"
clustered=$(cluster_results_of "$work/master" "$work/master.out")
for n in 1 2 3; do
  grep -q '^worker ' "$work/node$n/node.log" || fail "node $n started no worker"
done
list "$clustered" > "$work/cluster.list"
diff "$work/single.list" "$work/cluster.list" > "$work/diff" ||
  fail "the cluster search found other matches: $(head -20 "$work/diff")"
grep -q 'were not searched' "$clustered" && fail "a healthy cluster search says entries were not searched"

# 2. An error-tolerant search: the nodes search the second pass too, only
# the entries the master sends them, and the results file is the single
# computer's line for line (its run time, date and time apart): the same
# matches, candidate counts, thresholds and expectation values.
workers() { grep -c '^worker ' "$work/node$1/node.log"; }
declare -a before
for n in 1 2 3; do before[$n]=$(workers "$n"); done
search "$work/single" "$work/single_et.out" ERRORTOLERANT 1 || fail "the single error-tolerant search failed"
search "$work/master" "$work/master_et.out" ERRORTOLERANT 1 || fail "the cluster error-tolerant search failed"
for n in 1 2 3; do
  [ "$(workers "$n")" -eq $((before[n] + 2)) ] || fail "node $n did not search both passes"
done
single=$(results_of "$work/single" "$work/single_et.out")
clustered=$(cluster_results_of "$work/master" "$work/master_et.out")
grep -q '_et_mods=' "$single" || fail "the single error-tolerant search kept no second-pass match"
diff <(timeless "$single") <(timeless "$clustered") > "$work/diff" ||
  fail "the cluster error-tolerant search wrote another results file: $(head -20 "$work/diff")"

# 3. Tag and error-tolerant tag queries (those of tag_search_test.sh): the
#    nodes' tag match records reach the master's results file.
tag_queries="$source_dir/tests/nph_tolvex/end_to_end/tag_queries.txt"
tag_search() {
  (cd "$1/cgi" && ./nph-tolvex1 1 -commandline SEARCH SQ DB yeast CLE Trypsin PFA 1 TOL 3 TOLU Da ITOL 0.5 \
    ITOLU Da CHARGE 2+ MASS Monoisotopic FORMAT "Tolvex generic" INSTRUMENT ESI-TRAP FILE "$tag_queries") > "$2"
}
tag_lines() { grep -E '^(q[0-9]+_p[0-9]+|h[0-9]+_q[0-9]+)_(tag|drange)=' "$1" || true; }
tag_search "$work/single" "$work/single_tags.out" || fail "the single tag search failed: $(cat "$work/single_tags.out")"
tag_search "$work/master" "$work/master_tags.out" || fail "the cluster tag search failed: $(cat "$work/master_tags.out")"
single=$(results_of "$work/single" "$work/single_tags.out")
clustered=$(cluster_results_of "$work/master" "$work/master_tags.out")
tag_lines "$single" > "$work/single.tags"
tag_lines "$clustered" > "$work/cluster.tags"
for kind in '^q1_p1_tag=1:5:7:6$' '^q2_p1_tag=1:6:8:3$' '^q4_p1_drange=1,11$' '^q5_p1_drange=1,12$'; do
  grep -q "$kind" "$work/single.tags" || fail "the single tag search has no line $kind: $(cat "$work/single.tags")"
done
diff "$work/single.tags" "$work/cluster.tags" > "$work/diff" ||
  fail "the cluster tag search has other tag lines: $(head -20 "$work/diff")"
diff <(timeless "$single") <(timeless "$clustered") > "$work/diff" ||
  fail "the cluster tag search wrote another results file: $(head -20 "$work/diff")"

[ -z "$(job_folders_left 1 2 3)" ] || fail "finished searches left job folders on the nodes: $(job_folders_left 1 2 3)"

# 4. A fingerprint of the [M+H]+ masses of TDH3's first tryptic peptides
#    (6 to 30 residues, computed here from the database's sequence), with
#    intensities that form groups; every node's configuration switches
#    intensity groups off.
tryptic_fingerprint YGR192C > "$work/fingerprint.txt"
fingerprint() {
  (cd "$1/cgi" && ./nph-tolvex1 1 -commandline SEARCH PMF DB yeast CLE Trypsin PFA 1 TOL 0.1 TOLU Da \
    MASS Monoisotopic CHARGE 1+ FORMAT "Tolvex generic" REPORT AUTO FILE "$work/fingerprint.txt") > "$2"
}
for n in 1 2 3; do
  cp "$work/node$n/config/tolvex.dat" "$work/node$n/tolvex.dat.kept"
  awk '/^end$/ && options { print "IteratePMFIntensities\t0" } /^Options$/ { options = 1 } { print }' \
    "$work/node$n/tolvex.dat.kept" > "$work/node$n/config/tolvex.dat"
done
fingerprint "$work/single" "$work/single_pmf.out" || fail "the single fingerprint failed: $(cat "$work/single_pmf.out")"
fingerprint "$work/master" "$work/master_pmf.out" || fail "the cluster fingerprint failed: $(cat "$work/master_pmf.out")"
for n in 1 2 3; do cp "$work/node$n/tolvex.dat.kept" "$work/node$n/config/tolvex.dat"; done
single=$(results_of "$work/single" "$work/single_pmf.out")
clustered=$(cluster_results_of "$work/master" "$work/master_pmf.out")
grep -q '^pmf_num_queries_used=' "$single" || fail "the fingerprint's intensities formed no groups"
diff <(timeless "$single") <(timeless "$clustered") > "$work/diff" ||
  fail "nodes with intensity groups off wrote another fingerprint: $(head -20 "$work/diff")"

# 5. A search of sub-cluster -1 takes the first sub-cluster with nodes and
#    no running search, the nodes' sub-cluster 0: every node searches its
#    part, and the matches are one computer's.
for n in 1 2 3; do before[$n]=$(workers "$n"); done
search "$work/master" "$work/first_free.out" SUBCLUSTER -1 ||
  fail "the search of sub-cluster -1 failed: $(cat "$work/first_free.out")"
clustered=$(cluster_results_of "$work/master" "$work/first_free.out")
for n in 1 2 3; do
  [ "$(workers "$n")" -eq $((before[n] + 1)) ] || fail "node $n did not search its part of sub-cluster -1's search"
done
list "$clustered" > "$work/first_free.list"
diff "$work/single.list" "$work/first_free.list" > "$work/diff" ||
  fail "the search of sub-cluster -1 found other matches: $(head -20 "$work/diff")"
echo "PASSED"
