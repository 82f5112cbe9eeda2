#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz and runs each for the given
# number of seconds (default 10), starting from its seed corpus and the
# corpus earlier runs grew in build/fuzz/corpus. A crash, leak, time-out or
# broken property fails the target: its log is shown, its reproducer is left
# in build/fuzz/artifacts, the other targets still run and the script fails.
#
#   scripts/fuzz.sh [seconds]
#   build/fuzz/fuzz/fuzz_NAME build/fuzz/artifacts/FILE    # replays one input
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-10}
build="$here/build/fuzz"

# Optimised as far as a fuzzer needs (-O1) and with line tables only, which a
# report needs to name file and line: the build takes a tenth less time.
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  -DTOLVEX_FUZZ=ON -DTOLVEX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/corpus" "$build/artifacts"
passed=0
failed=()
while read -r binary seeds; do
  name=$(basename "$binary")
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
  log="$build/$name.log"
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" "$corpus" </dev/null >"$log" 2>&1; then
    echo "fuzz: $name ok, $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") runs"
    passed=$((passed + 1))
  else
    tail -n 40 "$log"
    echo "fuzz: $name FAILED (log $log)"
    failed+=("$name")
  fi
done <"$build/fuzz_targets.txt"
echo "fuzz: $passed passed, ${#failed[@]} failed"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}; reproducers in $build/artifacts" >&2
  exit 1
fi
