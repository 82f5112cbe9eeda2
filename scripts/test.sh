#!/usr/bin/env bash
# The test command. Three builds, each checking what the others cannot:
#
# build/test     everything with AddressSanitizer and UndefinedBehaviorSanitizer,
#                compiled by clang (warnings fatal), which builds it in some
#                six tenths of the processor time GCC takes; every test
#                suite runs here, every fuzz target replays its seed corpus.
#                It optimises the
#                code under test (-O1; the test files themselves are not), so
#                that the searches of the end-to-end tests take about a
#                quarter less time than at -O0, and keeps line tables only
#                (-g1), all that a report needs to name file and line; gold
#                links it.
# build/rel      the Release build (GCC, -O3, warnings fatal), built as a
#                plain build of that tree builds it: the libraries, programs
#                and benchmarks. Full optimisation finds warnings in the
#                code that -O1 does not, and GCC warns of things that clang
#                does not. The test programs are not part of an optimised
#                tree's plain build: they compile and run in build/test, and
#                compiling them again at -O3 took two thirds of this build's
#                time; GCC checks them all the same
#                (scripts/test_warnings.py: each test and fuzz source
#                compiled with its warning options, without optimisation
#                and without an object), as a GCC Debug tree builds them.
#                The benchmarks,
#                whose figures are taken in this build, get a short smoke
#                run; the out-of-memory test and the results reader's
#                memory test run with its programs, as they run the search
#                and the reader under address-space limits that
#                AddressSanitizer's shadow memory does not admit (in
#                build/test they are skipped).
# build/fuzz     scripts/fuzz.sh: the fuzz targets built with clang and
#                libFuzzer, each run for TOLVEX_FUZZ_SECONDS (default 5).
#
# At the end it prints how long each of its stages took, names the ten
# slowest tests and lists every test case and script that was skipped, with
# the reason each gave. Without the shared test data the tests that search
# real data skip, and the list says so. With CI=true (.ci/run) it refuses
# to start without the shared test data, and fails at the end when anything
# was skipped beyond the expected skips (expected_skips below).
# docs/building-and-testing.md describes it for its readers.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$here/build/test"
release="$here/build/rel"

# The skips of every run of this command on a machine set up by
# scripts/setup.sh, each with the reason it gives, as the list of skips
# shows it ("NAME: REASON"). A listed case that skips for another reason is
# not expected.
# - out_of_memory and results_bounds run the search program and
#   tolvex-results under address-space limits, which AddressSanitizer does
#   not admit: they run in build/rel instead.
# - HeapTest.FreshHeapAfterTheSetUpFaultsOncePerHugePage: the sanitizer's
#   allocator has no heap of the system's to set up.
# - SeqIterDecoyChild.Write runs only as the second process of the decoy
#   test, which runs it with its own settings; run alone it has nothing to do.
# - MsiuNetwork.RefusesNamesThatDoNotExist and
#   NodeEdit.OkRefusesNamesThatDoNotExist skip only on a machine without a
#   reachable name server: there an unknown name cannot be told from a name
#   server that does not answer.
# - Processors.RealMachineAgreesWithSysfs compares what the processor probe
#   found with the system's own account of the processors. It skips where the
#   probe cannot read the processors' packages and cores, as on some virtual
#   machines ("single core"), or where the command runs on fewer processors
#   than the machine has online (as under taskset -c 0,1), which keeps the
#   probe from pinning itself to each.
expected_skips=(
  "build/test out_of_memory: the search program is built with AddressSanitizer, which runs under no address-space limit"
  "build/test results_bounds: tolvex-results is built with AddressSanitizer, which runs under no address-space limit"
  "build/test test_platform HeapTest.FreshHeapAfterTheSetUpFaultsOncePerHugePage: the sanitizer's allocator has no heap to set up"
  "build/test test_common SeqIterDecoyChild.Write: runs only as the second process of the decoy test"
  "build/test test_msiu MsiuNetwork.RefusesNamesThatDoNotExist: the resolver answers: Temporary failure in name resolution"
  "build/test test_tolvex_msi_ca_cluster NodeEdit.OkRefusesNamesThatDoNotExist: the resolver answers: Temporary failure in name resolution"
  "build/test test_config Processors.RealMachineAgreesWithSysfs: probe did not run: single core"
  "build/test test_config Processors.RealMachineAgreesWithSysfs: the process may not run on every processor, so the probe cannot pin itself to each"
)

# How long each stage took, printed at the end: the stage's name and its
# seconds, a pair for each stage ended so far. A stage runs from the end of
# the one before (the first from the start of the command).
SECONDS=0
stage_times=()
stage_started=$SECONDS
end_stage() {
  stage_times+=("$1" $((SECONDS - stage_started)))
  stage_started=$SECONDS
}
print_stage_times() {
  local i
  echo "Time of each stage (minutes:seconds):"
  for ((i = 0; i < ${#stage_times[@]}; i += 2)); do
    printf '  %5d:%02d  %s\n' $((stage_times[i + 1] / 60)) $((stage_times[i + 1] % 60)) "${stage_times[i]}"
  done
  printf '  %5d:%02d  %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "the whole command"
}

# The shared test data the tests read: the build's setting, or the folder
# beside the clone.
shared=$(sed -n 's/^TOLVEX_SHARED_DATA:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
shared=$(realpath -m -- "${shared:-$here/../shared/data}")
data_missing=()
for file in small-yeast.fasta yeast-proteome.fasta demo.mgf demo.ms2; do
  [ -f "$shared/yeast/$file" ] || data_missing+=("$file")
done
if [ "${CI:-}" = true ] && [ "${#data_missing[@]}" -gt 0 ]; then
  echo "$0: the shared test data is absent ($shared/yeast has no ${data_missing[*]}): the tests that search" \
    "real data would be skipped. Put it there and run again." >&2
  exit 1
fi

"$here/scripts/setup.sh"
# The tests run the interpreters and tools of the system's packages, which
# scripts/setup.sh installed, ahead of any version manager's shims on the
# path: the end-to-end tests start Python often, and a shim that
# costs a second each start would add a quarter to their time.
export PATH="/usr/bin:$PATH"
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# ctest in build folder $1 with the options that follow, its results kept
# in $1/Testing/results for the list of skips: ctest's own report, and the
# report of each GoogleTest program, whose skipped cases ctest does not see.
# The tests make their temporary files in a folder of this run's (TMPDIR),
# which must be empty again when they have ended: a test that leaves a file
# or folder there, or a process of a test that outlives it and writes
# there, fails the command.
run_ctest() {
  local folder=$1 results scratch status=0 left
  results=$(realpath -m -- "$folder")/Testing/results
  shift
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_tests_XXXXXX")
  # Open to the other accounts some tests run programs under, as /tmp is.
  chmod 1777 "$scratch"
  rm -rf "$results" && mkdir -p "$results/gtest" &&
    TMPDIR="$scratch" GTEST_OUTPUT="xml:$results/gtest/" \
      ctest --test-dir "$folder" --output-junit "$results/ctest.xml" "$@" || status=$?
  left=$(find "$scratch" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
  rm -rf "$scratch"
  [ "$status" -eq 0 ] || return "$status"
  if [ -n "$left" ]; then
    echo "$0: the tests of $folder left in their temporary folder:" $left >&2
    return 1
  fi
}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DTOLVEX_SANITIZE=ON -DTOLVEX_WRITE_FAULTS=ON \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold >/dev/null
cmake --build "$build" -j "$jobs"
end_stage "set-up and the sanitized build"

# The Release and fuzz builds compile while the sanitized tests run, at the
# lowest priority: many of those tests wait (on nodes, time-outs, child
# programs) more than they compute, and the builds take the processor time
# they leave. The builds run in a process group of their own, which ends
# with this script; their output is shown once they have ended.
builds_log="$here/build/builds.log"
set -m
(
  nice -n 19 cmake -S "$here" -B "$release" -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=Release -DTOLVEX_BENCH=ON \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold >/dev/null &&
    nice -n 19 cmake --build "$release" -j "$jobs" &&
    nice -n 19 "$here/scripts/fuzz.sh" --build-only &&
    nice -n 19 python3 "$here/scripts/test_warnings.py" "$release" "$jobs"
) > "$builds_log" 2>&1 &
builds=$!
set +m
trap 'kill -- -"$builds" 2>/dev/null || true' EXIT
run_ctest "$build" --output-on-failure -j "$jobs" --timeout 600
end_stage "the sanitized tests, the Release and fuzz builds compiling beside them"
builds_status=0
wait "$builds" || builds_status=$?
end_stage "what was left of the Release and fuzz builds"
trap - EXIT
cat "$builds_log"
[ "$builds_status" -eq 0 ] || { echo "$0: the Release or fuzz build, or GCC's check of the test sources, failed" >&2; exit "$builds_status"; }

TOLVEX_BENCH_RESIDUES=1000000 "$release/bench/bench_seq" --benchmark_min_time=0.01
"$release/bench/bench_engine" --benchmark_min_time=0.01
"$release/bench/bench_search"
"$release/bench/bench_cluster_merge"
"$release/bench/bench_results_reader"
"$here/bench/work_bound_kinds.sh" "$release" --short
run_ctest "$release" --output-on-failure -R '^(out_of_memory|results_bounds)$'

"$here/scripts/fuzz.sh" "${TOLVEX_FUZZ_SECONDS:-5}"
end_stage "the benchmark smoke runs, the Release build's tests and the fuzz runs"

echo
print_stage_times
echo
# Before the list of skips, the ten slowest tests of the sanitized build with
# their times: a change that lengthens the command shows here first.
python3 "$here/scripts/slowest_tests.py" "build/test=$build/Testing/results/ctest.xml"
echo
expected=()
[ "${CI:-}" != true ] || for skip in "${expected_skips[@]}"; do expected+=(--expected "$skip"); done
python3 "$here/scripts/skipped_tests.py" "${expected[@]}" \
  "build/test=$build/Testing/results" "build/rel=$release/Testing/results"
if [ "${#data_missing[@]}" -gt 0 ]; then
  echo "The shared test data is absent ($shared/yeast has no ${data_missing[*]}): the tests that search real" \
    "data were skipped."
fi
