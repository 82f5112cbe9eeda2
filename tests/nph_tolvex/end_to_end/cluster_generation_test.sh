#!/usr/bin/env bash
# A node searches its part of the database tolvex-dbprep prepared for it, or
# the master is told why not, on a master and three loopback nodes of the
# 56-protein yeast database. Generation W of node 2's database holds each
# entry's sequence as as many tryptophans (the same titles and lengths:
# prepared pieces of the same sizes, a part of the same residue count, in
# which the demonstration spectra find nothing, so that the master's own
# checks of a node's answers see nothing amiss).
#  1. W's sequence piece copied over node 2's own (in place, the same size):
#     the master names node 2 and the database (516, with the node's whole
#     reason), nodes 1 and 3 search its part, and the results are one
#     computer's.
#  2. Node 2's worker held (hold_at_open.c) once it has its query file, and
#     once it has opened its sequence piece, node 2's database prepared anew
#     as W meanwhile, the worker continued: the master names node 2 (516
#     with why, or 509) and the results are one computer's, or the search
#     ends with message 524; never SUCCESS with node 2's part read from W.
#
#   cluster_generation_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
# shellcheck source=cluster_test_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_test_start.sh" tolvex_cluster_generation "$@"
hold="$build/tests/nph_tolvex/libhold_at_open.so"
[ -f "$hold" ] || fail "$hold is not built"

lay_out_loopback_cluster "$work" "$build" "$fasta" 300 2> "$work/layout.err" ||
  fail "the loopback cluster could not be laid out: $(cat "$work/layout.err")"
search "$work/single" "$work/single.out" || fail "the single search failed: $(cat "$work/single.out")"
single=$(results_of "$work/single" "$work/single.out" single)
list "$single" > "$work/single.list"
[ "$(grep -c 'have a match' "$work/single.list")" -gt 0 ] || fail "the single search listed nothing"

node_fasta="$work/node2/sequence/yeast/$(basename "$fasta")"
node_pieces="${node_fasta%.*}"
python3 - "$fasta" > "$work/tryptophans.fasta" <<'EOS'
import sys
for entry in open(sys.argv[1]).read().split("\n>"):
    title, _, sequence = entry.lstrip(">").partition("\n")
    print(">" + title)
    print("W" * len("".join(sequence.split())))
EOS
# Node 2's database as W, its sequence piece kept, and as it was again.
prepare_node2() {
  cp "$1" "$node_fasta.new" && mv "$node_fasta.new" "$node_fasta"
  prepare_cluster_anew node2 || fail "node 2's database could not be prepared anew"
}
prepare_node2 "$work/tryptophans.fasta"
cp "$node_pieces.s00" "$work/tryptophans.s00"
prepare_node2 "$fasta"
cmp -s "$work/tryptophans.s00" "$node_pieces.s00" && fail "W's sequence piece is node 2's own"
[ "$(stat -c %s "$work/tryptophans.s00")" = "$(stat -c %s "$node_pieces.s00")" ] ||
  fail "W's sequence piece is not the size of node 2's own"

# NAME REASON: the master's search NAME succeeded, names node 2 with a
# warning matching REASON, and lists one computer's matches.
one_computers_results() {
  local name=$1 reason=$2 file
  file=$(results_of "$work/master" "$work/$name.out" "$name")
  [ "$(grep '^sequences=' "$file")" = "$(grep '^sequences=' "$single")" ] ||
    fail "$name: the nodes searched $(grep '^sequences=' "$file"), not $(grep '^sequences=' "$single")"
  list "$file" | grep -v -e '^Warnings of the search:$' -e '^  Cluster node on port ' > "$work/$name.list"
  diff "$work/single.list" "$work/$name.list" > "$work/$name.diff" ||
    fail "$name: other matches than one computer's ($(grep -c '^[<>]' "$work/$name.diff") lines differ):" \
      "$(head -20 "$work/$name.diff")"
  grep -E -q "^Warn[0-9]*=Cluster node on port ${cluster_ports[2]} at address 127.0.0.1 $reason" "$file" ||
    fail "$name: node 2 is not named ($reason): $(grep '^Warn' "$file")"
  echo "$name: $(grep -m1 "^Warn[0-9]*=Cluster node on port ${cluster_ports[2]}" "$file")"
}

# 1. Another database's piece in place of node 2's.
cp "$work/tryptophans.s00" "$node_pieces.s00"
search "$work/master" "$work/other_piece.out" ||
  fail "the search with W's piece on node 2 failed: $(cat "$work/other_piece.out" "$work/other_piece.out.err")"
# The node's whole reason reaches the master, however deep its folders.
not_prepared="cannot search database entries [0-9]+ to [0-9]+: database yeast is not as tolvex-dbprep prepared it: "
one_computers_results other_piece "$not_prepared.*small-yeast\.s00: the seq[a-z]* [a-z]+"
prepare_node2 "$fasta"

# 2. Node 2's database prepared anew while its worker runs: held once it
# has its query file (before its search takes its job), and once it has
# opened its sequence piece (its walk begins).
kill "${cluster_node_pid[2]}"
wait "${cluster_node_pid[2]}" 2>/dev/null || true
cat > "$work/node2/cgi/held_worker" <<EOS
#!/usr/bin/env bash
ASAN_OPTIONS="\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0" LD_PRELOAD="$hold" \\
  TOLVEX_HOLD_AT_OPEN="\$(cat "$work/hold_at")" "$work/node2/cgi/nph-tolvex1" "\$@" &
echo \$! > "$work/held_worker.pid"
wait \$!
EOS
chmod +x "$work/node2/cgi/held_worker"
serve_cluster_node 2 "$work/node2/cgi/held_worker" || fail "node 2 could not be restarted"
master=
stop_extras() { [ -z "$master" ] || kill "$master" 2>/dev/null || true; }
for hold_at in .que.0 .s00; do
  name=prepared_anew_at$hold_at
  echo "$hold_at" > "$work/hold_at"
  rm -f "$work/held_worker.pid"
  (search "$work/master" "$work/$name.out") &
  master=$!
  # Waits for the worker to stop itself (10 minutes: a deadline, not a
  # measure).
  held=
  for _ in $(seq 6000); do
    [ -s "$work/held_worker.pid" ] && held=$(cat "$work/held_worker.pid") &&
      [ "$(awk '{ print $3 }' "/proc/$held/stat" 2>/dev/null)" = T ] && break
    held=
    sleep 0.1
  done
  [ -n "$held" ] || fail "node 2's worker never held at $hold_at: $(cat "$work/$name.out" 2>/dev/null)"
  prepare_node2 "$work/tryptophans.fasta"
  kill -CONT "$held"
  code=0
  wait "$master" || code=$?
  master=
  if [ "$(sed -n 1p "$work/$name.out")" = SUCCESS ]; then
    one_computers_results "$name" \
      "(cannot search database entries [0-9]+ to [0-9]+: database yeast|has failed - database entries)"
  else
    [ "$code" != 0 ] && grep -q M00524 "$work/$name.out" ||
      fail "$name: the search neither matched one computer nor ended with 524: $(cat "$work/$name.out")"
    echo "$name: $(grep -m1 M00524 "$work/$name.out")"
  fi
  prepare_node2 "$fasta"
done
echo "PASSED"
