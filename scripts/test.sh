#!/usr/bin/env bash
# The test command. Three builds, each checking what the others cannot:
#
# build/test     everything with AddressSanitizer and UndefinedBehaviorSanitizer;
#                every test suite runs here, every fuzz target replays its seed
#                corpus. It optimises the code under test (-O1; the test files
#                themselves are not), so that the searches of the end-to-end
#                tests take about a quarter less time than at -O0, and keeps
#                line tables only (-g1), all that a report needs to name file
#                and line; gold links it.
# build/rel      the README's Release build (-O3, warnings fatal): programs,
#                tests and benchmarks. Full optimisation finds warnings that
#                -O1 does not, so this build is how they are seen. The
#                benchmarks, whose figures are taken in this build, get a short
#                smoke run; the out-of-memory test runs with its programs, as
#                it runs the search under address-space limits that
#                AddressSanitizer's shadow memory does not admit (in build/test
#                it is skipped).
# build/fuzz     scripts/fuzz.sh: the fuzz targets built with clang and
#                libFuzzer, each run for TOLVEX_FUZZ_SECONDS (default 5).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

build="$here/build/test"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVEX_SANITIZE=ON \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600

release="$here/build/rel"
cmake -S "$here" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVEX_BENCH=ON \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold >/dev/null
cmake --build "$release" -j "$jobs"
TOLVEX_BENCH_RESIDUES=1000000 "$release/bench/bench_seq" --benchmark_min_time=0.01
"$release/bench/bench_engine" --benchmark_min_time=0.01
"$release/bench/bench_search"
"$release/bench/bench_cluster_merge"
"$here/bench/work_bound_kinds.sh" "$release" --short
ctest --test-dir "$release" --output-on-failure -R '^out_of_memory$'

"$here/scripts/fuzz.sh" "${TOLVEX_FUZZ_SECONDS:-5}"
