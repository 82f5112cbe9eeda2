#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz and runs each for the given
# number of seconds (default 10), starting from its seed corpus and the
# corpus earlier runs grew in build/fuzz/corpus, as many at a time as nproc
# allows (`taskset -c 0,1 scripts/fuzz.sh` runs two at a time). A crash,
# leak, time-out or broken property fails the target: its log is shown, its
# reproducer is left in build/fuzz/artifacts, the other targets still run
# and the script fails.
#
#   scripts/fuzz.sh [seconds]
#   scripts/fuzz.sh --build-only                          # builds, runs none
#   build/fuzz/fuzz/fuzz_NAME build/fuzz/artifacts/FILE    # replays one input
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_only=false
[ "${1:-}" != --build-only ] || { build_only=true; shift; }
seconds=${1:-10}
build="$here/build/fuzz"

# Optimised as far as a fuzzer needs (-O1) and with line tables only, which a
# report needs to name file and line: the build takes a tenth less time.
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  -DTOLVEX_FUZZ=ON -DTOLVEX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets
! "$build_only" || exit 0

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/corpus" "$build/artifacts"
# The targets run as many at a time as there are processors to run them
# (nproc: those this process may use), each for the full time, each with its
# own corpus, log and reproducers; each records its exit status in
# build/fuzz/NAME.status, which a target that was stopped leaves absent.
slots=$(nproc)
trap 'kill $(jobs -pr) 2>/dev/null || true' EXIT
names=()
while read -r binary seeds; do
  name=$(basename "$binary")
  names+=("$name")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  # Seed folders are copied; a real input file is cut to its first 4 kB.
  for seed in $seeds; do
    if [ -d "$seed" ]; then
      cp -n "$seed"/* "$corpus"/
    else
      head -c 4096 "$seed" >"$corpus/slice-$(basename "$seed")"
    fi
  done
  rm -f "$build/$name.status"
  while [ "$(jobs -pr | wc -l)" -ge "$slots" ]; do wait -n || true; done
  (
    status=0
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" "$corpus" </dev/null >"$build/$name.log" 2>&1 ||
      status=$?
    echo "$status" >"$build/$name.status"
  ) &
done <"$build/fuzz_targets.txt"
wait
passed=0
failed=()
for name in "${names[@]}"; do
  log="$build/$name.log"
  if [ "$(cat "$build/$name.status" 2>/dev/null)" = 0 ]; then
    echo "fuzz: $name ok, $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") runs"
    passed=$((passed + 1))
  else
    tail -n 40 "$log"
    echo "fuzz: $name FAILED (log $log)"
    failed+=("$name")
  fi
done
echo "fuzz: $passed passed, ${#failed[@]} failed"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}; reproducers in $build/artifacts" >&2
  exit 1
fi
