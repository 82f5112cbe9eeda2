#!/usr/bin/env bash
# The demonstration search on one computer and spread over three node
# installations on this computer's loopback (each with the node service
# stand-in), times side by side, with uptime beside each figure.
#
#   bench/cluster_compare.sh BUILD_DIR [FASTA]
#
# BUILD_DIR is a Release build holding nph-tolvex1, tolvex-dbprep and
# vx-tolvexnode; FASTA defaults to the shared 56-protein yeast database.
set -euo pipefail

build=$(realpath "$1")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
shared=${TOLVEX_SHARED_DATA:-$source_dir/../shared/data}
fasta=$(realpath "${2:-$shared/yeast/small-yeast.fasta}")
mgf="$shared/yeast/demo.mgf"
. "$source_dir/scripts/installation.sh"

work=$(mktemp -d /tmp/tolvex_cluster_bench_XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
secret=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')

install() { # dest [role: -1 master, 0 node]
  local dest=$1 role=${2:-}
  lay_out_installation "$dest" "$build" "$fasta" 0 1 > /dev/null
  [ -n "$role" ] || return 0
  printf 'Cluster\nEnabled\t1\nIPCTimeout\t60\nend\n' >> "$dest/config/tolvex.dat"
  printf '%s' "$role" > "$dest/config/iam.dat"
  printf '%s\n' "$secret" > "$dest/config/cluster.secret"
  chmod 0600 "$dest/config/cluster.secret"
}
prepare() {
  local dest=$1
  (cd "$dest/cgi" && exec ../bin/tolvex-dbprep -c ../config/tolvex.dat) > "$dest/logs/dbprep.out" 2>&1 &
  pids+=($!)
  until grep -q '^ready$' "$dest/logs/dbprep.out"; do sleep 1; done
}
timed_search() { # dest
  mapfile -t fields < <(demo_field_pairs)
  local start end
  start=$(date +%s.%N)
  (cd "$1/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$mgf") > "$1/search.out"
  end=$(date +%s.%N)
  [ "$(head -1 "$1/search.out")" = SUCCESS ] || { echo "search failed: $(cat "$1/search.out")" >&2; exit 1; }
  echo "$end - $start" | bc
}

install "$work/single"
install "$work/master" -1
declare -a ports
for n in 1 2 3; do
  install "$work/node$n" 0
  ports[$n]=$(free_port)
  printf 'Node 127.0.0.1:%s,node%s,1,Linux,%s,%s,0,%s,4,1\n' "${ports[$n]}" "$n" "$work/node$n" "$work/node$n" "$n"
done > "$work/master/config/nodelist.txt"
prepare "$work/single"
for n in 1 2 3; do
  prepare "$work/node$n"
  (cd "$work/node$n/cgi" && exec "$build/tools/vx-tolvexnode" --port "${ports[$n]}" --bind 127.0.0.1 \
    --home "$work/node$n" --secret "$work/node$n/config/cluster.secret" --store "$work/node$n/registry.dat" \
    --worker "$work/node$n/cgi/nph-tolvex1" --control ../data/tolvexnode.control) > "$work/node$n/logs/node.out" 2>&1 &
  pids+=($!)
done
sleep 1
prepare "$work/master"

echo "database: $(basename "$fasta"), spectra: $(basename "$mgf"), one search thread per computer"
for run in 1 2; do
  printf 'run %d  1 computer:        %8.2f s   uptime: %s\n' "$run" "$(timed_search "$work/single")" "$(uptime)"
  printf 'run %d  master + 3 nodes:  %8.2f s   uptime: %s\n' "$run" "$(timed_search "$work/master")" "$(uptime)"
done
