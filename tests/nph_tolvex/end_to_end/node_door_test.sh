#!/usr/bin/env bash
# What a peer without the cluster secret costs the node services of a master
# and three loopback nodes of the 56-protein yeast database:
#  1. The peer holds 100 connections to each node, each of which sent one
#     message that begins no master's handshake, or only its start ("A",
#     "AUTH", 64 random bytes), and opens a new one for each a node closes,
#     for as long as a search lasts: the search succeeds and its results
#     file is the one computer's, and no node has more threads or
#     descriptors than its places (64 handshakes, 16 connections of work)
#     and a small number besides.
#  2. Two peers hold 200 connections each to every node, each of which sent
#     a master's whole first message ("AUTH" and a nonce) and then nothing,
#     and reopen every one a node closes, from 127.0.0.3 and then from
#     twenty addresses 127.0.0.3 to 127.0.0.22: each of two searches under
#     each flood succeeds and its results file is the one computer's.
#  3. The peer connects from 127.0.0.2 to node 1 2000 times, each time
#     sending "AUTH " and resetting the connection: node 1's error and
#     cluster communication logs grow by a bounded number of lines, which
#     tell every one of those failed handshakes with the peer's address.
#
#   node_door_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
# shellcheck source=cluster_test_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_test_start.sh" tolvex_door "$@"

strangers="$source_dir/tests/nph_tolvex/end_to_end/door_strangers.py"

# search INSTALLATION OUTPUT: the demonstration search, ended after 10
# minutes at most (exit 124 then); the output's first line says how it
# ended.

# The most threads and descriptors each node had, looked at every 0.2
# seconds (for 10 minutes at most) until the file $work/sampling goes:
# lines "node threads descriptors".
sample_nodes() {
  local n count=0 threads fds
  while [ -e "$work/sampling" ] && [ $count -lt 3000 ]; do
    for n in 1 2 3; do
      threads=$(awk '/^Threads:/ {print $2}' "/proc/${cluster_node_pid[$n]}/status" 2>/dev/null) || continue
      fds=$(find "/proc/${cluster_node_pid[$n]}/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
      echo "$n ${threads:-0} $fds"
    done
    count=$((count + 1))
    sleep 0.2
  done > "$work/samples"
}
stranger_pid=''
sampler_pid=''
flood_pids=''
stop_extras() {
  rm -f "$work/sampling"
  local pid
  for pid in $stranger_pid $sampler_pid $flood_pids; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  stranger_pid=''
  sampler_pid=''
  flood_pids=''
}

lay_out_loopback_cluster "$work" "$build" "$fasta" 300 2> "$work/layout.err" ||
  fail "the loopback cluster could not be laid out: $(cat "$work/layout.err")"
search "$work/single" "$work/single.out"
single=$(results_of "$work/single" "$work/single.out")

# 1. A search while the peer holds its connections; the peer ends by itself
# after 10 minutes or 500000 connections at most.
python3 "$strangers" hold 100 600 500000 "${cluster_ports[1]}" "${cluster_ports[2]}" "${cluster_ports[3]}" \
  > "$work/strangers.log" 2>&1 &
stranger_pid=$!
for _ in $(seq 300); do grep -q '^holding$' "$work/strangers.log" && break; sleep 0.1; done
grep -q '^holding$' "$work/strangers.log" || fail "the peer could not hold its connections: $(cat "$work/strangers.log")"
touch "$work/sampling"
sample_nodes &
sampler_pid=$!
search "$work/master" "$work/flooded.out" || true
stop_extras
[ "$(sed -n 1p "$work/flooded.out")" = SUCCESS ] ||
  fail "the search failed while the peer held connections: $(cat "$work/flooded.out" "$work/flooded.out.err")"
flooded=$(results_of "$work/master" "$work/flooded.out")
grep -q '^opened ' "$work/strangers.log" || fail "the peer did not hold its connections to the end: $(cat "$work/strangers.log")"
diff <(timeless "$single") <(timeless "$flooded") > "$work/diff" ||
  fail "the search while the peer held connections wrote another results file: $(head -20 "$work/diff")"
# The places (64 + 16), and besides them the service's own threads (its
# main thread, its door and its deadline watcher, one waiting for each
# worker) and descriptors (the standard ones, the listener, its folders).
read -r most_threads most_fds < <(awk '$2 > t {t = $2} $3 > f {f = $3} END {print t + 0, f + 0}' "$work/samples")
[ "$most_threads" -gt 0 ] || fail "no node was looked at: $(head "$work/samples")"
[ "$most_threads" -le $((16 + 8)) ] || fail "a node had $most_threads threads: $(sort -k2 -n "$work/samples" | tail -3)"
[ "$most_fds" -le $((64 + 16 + 16)) ] || fail "a node had $most_fds descriptors: $(sort -k3 -n "$work/samples" | tail -3)"
echo "while the peer held its connections ($(tail -1 "$work/strangers.log")): at most $most_threads threads and $most_fds descriptors in a node"

# 2. Whole first messages from one address and from twenty; each peer ends
# by itself after 10 minutes or 500000 connections at most.
twenty=$(seq -s, -f '127.0.0.%g' 3 22)
for sources in 127.0.0.3 "$twenty"; do
  for peer in 1 2; do
    python3 "$strangers" --from "$sources" whole 200 600 500000 \
      "${cluster_ports[1]}" "${cluster_ports[2]}" "${cluster_ports[3]}" > "$work/flood$peer.log" 2>&1 &
    flood_pids="$flood_pids $!"
  done
  for peer in 1 2; do
    for _ in $(seq 300); do grep -q '^holding$' "$work/flood$peer.log" && break; sleep 0.1; done
    grep -q '^holding$' "$work/flood$peer.log" || fail "a peer could not hold its connections: $(cat "$work/flood$peer.log")"
  done
  for run in 1 2; do
    search "$work/master" "$work/whole.out" || true
    [ "$(sed -n 1p "$work/whole.out")" = SUCCESS ] ||
      fail "search $run failed while peers from $sources sent whole first messages: $(cat "$work/whole.out" "$work/whole.out.err")"
    diff <(timeless "$single") <(timeless "$(results_of "$work/master" "$work/whole.out")") > "$work/diff" ||
      fail "search $run while peers from $sources sent whole first messages wrote another results file: $(head -20 "$work/diff")"
  done
  stop_extras
  grep -q '^opened ' "$work/flood1.log" || fail "a peer did not hold its connections to the end: $(cat "$work/flood1.log")"
  echo "two searches succeeded while peers from $sources sent whole first messages ($(tail -1 "$work/flood1.log"))"
done

# 3. Failed handshakes in a loop; node 1 tells its counts when it ends.
# The bytes of the logs that exist: a node that has told nothing yet (a
# slow machine, before its first minute) has no error log.
log_bytes() {
  local bytes=0 log
  for log in "$@"; do [ ! -f "$log" ] || bytes=$((bytes + $(stat -c %s "$log"))); done
  echo "$bytes"
}
logs=("$work/node1/logs/errorlog.txt" "$work/node1/logs/IPC.log")
# Node 1 starts again first, so that it tells the floods' counts now and
# counts the peer's alone from here on: a count it tells once a minute
# names its busiest addresses only, and one that fell due while the floods'
# addresses still led (a slow machine) would put the peer's first failures
# under "other addresses".
kill "${cluster_node_pid[1]}"
wait "${cluster_node_pid[1]}" || true
serve_cluster_node 1 "$work/node1/cgi/nph-tolvex1" || fail "node 1 could not be started again"
before=$(log_bytes "${logs[@]}")
timeout 600 python3 "$strangers" reset 2000 127.0.0.2 "${cluster_ports[1]}" > "$work/reset.log" 2>&1 ||
  fail "the peer's loop did not end: $(cat "$work/reset.log")"
kill "${cluster_node_pid[1]}"
wait "${cluster_node_pid[1]}" || true
grown=$(($(log_bytes "${logs[@]}") - before))
told=$(awk '/Failed handshakes from 127\.0\.0\.2: / {sub(/.*127\.0\.0\.2: /, ""); n += $1} END {print n + 0}' "${logs[1]}")
[ "$told" = 2000 ] || fail "node 1 told $told failed handshakes from 127.0.0.2: $(grep -h 'Failed handshakes' "${logs[@]}")"
grep -q '^Error \[M00536 ' "${logs[0]}" || fail "node 1's error log tells no failed handshakes: $(head -20 "${logs[0]}")"
[ "$grown" -le 16384 ] || fail "node 1's logs grew by $grown bytes: $(head -20 "${logs[@]}")"
echo "2000 failed handshakes took $grown bytes of node 1's logs"
echo "PASSED"
