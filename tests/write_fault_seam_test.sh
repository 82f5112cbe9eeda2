#!/usr/bin/env bash
# The write-fault seam is built only where it is asked for by name, and
# only into a Debug build. One scratch folder, configured in turn (no
# build):
#  1. with the default build type (RelWithDebInfo) and no option: no seam;
#  2. then as Debug: still none;
#  3. then as Debug with -DTOLVEX_WRITE_FAULTS=ON: the seam;
#  4. then as Release, RelWithDebInfo, MinSizeRel and the default build
#     type, the option kept from before: each refused at configure, before
#     anything is generated;
#  5. then as Release with -DTOLVEX_WRITE_FAULTS=OFF: configured, no seam.
#
#   write_fault_seam_test.sh SOURCE_DIR
set -euo pipefail

source_dir=$1
fail() { echo "FAILED: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_seam_XXXXXX")
trap 'rm -rf "$work"' EXIT
folder=$work/build

# Configures the scratch folder with the options given; its output in
# $work/out, its exit code in $status.
configure() {
  status=0
  cmake -S "$source_dir" -B "$folder" -G Ninja -DTOLVEX_TESTS=OFF "$@" > "$work/out" 2>&1 || status=$?
}
# Whether the generated build compiles the seam into the platform library.
has_seam() { grep -q -- '-DTOLVEX_WRITE_FAULTS' "$folder/build.ninja"; }
# The last configure succeeded and the folder has the seam ($1 yes) or not.
expect_seam() {
  local what=$1 wanted=$2
  [ "$status" -eq 0 ] || fail "$what: the configure failed: $(tail -20 "$work/out")"
  if [ "$wanted" = yes ]; then
    has_seam || fail "$what: the seam is not built"
  else
    has_seam && fail "$what: the seam is built"
  fi
  return 0
}

configure
expect_seam "the default build type" no
configure -DCMAKE_BUILD_TYPE=Debug
expect_seam "Debug" no
configure -DCMAKE_BUILD_TYPE=Debug -DTOLVEX_WRITE_FAULTS=ON
expect_seam "Debug with the seam asked for" yes
for type in Release RelWithDebInfo MinSizeRel ""; do
  configure -DCMAKE_BUILD_TYPE="$type"
  shown=${type:-RelWithDebInfo}
  [ "$status" -ne 0 ] || fail "$shown after a configure with the seam was not refused"
  grep -q "TOLVEX_WRITE_FAULTS is on in a $shown build" "$work/out" ||
    fail "$shown after a configure with the seam: no reason given: $(tail -20 "$work/out")"
done
configure -DCMAKE_BUILD_TYPE=Release -DTOLVEX_WRITE_FAULTS=OFF
expect_seam "Release with the seam turned off" no
echo "PASSED"
