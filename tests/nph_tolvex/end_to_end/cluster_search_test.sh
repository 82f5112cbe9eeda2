#!/usr/bin/env bash
# A search spread over a cluster on this computer: a master installation and
# three node installations of the 56-protein yeast database, each node with
# the node service stand-in on an ephemeral loopback port, all sharing one
# cluster secret; the master's tolvex-dbprep tells each node its part. Every
# node's configuration differs from the master's in each option that changes
# results; the nodes search with the master's values.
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
#  5a. Node 2's database cut to its first 30 entries, node 3's of 56
#     entries with other residues: both refuse their parts (516, naming how
#     their databases differ) and node 1 searches every entry; with node
#     1's cut too, no node searches anything and the search fails (343).
#  5b. Nodes 2 and 3 with the master's database again, their tolvex-dbprep
#     restarted (each node's own part is then the whole database): the
#     master divides the database, and the results file is one computer's.
#  5c. A sequence query that reaches the work bound on a node: the master's
#     results file names it, as one computer's does.
#  5. A node whose service does not answer at the start: the other nodes
#     search its part too, and the results file has every match and entry
#     of one computer's and a warning naming the node (515); when no node
#     answers, the search fails (343).
#  6. A node whose worker is killed (SIGKILL) mid-search: the other nodes
#     search its part, the results file names the node and its entries
#     (509) and lists the one computer's matches of every entry, and the
#     node service removes the job folder the worker could not.
#  7. A worker that a kill ends on its node removes the job's folder with
#     the query file the master uploaded; a node without its modifications
#     document refuses its part, named, and the others search it; a
#     worker ended by SIGTERM while its threads walk its part (a search
#     without enzyme) never hands in its part as whole: the master gives its
#     part to the other nodes (509).
#  8. A kill of the master's search is passed to every node: each node
#     service receives KILLJOB and ends the job's worker.
#  9. A database of three entries on the three nodes: a node whose part is
#     empty is not named as silent, and the results file is one computer's.
# Before all, a build without the node service is refused before anything
# is laid out; the lay-out itself says nothing on standard error and leaves
# no error in a node's log (its readiness probes connect and close). A node
# the master gives up in a search that should succeed (message 509, for instance after a reply that took longer than the IPC
# time-out) fails the test by its name.
#
#   cluster_search_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
# shellcheck source=cluster_test_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_test_start.sh" tolvex_cluster "$@"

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

# A build without the node service: refused before any installation.
mkdir -p "$work/partial_build/nph_tolvex" "$work/partial_build/tools"
ln -s "$(realpath "$build/nph_tolvex/nph-tolvex1")" "$work/partial_build/nph_tolvex/"
ln -s "$(realpath "$build/tools/tolvex-dbprep")" "$work/partial_build/tools/"
lay_out_loopback_cluster "$work/partial" "$work/partial_build" "$fasta" 10 2> "$work/partial.err" &&
  fail "a cluster was laid out without the node service"
grep -q 'tools/vx-tolvexnode is not built (cmake --build .* --target vx-tolvexnode)' "$work/partial.err" ||
  fail "the missing node service was not named: $(cat "$work/partial.err")"
[ ! -e "$work/partial" ] || fail "a cluster without the node service was laid out in part"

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
# The nodes' own values of the options that change results, none the
# master's.
node_options='MinPepLenInSearch\t9\nMaxPepNumVarMods\t0\nStoreModPermutations\t0\nMinPeakIteration\t3
PrecursorCutOut\t-50,50\nMaxQueries\t100\nMaxSequenceLen\t100000\nCentroidWidth\t2\nMaxEtVarMods\t1
MinVarModDelta\t-20\nMaxVarModDelta\t100\nMaxVarMods\t1\nErrTolMaxAccessions\t1
ICATQuantitationMethod\tSILAC K+6 R+6'
for n in 1 2 3; do
  awk -v options="$node_options" '/^Options$/ { inside = 1 } /^end$/ && inside { print options; inside = 0 } { print }' \
    "$work/node$n/config/tolvex.dat" > "$work/node$n/tolvex.dat.new"
  mv "$work/node$n/tolvex.dat.new" "$work/node$n/config/tolvex.dat"
done

# 1. The same matches as on one computer.
search "$work/single" "$work/single.out" || fail "the single search failed: $(cat "$work/single.out")"
search "$work/master" "$work/master.out" || fail "the cluster search failed: $(cat "$work/master.out")"
single=$(results_of "$work/single" "$work/single.out")
clustered=$(cluster_results_of "$work/master" "$work/master.out")
for n in 1 2 3; do
  grep -q '^worker ' "$work/node$n/node.log" || fail "node $n started no worker"
done
list "$single" > "$work/single.list"
list "$clustered" > "$work/cluster.list"
grep -q 'have a match' "$work/single.list" || fail "the single search listed nothing: $(head "$work/single.list")"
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
timeless() { grep -v -E '^(exec_time|date|time)=' "$1"; }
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

# 5a. Node 2's database cut to its first 30 entries, node 3's with every
#     alanine of the master's a glycine (as many entries, as long): nodes
#     that answer but cannot search their parts. With node 1's database
#     cut too, no node searches anything and the search fails (343).
node_fasta="sequence/yeast/$(basename "$fasta")"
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
single_demo=$(results_of "$work/single" "$work/single.out")
# The results file $1 counts every entry searched and lists the one
# computer's matches, once the warnings that match $2 are set aside; $3 names
# the search.
same_as_single() {
  [ "$(grep '^sequences=' "$1")" = "$(grep '^sequences=' "$single_demo")" ] ||
    fail "$3: the nodes searched $(grep '^sequences=' "$1"), not $(grep '^sequences=' "$single_demo")"
  list "$1" | grep -v -e '^Warnings of the search:$' -e "$2" > "$work/nodes.list"
  diff "$work/single.list" "$work/nodes.list" > "$work/diff" || fail "$3 found other matches: $(head -20 "$work/diff")"
}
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
cp "$fasta" "$work/node1/$node_fasta"
prepare_cluster_anew node1 || fail "node 1's database could not be prepared anew"

# 5b. Nodes 2 and 3 prepare the master's database anew: each node's own
#     part is then the whole database, but the master divides it.
for n in 2 3; do
  cp "$fasta" "$work/node$n/$node_fasta"
  prepare_cluster_anew "node$n" || fail "node $n's database could not be prepared anew"
done
search "$work/master" "$work/restarted.out" || fail "the search after the nodes' restart failed"
restarted=$(cluster_results_of "$work/master" "$work/restarted.out")
diff <(timeless "$single_demo") <(timeless "$restarted") > "$work/diff" ||
  fail "nodes whose own parts overlap wrote another results file: $(head -20 "$work/diff")"

# 5b'. Node 2's statistics file a link to nothing: node 2 says that it
#      cannot read it (a file that is there and cannot be read is not one
#      that is absent), and the others search its part.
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

# 5c. The sequence query of bounded_query_test.sh, which reaches the work
#     bound in its entries, over the same three proteins: the nodes name it
#     to the master, whose results file names it as one computer's does.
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

# 5. Node 2's service is stopped: nodes 1 and 3 search every entry.
stop_node() { kill "${cluster_node_pid[$1]}"; wait "${cluster_node_pid[$1]}" 2>/dev/null || true; }
stop_node 2
search "$work/master" "$work/silent.out" || fail "the search without node 2 failed: $(cat "$work/silent.out")"
silent=$(results_of "$work/master" "$work/silent.out")
grep -q "^Warn[0-9]*=Cluster node on port ${cluster_ports[2]} at address 127.0.0.1 did not answer at the start of the search" \
  "$silent" || fail "the results file does not name the node that did not answer: $(grep '^Warn' "$silent")"
grep -q 'were not searched' "$silent" && fail "entries were left out: $(grep 'were not searched' "$silent")"
same_as_single "$silent" '^  Cluster node on port .* did not answer at the start' "the search without node 2"
# No node answers: the search fails with message 343.
stop_node 1
stop_node 3
code=0
search "$work/master" "$work/none.out" || code=$?
[ "$code" -ne 0 ] && [ "$(sed -n 1p "$work/none.out")" = 'FATAL_ERROR: M00343' ] ||
  fail "a search that no node answered ended with $code: $(cat "$work/none.out")"
for n in 1 2 3; do serve_cluster_node "$n" "$work/node$n/cgi/nph-tolvex1" || fail "node $n could not be restarted"; done

# 6. Node 2's worker is killed while the master waits for it.
kill "${cluster_node_pid[2]}"
wait "${cluster_node_pid[2]}" 2>/dev/null || true
write_dying_worker "$work/dying_worker" 2
cp "$work/dying_worker" "$work/node2/cgi/dying_worker"
serve_cluster_node 2 "$work/node2/cgi/dying_worker" || fail "node 2 could not be restarted"
search "$work/master" "$work/failed.out" || fail "the search with a failed node did not end normally: $(cat "$work/failed.out")"
failed=$(results_of "$work/master" "$work/failed.out")
grep -q "^Warn[0-9]*=Cluster node on port ${cluster_ports[2]} at address 127.0.0.1 has failed - database entries [0-9]* to [0-9]* were given to the other nodes\$" \
  "$failed" || fail "the results file does not name the failed node and its entries: $(grep '^Warn' "$failed")"
same_as_single "$failed" '^  Cluster node on port .* has failed - database entries' "the search with node 2's worker killed"
for _ in $(seq 100); do
  [ -n "$(job_folders_left 2)" ] || break
  sleep 0.1
done
[ -z "$(job_folders_left 2)" ] || fail "the worker killed with SIGKILL left its job folder: $(job_folders_left 2)"

# 7. Node 1's worker is killed (SIGTERM, as its service passes on KILLJOB)
#    while its threads walk its part of a search without enzyme: its folder
#    and query file go, and the master gives node 1 up (509). The worker's
#    search threads and the thread of its job control start with the walk:
#    the signal comes once they run.
kill "${cluster_node_pid[1]}"
wait "${cluster_node_pid[1]}" 2>/dev/null || true
cat > "$work/node1/cgi/killed_worker" <<EOS
#!/usr/bin/env bash
# The worker stops itself once it has opened its query file (hold_at_open.c),
# before its walk. The walk of a small part may take only milliseconds: the
# threads are watched from then on without starting a program for each look,
# and the signal is sent the moment they are seen, so that neither the walk
# nor the whole search can begin and end between two looks.
ASAN_OPTIONS="\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0" LD_PRELOAD="$build/tests/nph_tolvex/libhold_at_open.so" \
  TOLVEX_HOLD_AT_OPEN=.que.0 "$work/node1/cgi/nph-tolvex1" "\$@" &
worker=\$!
python3 - "\$worker" "$work/killed_worker.threads" <<'EOP'
import os, signal, sys, time
worker, record = int(sys.argv[1]), sys.argv[2]
def stat():
    try:
        with open(f"/proc/{worker}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return []
def threads():
    try:
        return len(os.listdir(f"/proc/{worker}/task"))
    except OSError:
        return 0
deadline = time.monotonic() + 60
while stat()[:1] not in (["T"], [], ["Z"]) and time.monotonic() < deadline:
    time.sleep(0.01)
before = after = threads()
os.kill(worker, signal.SIGCONT)
while after < before + 2 and after > 0 and time.monotonic() < deadline:
    time.sleep(0.0005)
    after = threads()
with open(record, "w") as f:
    f.write(f"{before} {after}\n")
try:
    os.kill(worker, signal.SIGTERM)
except ProcessLookupError:
    pass
EOP
code=0
wait \$worker || code=\$?
echo \$code > "$work/killed_worker.code"
EOS
chmod +x "$work/node1/cgi/killed_worker"
serve_cluster_node 1 "$work/node1/cgi/killed_worker" || fail "node 1 could not be restarted"
enzyme=None search "$work/master" "$work/killed_node.out" || fail "the search with a killed node failed: $(cat "$work/killed_node.out")"
killed=$(results_of "$work/master" "$work/killed_node.out")
read -r before after < "$work/killed_worker.threads"
[ "$after" -ge $((before + 2)) ] || fail "node 1's worker had not begun its walk when the signal came: $before threads, then $after"
grep -q "Cluster node on port ${cluster_ports[1]} at address 127.0.0.1 has failed - database entries" "$killed" ||
  fail "node 1's worker, ended by SIGTERM while it searched, handed in its part: $(grep '^sequences=' "$killed")"
for _ in $(seq 100); do
  [ -s "$work/killed_worker.code" ] && break
  sleep 0.1
done
[ "$(cat "$work/killed_worker.code" 2>/dev/null)" = 255 ] ||
  fail "node 1's worker did not end as a kill does: $(cat "$work/killed_worker.code" 2>/dev/null)"
[ -z "$(job_folders_left 1)" ] || fail "the killed worker left its job folder: $(job_folders_left 1)"
# Node 3 without its modifications document refuses its part at the upload
# (516, naming the file), before its worker would search without it; nodes 1
# and 2 search with their own workers again, and take node 3's part.
for n in 1 2; do
  kill "${cluster_node_pid[$n]}"
  wait "${cluster_node_pid[$n]}" 2>/dev/null || true
  serve_cluster_node "$n" "$work/node$n/cgi/nph-tolvex1" || fail "node $n could not be restarted"
done
mv "$work/node3/config/unimod.xml" "$work/node3/config/unimod.xml.away"
search "$work/master" "$work/ended_node.out" || fail "the search with a node ended by an error failed: $(cat "$work/ended_node.out")"
ended=$(results_of "$work/master" "$work/ended_node.out")
grep -q "Cluster node on port ${cluster_ports[3]} at address 127.0.0.1 cannot search database entries [0-9]* to [0-9]*: its ../config/unimod.xml differs from the master's" "$ended" ||
  fail "node 3 searched without its modifications document: $(grep '^Warn' "$ended")"
grep -E "Cluster node on port (${cluster_ports[1]}|${cluster_ports[2]}) at address 127.0.0.1 has failed" "$ended" &&
  fail "nodes 1 or 2 did not search their parts: $(grep '^Warn' "$ended")"
[ -z "$(job_folders_left 3)" ] || fail "the worker that refused its part left its job folder: $(job_folders_left 3)"
mv "$work/node3/config/unimod.xml.away" "$work/node3/config/unimod.xml"

# 8. A kill of the master's search reaches every node.
cat > "$work/slow_worker" <<'EOS'
#!/usr/bin/env bash
exec -a "$0" sleep 30
EOS
chmod +x "$work/slow_worker"
for n in 1 2 3; do
  kill "${cluster_node_pid[$n]}"
  wait "${cluster_node_pid[$n]}" 2>/dev/null || true
  cp "$work/slow_worker" "$work/node$n/cgi/slow_worker"
  serve_cluster_node "$n" "$work/node$n/cgi/slow_worker" || fail "node $n could not be restarted"
done
started=$(cat "$work"/node*/node.log | grep -c '^worker ')
mapfile -t fields < <(demo_field_pairs)
(cd "$work/master/cgi" && exec ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$mgf") > "$work/killed.out" 2>&1 &
master=$!
waited=0
until [ "$(cat "$work"/node*/node.log | grep -c '^worker ')" -ge $((started + 3)) ]; do
  [ "$waited" -lt 300 ] || fail "the nodes did not start their workers"
  sleep 0.1
  waited=$((waited + 1))
done
kill -TERM "$master"
code=0
wait "$master" || code=$?
[ "$code" -eq 255 ] || fail "the killed search ended with $code"
for n in 1 2 3; do
  grep -q '^KILLJOB$' "$work/node$n/node.log" || fail "node $n was not told of the kill"
done
for _ in 1 2 3 4 5; do
  pgrep -f "^$work/node[123]/cgi/slow_worker" > /dev/null || break
  sleep 1
done
pgrep -af "^$work/node[123]/cgi/slow_worker" && fail "a node's worker outlived the kill"

# 9. A database of three entries: the master's tolvex-dbprep gives at least
#    one node an empty part, which its node service answers with.
for n in 1 2 3; do
  kill "${cluster_node_pid[$n]}"
  wait "${cluster_node_pid[$n]}" 2>/dev/null || true
  serve_cluster_node "$n" "$work/node$n/cgi/nph-tolvex1" || fail "node $n could not be restarted"
done
for name in node1 node2 node3 single master; do
  awk '/^>/ { n++ } n <= 3' "$fasta" > "$work/$name/$node_fasta"
  prepare_cluster_anew "$name" || fail "the database of $name could not be prepared anew"
done
search "$work/single" "$work/single_small.out" || fail "the single search of three entries failed"
search "$work/master" "$work/master_small.out" || fail "the cluster search of three entries failed"
single=$(results_of "$work/single" "$work/single_small.out")
clustered=$(cluster_results_of "$work/master" "$work/master_small.out")
grep -q 'did not answer' "$clustered" && fail "a node with an empty part was named as silent: $(grep '^Warn' "$clustered")"
diff <(timeless "$single") <(timeless "$clustered") > "$work/diff" ||
  fail "the cluster search of three entries wrote another results file: $(head -20 "$work/diff")"
echo "PASSED"
