#!/usr/bin/env bash
# Nodes that never answer the master's connection (switched off, or behind
# a firewall that drops what is sent to them), on a master and three
# loopback nodes of the 56-protein yeast database with an IPCTimeout of
# 4 s: six more nodes in the master's node list are loopback addresses
# whose listeners take no more connections (their accept queues full, so
# the kernel drops the master's SYNs, as a switched-off computer's network
# does). The master asks every node at once, so the six together cost the
# search and the master's tolvex-dbprep about one IPCTimeout, not one for
# each node in turn (six, and twelve for tolvex-dbprep's two exchanges),
# nor one for each of ten attempts. The first of them heads the node list
# with 1000 processors: the nodes that answer divide the database among
# themselves all the same.
#  - the master's tolvex-dbprep names each (547: it could not be reached)
#    and tells the three nodes parts that hold the whole database;
#  - the search names each (515, in the order of the node list), the three
#    nodes search the database, the results list the one computer's
#    matches, and it ends within five IPCTimeouts of the search without
#    them;
#  - the master's tolvex-dbprep is ready within five IPCTimeouts of its
#    start without them;
#  - with the three nodes answering 1 s late (a relay), a search on them
#    succeeds with the one computer's matches, and at an IPCTimeout of 2 s
#    the master's tolvex-dbprep is ready within five IPCTimeouts of its
#    start without the delay, every node told its part;
#  - a copy of the enzymes file held on its way to node 1 while the file is
#    edited again and another search sends the edit: node 1 ends with the
#    master's file, not the copy that landed last;
#  - a node whose port takes the connection and never answers, in a search
#    of five blocks: the master connects to it once and names it once, and
#    the results list the one computer's matches.
# The bounds are generous, as the machine may be busy (a search without
# the silent nodes took 6 s and with them 18 s on a loaded machine, where
# 4 s more is the figure of a quiet one): each allows five IPCTimeouts
# beyond the run without them and stays below what asking the nodes in turn
# costs (six IPCTimeouts or more).
#
#   cluster_silent_node_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
# shellcheck source=cluster_test_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_test_start.sh" tolvex_cluster_silent_node "$@"

timeout=4
silent_pid=
late_pids=()
stop_extras() {
  local pid
  for pid in $silent_pid "${late_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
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

# Six listeners with a backlog of 0 whose queues are filled: connections
# are opened to each until one is not answered within a second. It prints
# their ports once all are silent and lives until stopped, for 15 minutes
# at most.
silent_count=6
python3 - "$silent_count" > "$work/silent.ports" <<'EOS' &
import socket, sys, time
listeners, held = [], []
for _ in range(int(sys.argv[1])):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    listeners.append(listener)
    for _ in range(16):
        client = socket.socket()
        client.settimeout(1)
        try:
            client.connect(listener.getsockname())
        except OSError:
            client.close()
            break
        held.append(client)
    else:
        sys.exit("a listener's queue never filled")
print("\n".join(str(listener.getsockname()[1]) for listener in listeners), flush=True)
time.sleep(900)
EOS
silent_pid=$!
cp "$work/master/config/nodelist.txt" "$work/nodelist.three"
for _ in $(seq 600); do [ "$(wc -l < "$work/silent.ports")" = "$silent_count" ] && break; sleep 0.1; done
mapfile -t silent_ports < "$work/silent.ports"
[ "${#silent_ports[@]}" = "$silent_count" ] || fail "the silent listeners did not start"
# The first heads the list (ordinal 0) with 1000 processors.
for n in "${!silent_ports[@]}"; do
  cpus=1 ordinal=$((n + 4))
  [ "$n" != 0 ] || cpus=1000 ordinal=0
  printf 'Node 127.0.0.1:%s,silent%s,%s,Linux,%s,%s,0,%s,4,1\n' "${silent_ports[$n]}" "$n" "$cpus" "$work/silent$n" \
    "$work/silent$n" "$ordinal" >> "$work/master/config/nodelist.txt"
done

# The master's tolvex-dbprep with the silent nodes: asked at once whether
# they are there, and not asked again for their parts.
start=$SECONDS
prepare_cluster_anew master || fail "the master's database could not be prepared with silent nodes"
silent_ready=$((SECONDS - start))
[ "$silent_ready" -lt $((ready + 5 * timeout)) ] ||
  fail "tolvex-dbprep was ready after $silent_ready s with $silent_count silent nodes, $ready s without them"
for n in "${!silent_ports[@]}"; do
  grep -q -F "Cluster node silent$n (127.0.0.1:${silent_ports[$n]}) could not be asked GETFILEDIGEST: it could not be reached within $timeout s" \
    "$work/master/logs/errorlog.txt" ||
    fail "tolvex-dbprep did not name silent node $n: $(tail -n 20 "$work/master/logs/errorlog.txt")"
done
# The three nodes' parts, as each was last told, hold every entry in turn,
# none of them empty.
entries=$(grep -c '^>' "$fasta")
next=0
for n in 1 2 3; do
  read -r first last < <(grep '^part ' "$work/node$n/node.log" | tail -1 | awk '{ print $3, $4 }')
  [ "$first" = "$next" ] && [ "$last" -ge "$first" ] ||
    fail "node $n was told entries $first to $last, not a part from $next: $(grep '^part ' "$work/node$n/node.log")"
  next=$((last + 1))
done
[ "$next" = "$entries" ] || fail "the nodes' parts end at entry $((next - 1)), not $((entries - 1))"

# The search with the silent nodes: asked at once for their parts.
start=$SECONDS
search "$work/master" "$work/silent.out" ||
  fail "the search with silent nodes failed: $(cat "$work/silent.out" "$work/silent.out.err")"
silent_searched=$((SECONDS - start))
file=$(results_of "$work/master" "$work/silent.out")
[ "$silent_searched" -lt $((searched + 5 * timeout)) ] ||
  fail "the search took $silent_searched s with $silent_count silent nodes, $searched s without them"
# Each is named, in the order of the node list.
named=$(grep -o "Cluster node on port [0-9]* at address 127.0.0.1 did not answer" "$file" | grep -o 'port [0-9]*' |
  awk '{ print $2 }')
[ "$named" = "$(printf '%s\n' "${silent_ports[@]}")" ] ||
  fail "the silent nodes are not named in the order of the node list: $(grep '^Warn' "$file")"
[ "$(grep '^sequences=' "$file")" = "$(grep '^sequences=' "$single")" ] ||
  fail "the nodes searched $(grep '^sequences=' "$file"), not $(grep '^sequences=' "$single")"
list "$file" | grep -v -e '^Warnings of the search:$' -e "^  Cluster node on port .* did not answer at the start" \
  > "$work/silent.list"
diff "$work/single.list" "$work/silent.list" > "$work/diff" ||
  fail "other matches than one computer's: $(head -20 "$work/diff")"

# The three nodes answering 1 s late (answer_relay.py late): the master's
# tolvex-dbprep brings every node's copies up to date at once, over one
# connection each with every digest asked together, so it is ready within
# five IPCTimeouts of its start without the delay (asked in turn, file by
# file, it took minutes).
cp "$work/nodelist.three" "$work/master/config/nodelist.txt"
for n in 1 2 3; do
  python3 "$source_dir/tests/nph_tolvex/end_to_end/answer_relay.py" "${cluster_ports[$n]}" late 1 "$work/late$n.log" \
    > "$work/late$n.port" &
  late_pids+=($!)
  for _ in $(seq 300); do [ -s "$work/late$n.port" ] && break; sleep 0.1; done
  [ -s "$work/late$n.port" ] || fail "the late relay of node $n did not start"
  node_port "$n" "$(cat "$work/late$n.port")"
done
# The search on the three late nodes, at the IPCTimeout of 4 s: each answer
# comes within it, so each node searches its part. The blocks of the upload
# and of the results go without waiting for each chunk's answer (they took
# a second a chunk, past any IPCTimeout); the search's steps, each one
# question and its answer, still cost the delay each.
start=$SECONDS
search "$work/master" "$work/late.out" ||
  fail "the search on late nodes failed: $(cat "$work/late.out" "$work/late.out.err")"
late_searched=$((SECONDS - start))
list "$(results_of "$work/master" "$work/late.out" "on late nodes")" > "$work/late.list"
diff "$work/single.list" "$work/late.list" > "$work/diff" ||
  fail "the late nodes gave other matches than one computer's: $(head -20 "$work/diff")"
# The IPCTimeout is 2 s from here, everywhere (the nodes' configurations
# stay the master's): a node 1 s late answers each question in time, and
# three of them cost tolvex-dbprep their delay together.
late_timeout=2
for dest in master node1 node2 node3; do
  sed -i "s/^IPCTimeout\t$timeout\$/IPCTimeout\t$late_timeout/" "$work/$dest/config/tolvex.dat"
  grep -q "^IPCTimeout	$late_timeout\$" "$work/$dest/config/tolvex.dat" || fail "$dest's IPCTimeout was not set"
done
parts=()
for n in 1 2 3; do parts[n]=$(grep -c '^part yeast ' "$work/node$n/node.log"); done
start=$SECONDS
prepare_cluster_anew master || fail "the master's database could not be prepared with late nodes"
late_ready=$((SECONDS - start))
[ "$late_ready" -lt $((ready + 5 * late_timeout)) ] ||
  fail "tolvex-dbprep was ready after $late_ready s with three late nodes, $ready s without the delay"
for n in 1 2 3; do
  [ "$(grep -c '^part yeast ' "$work/node$n/node.log")" -gt "${parts[n]}" ] || fail "late node $n was not told its part"
done

# An older copy never lands last: node 1's relay holds the first file the
# master sends it for $hold s (a slow link), nodes 2 and 3 answer at once,
# and the IPCTimeout is 10 s. Search A sends every node the master's edited
# enzymes file (its first edit); while node 1's copy is held, the file is
# edited again and search B sends every node the second edit; then node
# 1's held copy of the first edit lands. Search A sends the master's
# present file again when it is no longer the one it sent: once A has
# ended, every node holds the master's file. (Had B's copy not gone within
# the hold on a busy machine, the copies would land in order and the check
# holds all the same.)
stop_extras
late_pids=() silent_pid=
hold=6 hold_timeout=10
for dest in master node1 node2 node3; do
  sed -i "s/^IPCTimeout\t$late_timeout\$/IPCTimeout\t$hold_timeout/" "$work/$dest/config/tolvex.dat"
  grep -q "^IPCTimeout	$hold_timeout\$" "$work/$dest/config/tolvex.dat" || fail "$dest's IPCTimeout was not set"
done
for n in 2 3; do node_port "$n" "${cluster_ports[$n]}"; done
python3 "$source_dir/tests/nph_tolvex/end_to_end/answer_relay.py" "${cluster_ports[1]}" hold "$hold" "$work/hold.log" \
  > "$work/hold.port" &
late_pids+=($!)
for _ in $(seq 300); do [ -s "$work/hold.port" ] && break; sleep 0.1; done
[ -s "$work/hold.port" ] || fail "the holding relay of node 1 did not start"
node_port 1 "$(cat "$work/hold.port")"
enzymes="$work/master/config/enzymes"
sed -i 's/^Title:Arg-C$/Title:Arg-C1/' "$enzymes"
grep -q '^Title:Arg-C1$' "$enzymes" || fail "the master's enzymes file was not edited"
search "$work/master" "$work/held.out" &
held_search=$!
for _ in $(seq 600); do grep -q 'held$' "$work/hold.log" 2>/dev/null && break; sleep 0.1; done
grep -q 'held$' "$work/hold.log" 2>/dev/null || fail "search A sent node 1 no file to hold"
sed -i 's/^Title:Arg-C1$/Title:Arg-C2/' "$enzymes"
search "$work/master" "$work/b.out"
results_of "$work/master" "$work/b.out" "B, under the held copy" > /dev/null
wait "$held_search" || fail "search A failed: $(cat "$work/held.out" "$work/held.out.err")"
results_of "$work/master" "$work/held.out" "A, whose copy to node 1 was held" > /dev/null
for n in 1 2 3; do
  cmp -s "$enzymes" "$work/node$n/config/enzymes" ||
    fail "node $n does not hold the master's enzymes file: $(grep '^Title:Arg-C' "$work/node$n/config/enzymes")"
done

# A node whose port takes the connection and never answers, in a search of
# five blocks (SplitNumberOfQueries 40 of the 166 queries) at the
# IPCTimeout of 10 s: the master connects to it once, at the first block,
# names it once (515) and gives it up for the rest of the search; the three
# nodes search every block, and the results list the one computer's matches
# of the same blocks.
stop_extras
late_pids=() silent_pid=
cp "$work/nodelist.three" "$work/master/config/nodelist.txt"
for n in 1 2 3; do node_port "$n" "${cluster_ports[$n]}"; done
for dest in master single; do
  sed -i 's/^MaxConcurrentSearches\t10$/&\nSplitNumberOfQueries\t40/' "$work/$dest/config/tolvex.dat"
  grep -q '^SplitNumberOfQueries' "$work/$dest/config/tolvex.dat" || fail "no SplitNumberOfQueries in $dest's configuration"
done
# The listener counts the connections it took, a line each, and holds them
# open without a byte, for 15 minutes at most.
python3 - "$work/mute.connections" > "$work/mute.port" <<'EOS' &
import socket, sys, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
held, ends = [], time.time() + 900
listener.settimeout(1)
while time.time() < ends:
    try:
        held.append(listener.accept()[0])
    except socket.timeout:
        continue
    with open(sys.argv[1], "a") as log:
        log.write("connected\n")
EOS
late_pids+=($!)
for _ in $(seq 300); do [ -s "$work/mute.port" ] && break; sleep 0.1; done
[ -s "$work/mute.port" ] || fail "the mute listener did not start"
mute_port=$(cat "$work/mute.port")
printf 'Node 127.0.0.1:%s,mute,1,Linux,%s,%s,0,4,4,1\n' "$mute_port" "$work/mute" "$work/mute" \
  >> "$work/master/config/nodelist.txt"
search "$work/single" "$work/blocks_single.out"
list "$(results_of "$work/single" "$work/blocks_single.out" "one computer's in blocks")" > "$work/blocks_single.list"
workers() { grep -c '^worker ' "$work/node1/node.log" || true; }
before=$(workers)
search "$work/master" "$work/mute.out"
file=$(results_of "$work/master" "$work/mute.out" "with a mute node, in blocks")
[ "$(workers)" = $((before + 5)) ] || fail "node 1 started $(($(workers) - before)) workers, not one for each of five blocks"
connections=$(wc -l < "$work/mute.connections" 2>/dev/null || echo 0)
[ "$connections" = 1 ] || fail "the master connected to the mute node $connections times in a search of five blocks"
named=$(grep -c "^Warn[0-9]*=Cluster node on port $mute_port at address 127.0.0.1 did not answer" "$file" || true)
[ "$named" = 1 ] || fail "the mute node is named $named times: $(grep '^Warn' "$file")"
[ "$(grep '^sequences=' "$file")" = "$(grep '^sequences=' "$single")" ] ||
  fail "the nodes searched $(grep '^sequences=' "$file"), not $(grep '^sequences=' "$single")"
list "$file" | grep -v -e '^Warnings of the search:$' -e "^  Cluster node on port $mute_port .* did not answer at the start" \
  > "$work/mute.list"
diff "$work/blocks_single.list" "$work/mute.list" > "$work/diff" ||
  fail "other matches than one computer's with a mute node: $(head -20 "$work/diff")"

echo "PASSED (ready in $ready s, $silent_ready s with $silent_count silent nodes, $late_ready s with three late" \
  "nodes; searched in $searched s, $silent_searched s, $late_searched s on the late nodes)"
