#!/usr/bin/env bash
# A search over a cluster on this computer (cluster_search_start.sh) whose
# nodes' databases are not the master's, or whose walk is bounded:
#  1. Node 2's database cut to its first 30 entries, node 3's of 56
#     entries with other residues: both refuse their parts (516, naming how
#     their databases differ) and node 1 searches every entry; with node
#     1's cut too, no node searches anything and the search fails (343,
#     its job entry marked failed and written to the job log),
#     each node's reason named before.
#  2. Nodes 2 and 3 with the master's database again, their tolvex-dbprep
#     restarted (each node's own part is then the whole database): the
#     master divides the database, and the results file is one computer's.
#  3. Node 2's statistics file cannot be read: node 2 refuses its part,
#     naming the file, and the others search it.
#  4. A sequence query that reaches the work bound on a node: the master's
#     results file names it, as one computer's does.
#
#   cluster_node_databases_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
# shellcheck source=cluster_search_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_search_start.sh" tolvex_cluster_databases "$@"

open_search_cluster

# 1. Node 2's database cut to its first 30 entries, node 3's with every
#    alanine of the master's a glycine (as many entries, as long): nodes
#    that answer but cannot search their parts. With node 1's database
#    cut too, no node searches anything and the search fails (343).
awk '/^>/ { n++ } n <= 30' "$fasta" > "$work/node2/$node_fasta"
sed '/^>/!y/A/G/' "$fasta" > "$work/node3/$node_fasta"
for n in 2 3; do prepare_cluster_anew "node$n" || fail "node $n's database could not be prepared anew"; done
search "$work/master" "$work/other_db.out" || fail "the search with other databases failed: $(cat "$work/other_db.out")"
other=$(results_of "$work/master" "$work/other_db.out")
refused() {
  grep -q "^Warn[0-9]*=Cluster node on port ${cluster_ports[$1]} at address 127.0.0.1 cannot search database entries [0-9]* to [0-9]*: $2\$" "$other" ||
    fail "the results file does not name node $1's database ($2): $(grep '^Warn' "$other")"
}
refused 2 'database yeast holds 30 entries, not 56'
refused 3 'database yeast has other residue frequencies'
same_as_single "$other" '^  Cluster node on port .* cannot search database entries' \
  "the search without the nodes of other databases"
# Node 1's database cut too: no node can search its part, nothing is
# searched, and the search fails (343) instead of succeeding with nothing.
awk '/^>/ { n++ } n <= 40' "$fasta" > "$work/node1/$node_fasta"
prepare_cluster_anew node1 || fail "node 1's database could not be prepared anew"
code=0
search "$work/master" "$work/all_refused.out" || code=$?
[ "$code" -ne 0 ] && [ "$(sed -n 1p "$work/all_refused.out")" = 'FATAL_ERROR: M00343' ] ||
  fail "a search that every node refused ended with $code: $(cat "$work/all_refused.out")"
job_marked_failed all_refused
# The message before 343 names each node's reason.
causes="No cluster node searched its part of the database: node 127.0.0.1:${cluster_ports[1]}: database yeast holds"
causes+=" 40 entries, not 56; node 127.0.0.1:${cluster_ports[2]}: database yeast holds 30 entries, not 56; node"
causes+=" 127.0.0.1:${cluster_ports[3]}: database yeast has other residue frequencies"
grep -q -F "$causes" "$work/master/logs/errorlog.txt" ||
  fail "the end of a search that every node refused does not name why: $(grep -e M00544 -e M00343 \
    "$work/master/logs/errorlog.txt")"
cp "$fasta" "$work/node1/$node_fasta"
prepare_cluster_anew node1 || fail "node 1's database could not be prepared anew"

# 2. Nodes 2 and 3 prepare the master's database anew: each node's own
#    part is then the whole database, but the master divides it.
for n in 2 3; do
  cp "$fasta" "$work/node$n/$node_fasta"
  prepare_cluster_anew "node$n" || fail "node $n's database could not be prepared anew"
done
search "$work/master" "$work/restarted.out" || fail "the search after the nodes' restart failed"
restarted=$(cluster_results_of "$work/master" "$work/restarted.out")
diff <(timeless "$single_demo") <(timeless "$restarted") > "$work/diff" ||
  fail "nodes whose own parts overlap wrote another results file: $(head -20 "$work/diff")"

# 3. Node 2's statistics file a link to nothing: node 2 says that it
#    cannot read it (a file that is there and cannot be read is not one
#    that is absent), and the others search its part.
stats=$(find "$work/node2/sequence/yeast" -name '*.stats' -newer "$work/node2/$node_fasta" | head -1)
[ -n "$stats" ] || fail "node 2 has no statistics file: $(ls -R "$work/node2/sequence/yeast")"
mv "$stats" "$work/stats.kept"
ln -s "$work/nowhere" "$stats"
search "$work/master" "$work/no_stats.out" || fail "the search with node 2's statistics unreadable failed"
other=$(results_of "$work/master" "$work/no_stats.out")
refused 2 "its statistics file ../sequence/yeast/$(basename "$stats") cannot be read"
same_as_single "$other" '^  Cluster node on port .* cannot search database entries' \
  "the search without node 2's statistics"
rm "$stats"
mv "$work/stats.kept" "$stats"

# 4. The sequence query of bounded_query_test.sh, which reaches the work
#    bound in its entries, over the same three proteins: the nodes name it
#    to the master, whose results file names it as one computer's does.
python3 - "$work/wide_query.txt" <<'EOS'
import random, sys
random.seed(48)
ions = sorted(round(random.uniform(150, 2400), 2) for _ in range(200))
with open(sys.argv[1], "w") as f:
    f.write("2500.3 FROM(1251.16,2+) TITLE(wide) IONS(" +
            ",".join(f"{m}:{random.randint(1, 100)}" for m in ions) + ")\n")
EOS
wide_search() {
  (cd "$1/cgi" && ./nph-tolvex1 1 -commandline SEARCH SQ DB yeast CLE None PFA 0 TOL 25 TOLU % CHARGE 2+ ITOL 0.5 \
    ITOLU Da MASS Monoisotopic FORMAT "Tolvex generic" INSTRUMENT ESI-TRAP IT_MODS "Oxidation (M)" \
    IT_MODS "Phospho (ST)" IT_MODS "Deamidated (NQ)" ACCESSION YBR115C ACCESSION YDR093W ACCESSION YLR371W \
    FILE "$work/wide_query.txt") > "$2"
}
wide_search "$work/master" "$work/master_wide.out" || fail "the cluster bounded search failed"
clustered=$(cluster_results_of "$work/master" "$work/master_wide.out")
[ "$(grep -c '^Warn' "$clustered")" = 1 ] && grep -q '^Warn0=Query 1 was not searched in full: ' "$clustered" ||
  fail "the cluster bounded search does not name query 1 alone: $(grep '^Warn' "$clustered")"
echo "PASSED"
