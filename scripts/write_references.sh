#!/usr/bin/env bash
# Writes every reference file of the standard searches anew from the
# programs of a build (tests/nph_tolvex/reference/: the table searches.tsv,
# the references refs/*.ref), each group of searches in an installation of
# its own, side by side. Run it when a change of the programs is meant to
# change results; the diff of refs/ then shows what changed, line by line,
# and the commit that holds it says why.
# A search that fails is written only where its row of the table says it
# is meant to fail (outcome "fails"): a failed search's text is what the
# machine it ran on said, never a result to hold the programs to.
#
#   scripts/write_references.sh [BUILD_DIR] [SHARED_DATA]
#
# BUILD_DIR defaults to build/test, SHARED_DATA to the folder the build was
# configured with (TOLVEX_SHARED_DATA). The loopback clusters' searches
# (the cluster groups of reference_test.sh) are then compared with the one
# computer's new references, side by side.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath "${1:-$source_dir/build/test}")
shared=${2:-$(sed -n 's/^TOLVEX_SHARED_DATA:[A-Z]*=//p' "$build/CMakeCache.txt")}
[ -n "$shared" ] || { echo "write_references.sh: no shared data folder (give it as the second argument)" >&2; exit 1; }
test_script="$source_dir/tests/nph_tolvex/reference/reference_test.sh"
groups=$(awk -F '\t' '!/^#/ && NF { print $2 }' "$source_dir/tests/nph_tolvex/reference/searches.tsv" | sort -u)

logs=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_references_XXXXXX")
trap 'rm -rf "$logs"' EXIT
declare -A pids
for group in $groups; do
  bash "$test_script" "$build" "$source_dir" "$shared" "$group" --write > "$logs/$group.log" 2>&1 &
  pids[$group]=$!
done
failed=0
for group in $groups; do
  if ! wait "${pids[$group]}"; then
    echo "writing the references of group $group failed:" >&2
    cat "$logs/$group.log" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] || exit 1
bash "$test_script" "$build" "$source_dir" "$shared" likes ||
  { echo "searches of the same spectra in two formats give other queries or matches (above)" >&2; exit 1; }
cluster_groups=(cluster cluster_digests cluster_nucleic)
for group in "${cluster_groups[@]}"; do
  bash "$test_script" "$build" "$source_dir" "$shared" "$group" > "$logs/$group.log" 2>&1 &
  pids[$group]=$!
done
for group in "${cluster_groups[@]}"; do
  wait "${pids[$group]}" ||
    { echo "a loopback cluster's search differs from the one computer's:" >&2; cat "$logs/$group.log" >&2; failed=1; }
done
[ "$failed" = 0 ] || exit 1
git -C "$source_dir" status --short -- tests/nph_tolvex/reference/refs
