#!/usr/bin/env bash
# A search spread over a cluster on this computer: a master installation and
# three node installations of the 56-protein yeast database, each node with
# the node service stand-in on an ephemeral loopback port, all sharing one
# cluster secret; the master's tolvex-dbprep tells each node its part.
#  1. The demonstration search on the master gives the same matches and
#     scores as on one computer.
#  2. A sequence query search with tags and error-tolerant tags: the
#     master's results file has the same tag match and shift range lines as
#     one computer's.
#  3. A node whose worker is killed mid-search: the search ends, and its
#     results file names the entries that were not searched.
#  4. A kill of the master's search is passed to every node: each node
#     service receives KILLJOB and ends the job's worker.
#
#   cluster_search_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
set -euo pipefail

build=$1
source_dir=$2
shared=$3
mgf="$shared/yeast/demo.mgf"
fasta="$shared/yeast/small-yeast.fasta"
[ -f "$mgf" ] && [ -f "$fasta" ] || { echo "SKIPPED: the shared test data is absent ($shared/yeast)"; exit 77; }
# shellcheck source=../../../scripts/installation.sh
. "$source_dir/scripts/installation.sh"
export ASAN_OPTIONS=detect_leaks=0

fail() { echo "FAILED: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/tolvex_cluster_XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
secret=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')

# An installation; with a role (-1 master, 0 node) its cluster is enabled.
install() {
  local dest=$1 role=${2:-}
  lay_out_installation "$dest" "$build" "$fasta" 0 1 > /dev/null
  [ -n "$role" ] || return 0
  printf 'Cluster\nEnabled\t1\nIPCTimeout\t10\nend\n' >> "$dest/config/tolvex.dat"
  printf '%s' "$role" > "$dest/config/iam.dat"
  printf '%s\n' "$secret" > "$dest/config/cluster.secret"
  chmod 0600 "$dest/config/cluster.secret"
}

# tolvex-dbprep of an installation, waited for.
prepare() {
  local dest=$1
  (cd "$dest/cgi" && exec ../bin/tolvex-dbprep -c ../config/tolvex.dat) > "$dest/logs/dbprep.out" 2>&1 &
  pids+=($!)
  local waited=0
  until grep -q '^ready$' "$dest/logs/dbprep.out"; do
    [ "$waited" -lt 300 ] || fail "tolvex-dbprep of $dest did not get ready: $(cat "$dest/logs/dbprep.out")"
    sleep 1
    waited=$((waited + 1))
  done
}

# The node service of node n with the given search program, in the
# installation's program folder (where the control file's mappings are
# found).
serve_node() {
  local n=$1 worker=$2
  local dest="$work/node$n"
  (cd "$dest/cgi" && exec "$build/tools/vx-tolvexnode" --port "${ports[$n]}" --bind 127.0.0.1 --home "$dest" \
    --secret "$dest/config/cluster.secret" --store "$dest/registry.dat" --worker "$worker" --control ../data/tolvexnode.control) \
    > "$dest/logs/node.out" 2>&1 &
  pids+=($!)
  node_pid[$n]=$!
  local waited=0
  until python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', ${ports[$n]}), 1)" 2>/dev/null; do
    [ "$waited" -lt 100 ] || fail "node service $n did not start: $(cat "$dest/logs/node.out")"
    sleep 0.1
    waited=$((waited + 1))
  done
}

search() {
  local dest=$1 output=$2
  shift 2
  mapfile -t fields < <(demo_field_pairs)
  (cd "$dest/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" "$@" FILE "$mgf") > "$output"
}
results_of() {
  [ "$(sed -n 1p "$2")" = SUCCESS ] || fail "the search did not succeed: $(cat "$2")"
  (cd "$1/cgi" && realpath "$(sed -n 2p "$2")")
}
list() { "$build/tools/tolvex-results" --by-title "$1" | tail -n +2; }

install "$work/single"
install "$work/master" -1
declare -a ports node_pid
for n in 1 2 3; do
  install "$work/node$n" 0
  ports[$n]=$(free_port)
done
for n in 1 2 3; do
  printf 'Node 127.0.0.1:%s,node%s,1,Linux,%s,%s,0,%s,4,1\n' "${ports[$n]}" "$n" "$work/node$n" "$work/node$n" "$n"
done > "$work/master/config/nodelist.txt"
prepare "$work/single"
for n in 1 2 3; do prepare "$work/node$n"; done
for n in 1 2 3; do serve_node "$n" "$work/node$n/cgi/nph-tolvex1"; done
prepare "$work/master"
for n in 1 2 3; do
  grep -q '^part yeast ' "$work/node$n/node.log" || fail "node $n was not told its part: $(cat "$work/node$n/node.log")"
done

# 1. The same matches as on one computer.
search "$work/single" "$work/single.out" || fail "the single search failed: $(cat "$work/single.out")"
search "$work/master" "$work/master.out" || fail "the cluster search failed: $(cat "$work/master.out")"
single=$(results_of "$work/single" "$work/single.out")
clustered=$(results_of "$work/master" "$work/master.out")
for n in 1 2 3; do
  grep -q '^worker ' "$work/node$n/node.log" || fail "node $n started no worker"
done
list "$single" > "$work/single.list"
list "$clustered" > "$work/cluster.list"
grep -q 'have a match' "$work/single.list" || fail "the single search listed nothing: $(head "$work/single.list")"
diff "$work/single.list" "$work/cluster.list" > "$work/diff" ||
  fail "the cluster search found other matches: $(head -20 "$work/diff")"
grep -q 'were not searched' "$clustered" && fail "a healthy cluster search says entries were not searched"

# 2. Tag and error-tolerant tag queries (those of tag_search_test.sh): the
#    nodes' tag match records reach the master's results file.
cat > "$work/tags.txt" <<'EOF'
651.29 TAG(560.3,GLE,859.4) TITLE(y_tag)
651.29 TAG(572.0,LGD,857.2) TITLE(b_tag)
651.29 TAG(572.0,LGD,900.2) TITLE(wrong_flank)
1003.84 ETAG(520.4,DPR,888.5) TITLE(y_etag)
1003.84 ETAG(1274.8,PD,1486.6) TITLE(b_etag)
EOF
tag_search() {
  (cd "$1/cgi" && ./nph-tolvex1 1 -commandline SEARCH SQ DB yeast CLE Trypsin PFA 1 TOL 3 TOLU Da ITOL 0.5 \
    ITOLU Da CHARGE 2+ MASS Monoisotopic FORMAT "Tolvex generic" INSTRUMENT ESI-TRAP FILE "$work/tags.txt") > "$2"
}
tag_lines() { grep -E '^(q[0-9]+_p[0-9]+|h[0-9]+_q[0-9]+)_(tag|drange)=' "$1" || true; }
tag_search "$work/single" "$work/single_tags.out" || fail "the single tag search failed: $(cat "$work/single_tags.out")"
tag_search "$work/master" "$work/master_tags.out" || fail "the cluster tag search failed: $(cat "$work/master_tags.out")"
tag_lines "$(results_of "$work/single" "$work/single_tags.out")" > "$work/single.tags"
tag_lines "$(results_of "$work/master" "$work/master_tags.out")" > "$work/cluster.tags"
for kind in '^q1_p1_tag=1:5:7:6$' '^q2_p1_tag=1:6:8:3$' '^q4_p1_drange=1,11$' '^q5_p1_drange=1,12$'; do
  grep -q "$kind" "$work/single.tags" || fail "the single tag search has no line $kind: $(cat "$work/single.tags")"
done
diff "$work/single.tags" "$work/cluster.tags" > "$work/diff" ||
  fail "the cluster tag search has other tag lines: $(head -20 "$work/diff")"

# 3. Node 2's worker is killed while the master waits for it.
kill "${node_pid[2]}"
wait "${node_pid[2]}" 2>/dev/null || true
cat > "$work/dying_worker" <<EOS
#!/usr/bin/env bash
"$work/node2/cgi/nph-tolvex1" "\$@" &
sleep 1
kill -9 \$!
EOS
chmod +x "$work/dying_worker"
cp "$work/dying_worker" "$work/node2/cgi/dying_worker"
serve_node 2 "$work/node2/cgi/dying_worker"
search "$work/master" "$work/failed.out" || fail "the search with a failed node did not end normally: $(cat "$work/failed.out")"
failed=$(results_of "$work/master" "$work/failed.out")
grep -q "Cluster node on port ${ports[2]} at address 127.0.0.1 has failed - database entries [0-9]* to [0-9]* were not searched" \
  "$failed" || fail "the results file does not name the entries not searched"

# 4. A kill of the master's search reaches every node.
cat > "$work/slow_worker" <<'EOS'
#!/usr/bin/env bash
exec -a "$0" sleep 30
EOS
chmod +x "$work/slow_worker"
for n in 1 2 3; do
  kill "${node_pid[$n]}"
  wait "${node_pid[$n]}" 2>/dev/null || true
  cp "$work/slow_worker" "$work/node$n/cgi/slow_worker"
  serve_node "$n" "$work/node$n/cgi/slow_worker"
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
echo "PASSED"
