#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test suite.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
build="$here/build/test"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVEX_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600

# The fuzz targets run for a few seconds each under libFuzzer when clang and
# its fuzzer library are there (ctest above has replayed their seed corpora).
if command -v clang++ >/dev/null &&
   [ -f "$(clang++ -print-runtime-dir)/libclang_rt.fuzzer-$(uname -m).a" ]; then
  "$here/scripts/fuzz.sh" 5
fi

# Benchmarks build in Release; a short smoke run keeps them working.
bench="$here/build/bench"
cmake -S "$here" -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVEX_TESTS=OFF -DTOLVEX_BENCH=ON >/dev/null
cmake --build "$bench" -j "$(nproc)"
TOLVEX_BENCH_RESIDUES=1000000 "$bench/bench/bench_seq" --benchmark_min_time=0.01
"$bench/bench/bench_engine" --benchmark_min_time=0.01
"$bench/bench/bench_search"
