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
. "$source_dir/scripts/loopback_cluster.sh"

work=$(mktemp -d /tmp/tolvex_cluster_bench_XXXXXX)
cleanup() {
  stop_loopback_cluster
  rm -rf "$work"
}
trap cleanup EXIT
timed_search() { # dest
  mapfile -t fields < <(demo_field_pairs)
  local start end
  start=$(date +%s.%N)
  (cd "$1/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$mgf") > "$1/search.out"
  end=$(date +%s.%N)
  [ "$(head -1 "$1/search.out")" = SUCCESS ] || { echo "search failed: $(cat "$1/search.out")" >&2; exit 1; }
  echo "$end - $start" | bc
}

lay_out_loopback_cluster "$work" "$build" "$fasta" 60 || exit 1

echo "database: $(basename "$fasta"), spectra: $(basename "$mgf"), one search thread per computer"
for run in 1 2; do
  printf 'run %d  1 computer:        %8.2f s   uptime: %s\n' "$run" "$(timed_search "$work/single")" "$(uptime)"
  printf 'run %d  master + 3 nodes:  %8.2f s   uptime: %s\n' "$run" "$(timed_search "$work/master")" "$(uptime)"
done
