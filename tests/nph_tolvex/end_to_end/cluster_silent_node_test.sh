#!/usr/bin/env bash
# A node that never answers the master's connection (switched off, or behind
# a firewall that drops what is sent to it), on a master and three loopback
# nodes of the 56-protein yeast database with an IPCTimeout of 4 s: a
# fourth node in the master's node list is a loopback address whose listener
# takes no more connections (its accept queue full, so the kernel drops the
# master's SYNs, as a switched-off computer's network does). It costs the
# search and the master's tolvex-dbprep about one IPCTimeout for each
# connection the master opens to it, not one for each of ten attempts:
#  - the search names it (515), the three nodes search the database, the
#    results list the one computer's matches, and it ends within a few
#    IPCTimeouts of the search without it (ten attempts would cost ten);
#  - the master's tolvex-dbprep is ready within a few IPCTimeouts of its
#    start without it (ten attempts for each of its two connections would
#    cost twenty).
# The bounds are generous, as the machine may be busy: each allows several
# times what one IPCTimeout a connection costs and stays far below what ten
# attempts cost.
#
#   cluster_silent_node_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
# shellcheck source=cluster_test_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_test_start.sh" tolvex_cluster_silent_node "$@"

timeout=4
silent_pid=
stop_extras() {
  [ -z "$silent_pid" ] || { kill "$silent_pid" 2>/dev/null || true; wait "$silent_pid" 2>/dev/null || true; }
}


lay_out_loopback_cluster "$work" "$build" "$fasta" "$timeout" 2> "$work/layout.err" ||
  fail "the loopback cluster could not be laid out: $(cat "$work/layout.err")"
search "$work/single" "$work/single.out" || fail "the single search failed: $(cat "$work/single.out")"
single=$(results_of "$work/single" "$work/single.out")
list "$single" > "$work/single.list"
grep -q 'have a match' "$work/single.list" || fail "the single search listed nothing"

# The master's tolvex-dbprep and its search with the three nodes.
start=$SECONDS
prepare_cluster_anew master || fail "the master's database could not be prepared anew"
ready=$((SECONDS - start))
start=$SECONDS
search "$work/master" "$work/three.out" || fail "the search on three nodes failed: $(cat "$work/three.out" "$work/three.out.err")"
searched=$((SECONDS - start))
results_of "$work/master" "$work/three.out" > /dev/null

# A listener with a backlog of 0 whose queue is filled: connections are
# opened to it until one is not answered within a second. It prints its
# port once it is silent and lives until stopped, for 15 minutes at most.
python3 - > "$work/silent.port" <<'EOS' &
import socket, sys, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(0)
held = []
for _ in range(16):
    client = socket.socket()
    client.settimeout(1)
    try:
        client.connect(listener.getsockname())
    except OSError:
        client.close()
        print(listener.getsockname()[1], flush=True)
        break
    held.append(client)
else:
    sys.exit("the listener's queue never filled")
time.sleep(900)
EOS
silent_pid=$!
for _ in $(seq 300); do [ -s "$work/silent.port" ] && break; sleep 0.1; done
silent_port=$(cat "$work/silent.port")
[ -n "$silent_port" ] || fail "the silent listener did not start"
printf 'Node 127.0.0.1:%s,node4,1,Linux,%s,%s,0,4,4,1\n' "$silent_port" "$work/node4" "$work/node4" \
  >> "$work/master/config/nodelist.txt"

# The master's tolvex-dbprep with the silent node: two connections to it
# (is it there; its part of the database), one IPCTimeout each.
start=$SECONDS
prepare_cluster_anew master || fail "the master's database could not be prepared with a silent node"
silent_ready=$((SECONDS - start))
[ "$silent_ready" -lt $((ready + 8 * timeout)) ] ||
  fail "tolvex-dbprep was ready after $silent_ready s with a silent node, $ready s without it"

# The search with the silent node: one connection to it, one IPCTimeout.
start=$SECONDS
search "$work/master" "$work/silent.out" || fail "the search with a silent node failed: $(cat "$work/silent.out" "$work/silent.out.err")"
silent_searched=$((SECONDS - start))
file=$(results_of "$work/master" "$work/silent.out")
[ "$silent_searched" -lt $((searched + 5 * timeout)) ] ||
  fail "the search took $silent_searched s with a silent node, $searched s without it"
grep -q "Cluster node on port $silent_port at address 127.0.0.1" "$file" "$work/silent.out" "$work/silent.out.err" ||
  fail "the silent node is not named: $(grep '^Warn' "$file")"
[ "$(grep '^sequences=' "$file")" = "$(grep '^sequences=' "$single")" ] ||
  fail "the nodes searched $(grep '^sequences=' "$file"), not $(grep '^sequences=' "$single")"
list "$file" | grep -v -e '^Warnings of the search:$' -e "^  Cluster node on port $silent_port " > "$work/silent.list"
diff "$work/single.list" "$work/silent.list" > "$work/diff" ||
  fail "other matches than one computer's: $(head -20 "$work/diff")"
echo "PASSED (ready in $ready s, $silent_ready s with the silent node; searched in $searched s, $silent_searched s)"
