#!/usr/bin/env bash
# An installation that lies at a long path searches every peak-list format
# as one at a short path does: the reference searches of the groups
# "formats" and "databases" of reference/searches.tsv, which between them
# read every format the search program reads (generic, DTA, PKL, ASC,
# mzData, PerSeptive PKS and PKM, Sciex API III, Bruker XML and report
# files, a mass list), run in an installation whose folders lie more than
# 300 bytes deep, and each must give its reference results.
#
#   long_path_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
[ -f "$shared/yeast/demo.mgf" ] || { echo "SKIPPED: the shared test data is absent ($shared/yeast)"; exit 77; }

base=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_long_path_XXXXXX")
trap 'rm -rf "$base"' EXIT
# Folders of ordinary names, one in another, until the path is 300 bytes
# long; the installation is laid out in a folder below it.
deep=$base
while [ "${#deep}" -lt 300 ]; do deep="$deep/a_folder_on_the_way_to_the_installation"; done
mkdir -p "$deep"

for group in formats databases; do
  status=0
  TMPDIR=$deep bash "$source_dir/tests/nph_tolvex/reference/reference_test.sh" "$build" "$source_dir" "$shared" \
    "$group" || status=$?
  [ "$status" = 0 ] || { echo "FAILED: the $group searches of an installation at $deep (${#deep} bytes)"; exit 1; }
done
echo "PASSED"
