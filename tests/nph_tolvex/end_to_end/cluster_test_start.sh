# What each loopback cluster test begins with, sourced as
#   . cluster_test_start.sh WORK_PREFIX BUILD_DIR SOURCE_DIR SHARED_DATA
# It sets build, source_dir, shared, mgf and fasta, skips (exit 77) when the
# shared data is absent, loads the lay-out functions, defines fail, and makes
# the work folder $work. At exit the test's own stop_extras (when it defines
# one) runs, then the cluster is stopped and the work folder removed (kept
# when KEEP is set).
set -euo pipefail

work_prefix=$1
build=$2
source_dir=$3
shared=$4
mgf="$shared/yeast/demo.mgf"
fasta="$shared/yeast/small-yeast.fasta"
[ -f "$mgf" ] && [ -f "$fasta" ] || { echo "SKIPPED: the shared test data is absent ($shared/yeast)"; exit 77; }
# shellcheck source=../../../scripts/installation.sh
. "$source_dir/scripts/installation.sh"
# shellcheck source=../../../scripts/loopback_cluster.sh
. "$source_dir/scripts/loopback_cluster.sh"
export ASAN_OPTIONS=detect_leaks=0

fail() { echo "FAILED: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/${work_prefix}_XXXXXX")
cleanup() {
  if declare -F stop_extras >/dev/null; then stop_extras; fi
  stop_loopback_cluster
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# Writes at PATH a worker for node N that starts the node's own worker and
# kills it (SIGKILL) once the master's query file reached it.
write_dying_worker() {
  local path=$1 node=$2
  cat > "$path" <<EOS
#!/usr/bin/env bash
"$work/node$node/cgi/nph-tolvex1" "\$@" &
for _ in \$(seq 600); do
  compgen -G "$work/node$node/tmp/job*/F*.dat.que.0" > /dev/null && break
  sleep 0.1
done
kill -9 \$!
EOS
  chmod +x "$path"
}
