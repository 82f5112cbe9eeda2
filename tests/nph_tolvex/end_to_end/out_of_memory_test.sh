#!/usr/bin/env bash
# The demonstration search run as a process under address-space limits
# (ulimit -v) that step from one at which the program can barely start to
# one at which the search succeeds, so that memory runs out at every stage
# of a run: while the program reads its arguments, its configuration, its
# request, while it claims its job entry in the mapped control file, while it
# starts its search threads and while it searches; then in steps of 16 KiB
# just above the least limit under which the system starts the program, where
# memory runs out before the program's code runs. At every limit the
# program either succeeds, or ends with "FATAL_ERROR: M00432" and exit code
# 255, or with another message that ends the search and says that memory
# ran out, or is not started by the system at all; it never aborts, and
# never blames memory that ran out on another fault (a monitor that is not
# running, an unknown error). After each run the results folder holds
# nothing of it but a finished results file and its flag file, or the copy
# of the request that a search which did not finish keeps, and the
# temporary folder nothing at all.
#
# AddressSanitizer reserves its shadow memory as the program starts, which
# no such limit admits: with a sanitized build the test is skipped (77).
#
#   out_of_memory_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) also when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# A sanitized program has AddressSanitizer's start among its dynamic symbols,
# whether its runtime is linked in (clang) or a library of its own (GCC).
if readelf --dyn-syms -W "$build/nph_tolvex/nph-tolvex1" | grep ' __asan_init$' >/dev/null; then
  echo "SKIPPED: the search program is built with AddressSanitizer, which runs under no address-space limit"
  exit 77
fi
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation out_of_memory "$shared/yeast/small-yeast.fasta"
mapfile -t demo < <(demo_field_pairs)

# What is in the results and temporary folders besides finished results
# files, their flag files, the copies of requests, the control file and the
# job counter.
leftovers() {
  find "$root/data" "$root/tmp" -mindepth 1 -type f ! -name 'F*.dat' ! -name 'F*.dat.flg' ! -name 'F*.dat.inp' \
    ! -name tolvex.control ! -name tolvex.job | sort
}
before=$(leftovers)

out_of_memory=0
succeeded=0
# run_under KIB: the demonstration search under an address-space limit of
# KIB KiB, its end checked; sets ended to "started" when the system started
# the program, to "not started" when it did not.
run_under() {
  local kib=$1 limit status=0 first
  limit="$((kib / 1024)) MiB$([ $((kib % 1024)) -eq 0 ] || echo " $((kib % 1024)) KiB")"
  (cd "$root/cgi" && ulimit -v "$kib" && exec ./nph-tolvex1 1 -commandline "${demo[@]}" FILE "$mgf") \
    > "$work/out" 2>&1 || status=$?
  first=$(sed -n 1p "$work/out")
  ended=started
  if [ "$status" -eq 0 ] && [ "$first" = SUCCESS ]; then
    succeeded=$((succeeded + 1))
  elif grep -q '^FATAL_ERROR: M00432$' "$work/out"; then
    [ "$status" -eq 255 ] || fail "$limit: out of memory with exit code $status"
    out_of_memory=$((out_of_memory + 1))
  elif grep -q '^FATAL_ERROR: M' "$work/out"; then
    grep -A1 '^FATAL_ERROR: M' "$work/out" | grep -qiE 'out of memory|cannot allocate memory|memory allocation failed' ||
      fail "$limit: memory ran out, but the run ended with another fault: $(head -c 600 "$work/out")"
    [ "$status" -ne 0 ] && [ "$status" -lt 128 ] || fail "$limit: a message that ends the search, exit code $status"
  elif [ "$status" -eq 126 ] || [ "$status" -eq 127 ]; then
    grep -qE 'error while loading shared libraries|Cannot allocate memory|cannot allocate TLS' "$work/out" ||
      fail "$limit: exit code $status: $(head -c 600 "$work/out")"
    ended="not started"
  else
    fail "$limit: exit code $status: $(head -c 600 "$work/out")"
  fi
  echo "$limit: exit code $status, $first"
  [ "$(leftovers)" = "$before" ] || fail "$limit: the run left $(comm -13 <(echo "$before") <(leftovers))"
}

for limit in 48 56 64 80 96 112 116 120 124 128 132 136 140 144 160 192 256 512 1024; do
  run_under $((limit * 1024))
done
# The least limit under which the program starts, to 16 KiB, and the first
# 512 KiB above it in steps of 16 KiB: where memory runs out while the
# program starts, before its code can catch it, whatever this machine's
# libraries need.
low=$((16 * 1024))
high=$((1024 * 1024))
while [ $((high - low)) -gt 16 ]; do
  middle=$(((low + high) / 32 * 16))
  run_under "$middle"
  if [ "$ended" = started ]; then high=$middle; else low=$middle; fi
done
for step in $(seq 0 31); do run_under $((high + step * 16)); done
[ "$out_of_memory" -gt 0 ] || fail "no run ran out of memory"
[ "$succeeded" -gt 0 ] || fail "no run succeeded"
echo "PASSED"
