#!/usr/bin/env bash
# The search threads of a database run on the processors its line of the
# Processor section names, thread t on the t-th: the demonstration search
# with three search threads of a database given two processors the test may
# run on (the second before the first) and a third it may not, held
# (hold_at_open.c) once its third search thread has been created. Each
# thread's affinity, read from /proc while the search is held: one thread on
# each of the two processors, every other thread of the program on all the
# processors the test may use; the processor it may not use is reported
# (151) and its thread runs unbound. Let go, the search succeeds.
# Skipped (77) when the test may run on fewer than two processors.
#
#   processor_binding_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
set -euo pipefail

build=$1
source_dir=$2
shared=$3
hold="$build/tests/nph_tolvex/libhold_at_open.so"
[ -f "$hold" ] || { echo "FAILED: $hold is not built" >&2; exit 1; }
held=
cleanup_test() { [ -z "$held" ] || kill -9 "$held" 2>/dev/null || true; }
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"

# The processors this test may run on, ascending, and the first below 64
# that it may not.
read -r -a allowed <<< "$(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')"
[ "${#allowed[@]}" -ge 2 ] || { echo "SKIPPED: the test may run on ${#allowed[@]} processor only"; exit 77; }
outside=$(python3 -c 'import os; a = os.sched_getaffinity(0); print(next(p for p in range(64) if p not in a))')
first=${allowed[0]}
second=${allowed[1]}
# As the system lists them (ranges joined by "-").
all_allowed=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/$$/status)

open_installation processor_binding "$shared/yeast/small-yeast.fasta" 3
printf 'Processor\nyeast=%s,%s,%s\nend\n' "$second" "$first" "$outside" >> "$root/config/tolvex.dat"

mapfile -t demo < <(demo_field_pairs)
(cd "$root/cgi" && ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" LD_PRELOAD="$hold" \
  TOLVEX_HOLD_AT_OPEN=.que.0 TOLVEX_HOLD_AT_THREAD=3 \
  exec ./nph-tolvex1 1 -commandline "${demo[@]}" FILE "$mgf") > "$work/held.out" 2>&1 &
held=$!
# Held first where it has its queries (SIGSTOP), continued, then held once
# more when its third search thread has been created (10 minutes at most
# for each: a deadline, not a measure).
held_now() {
  for _ in $(seq 6000); do
    [ "$(awk '{ print $3 }' "/proc/$held/stat" 2>/dev/null)" = T ] && return 0
    kill -0 "$held" 2>/dev/null || break
    sleep 0.1
  done
  fail "the search never held $1: $(cat "$work/held.out")"
}
held_now "at its queries"
kill -CONT "$held"
held_now "at its third search thread"

# Each thread's processors while the threads search.
declare -A threads_on=()
for status in /proc/"$held"/task/*/status; do
  on=$(awk '/^Cpus_allowed_list:/ { print $2 }' "$status")
  threads_on[$on]=$((${threads_on[$on]:-0} + 1))
done
summary=$(for on in "${!threads_on[@]}"; do echo "${threads_on[$on]} thread(s) on $on"; done)
[ "${threads_on[$second]:-0}" = 1 ] && [ "${threads_on[$first]:-0}" = 1 ] ||
  fail "not one search thread on each of processors $second and $first: $summary"
for on in "${!threads_on[@]}"; do
  [ "$on" = "$first" ] || [ "$on" = "$second" ] || [ "$on" = "$all_allowed" ] ||
    fail "a thread runs on processors $on, neither its own nor the test's $all_allowed: $summary"
done
[ "${threads_on[$all_allowed]:-0}" -ge 2 ] ||
  fail "the program's own thread and the unbound third search thread do not run on every processor: $summary"

kill -CONT "$held"
code=0
wait "$held" || code=$?
held=
[ "$code" = 0 ] && grep -qx SUCCESS "$work/held.out" || fail "the held search ended with $code: $(cat "$work/held.out")"
grep -q "^Processor $outside specified for database yeast is not in ProcessorSet= \[M00151\]" "$work/held.out" ||
  fail "processor $outside, outside those of the test, is not reported: $(cat "$work/held.out")"
echo "PASSED"
