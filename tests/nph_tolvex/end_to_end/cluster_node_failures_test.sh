#!/usr/bin/env bash
# A search over a cluster on this computer (cluster_search_start.sh) whose
# nodes fail:
#  1. A node whose service does not answer at the start: the other nodes
#     search its part too, and the results file has every match and entry
#     of one computer's and a warning naming the node (515); when no node
#     answers, the search fails (343), saying so before.
#  2. A node whose worker is killed (SIGKILL) mid-search: the other nodes
#     search its part, the results file names the node and its entries
#     (509) and lists the one computer's matches of every entry, and the
#     node service removes the job folder the worker could not.
#  3. A worker that a kill ends on its node removes the job's folder with
#     the query file the master uploaded; a node without its modifications
#     document is sent the search's with the job and searches its part with
#     it, its own copy still absent; a
#     worker ended by SIGTERM while its threads walk its part (a search
#     without enzyme) never hands in its part as whole: the master gives its
#     part to the other nodes (509).
#  4. A kill of the master's search is passed to every node: each node
#     service receives KILLJOB and ends the job's worker.
#  5. A database of three entries on the three nodes: a node whose part is
#     empty is not named as silent, and the results file is one computer's.
#
#   cluster_node_failures_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
# shellcheck source=cluster_search_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_search_start.sh" tolvex_cluster_failures "$@"

open_search_cluster

# 1. Node 2's service is stopped: nodes 1 and 3 search every entry.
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
grep -q "No cluster node searched its part of the database: none of the 3 nodes answered" \
  "$work/master/logs/errorlog.txt" || fail "the end of a search that no node answered does not say why"
for n in 1 2 3; do serve_cluster_node "$n" "$work/node$n/cgi/nph-tolvex1" || fail "node $n could not be restarted"; done

# 2. Node 2's worker is killed while the master waits for it.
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

# 3. Node 1's worker is killed (SIGTERM, as its service passes on KILLJOB)
#    while its threads walk its part of a search without enzyme: its folder
#    and query file go, and the master gives node 1 up (509). The worker's
#    search threads and the thread of its job control start with the walk:
#    the signal comes once they run.
kill "${cluster_node_pid[1]}"
wait "${cluster_node_pid[1]}" 2>/dev/null || true
cat > "$work/node1/cgi/killed_worker" <<EOS
#!/usr/bin/env bash
# The worker stops itself once it has opened its query file (hold_at_open.c),
# before its walk, and again once it has started two threads after that: the
# walk of a small part may take only milliseconds, so the signal comes while
# the worker is held with its walk's threads there, never after a look that a
# busy machine let come late.
ASAN_OPTIONS="\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0" LD_PRELOAD="$build/tests/nph_tolvex/libhold_at_open.so" \
  TOLVEX_HOLD_AT_OPEN=.que.0 TOLVEX_HOLD_AT_THREAD=2 "$work/node1/cgi/nph-tolvex1" "\$@" &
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
def held(deadline):
    while stat()[:1] not in (["T"], [], ["Z"]) and time.monotonic() < deadline:
        time.sleep(0.01)
deadline = time.monotonic() + 60
held(deadline)
before = threads()
# A continued process is no longer stopped once kill returns: the next stop
# seen is the one after its second new thread.
os.kill(worker, signal.SIGCONT)
held(deadline)
after = threads()
with open(record, "w") as f:
    f.write(f"{before} {after}\n")
try:
    os.kill(worker, signal.SIGTERM)
    os.kill(worker, signal.SIGCONT)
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
# Node 3 without its modifications document asks for the search's at the
# upload and searches its part with it (its worker never searches without
# one); nodes 1 and 2 search with their own workers again.
for n in 1 2; do
  kill "${cluster_node_pid[$n]}"
  wait "${cluster_node_pid[$n]}" 2>/dev/null || true
  serve_cluster_node "$n" "$work/node$n/cgi/nph-tolvex1" || fail "node $n could not be restarted"
done
mv "$work/node3/config/unimod.xml" "$work/node3/config/unimod.xml.away"
search "$work/master" "$work/ended_node.out" || fail "the search with a node ended by an error failed: $(cat "$work/ended_node.out")"
ended=$(results_of "$work/master" "$work/ended_node.out")
grep -q '^Warn' "$ended" && fail "a node did not search its part: $(grep '^Warn' "$ended")"
[ ! -e "$work/node3/config/unimod.xml" ] || fail "node 3 was given a modifications document of its own"
[ -z "$(job_folders_left 3)" ] || fail "node 3's worker left its job folder: $(job_folders_left 3)"
mv "$work/node3/config/unimod.xml.away" "$work/node3/config/unimod.xml"

# 4. A kill of the master's search reaches every node.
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

# 5. A database of three entries: the master's tolvex-dbprep gives at least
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
