#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test suite and gives the benchmarks a short smoke run.
#
# The sanitized build optimises the code under test (-O1; the test files
# themselves are not), so that the searches of the end-to-end tests take
# about a quarter less time than at -O0, and keeps line tables only (-g1),
# all that a report needs to name file and line; gold links it. Fuzzing with
# libFuzzer needs a build of its own with clang: scripts/fuzz.sh (here every
# fuzz target replays its seed corpus as a test).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
build="$here/build/test"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVEX_SANITIZE=ON -DTOLVEX_BENCH=ON \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold >/dev/null
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600

# The benchmarks' figures are taken in a Release build (-DTOLVEX_BENCH=ON);
# a short run of the sanitized ones keeps them working.
TOLVEX_BENCH_RESIDUES=1000000 "$build/bench/bench_seq" --benchmark_min_time=0.01
"$build/bench/bench_engine" --benchmark_min_time=0.01
"$build/bench/bench_search"
"$here/bench/work_bound_kinds.sh" "$build" --short

# The out-of-memory test runs the search under address-space limits, which
# AddressSanitizer's shadow memory does not admit (in the sanitized suite it
# is skipped): it runs here with the programs built without sanitizers or
# optimisation. It exits with 77 when the shared data is absent.
plain="$here/build/plain"
cmake -S "$here" -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG= -DTOLVEX_TESTS=OFF \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold >/dev/null
cmake --build "$plain" -j "$(nproc)" --target nph-tolvex1 tolvex-dbprep tolvex-results
shared=$(sed -n 's/^TOLVEX_SHARED_DATA:PATH=//p' "$build/CMakeCache.txt")
status=0
bash "$here/tests/nph_tolvex/end_to_end/out_of_memory_test.sh" "$plain" "$here" "$shared" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ]
