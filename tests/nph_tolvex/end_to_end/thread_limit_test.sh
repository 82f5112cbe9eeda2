#!/usr/bin/env bash
# The demonstration search (two search threads) under a limit on the
# program's threads, as the account's limit on its processes and threads
# (ulimit -u) sets one, simulated for any account by thread_room.c. Beside
# its main thread the program keeps one standing thread (the one that
# watches for termination signals): with room for that thread and exactly
# its search threads, or more, the search gives the results file it gives
# without a limit (its helpers, which read the peak list ahead and write
# the query sections, do their work on the search's own thread when the
# system gives them none, and never take a search thread's place); with
# room for fewer it ends with message 592, which names the limit and the
# search thread refused, never with message 432 (out of memory).
#
#   thread_limit_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation thread_limit "$shared/yeast/small-yeast.fasta" 2
mapfile -t demo < <(demo_field_pairs)
preload="$build/tests/nph_tolvex/libthread_room.so"
[ -f "$preload" ] || fail "no $preload: build the thread_room target"

# The demonstration search with room for $1 threads beside the program's
# main one (none: no limit); output in $work/out, exit code in $status. The
# writer of the query sections, the third thread the program asks for with
# the default attributes (after the signal watch and the peak-list reader),
# keeps its room until the program ends, however fast it writes: the order
# in which the threads start decides.
search() {
  local limit=()
  [ -z "$1" ] || limit=(LD_PRELOAD="$preload" TOLVEX_THREAD_ROOM="$1" TOLVEX_THREAD_ROOM_KEPT=3)
  status=0
  (cd "$root/cgi" && env "${limit[@]}" ./nph-tolvex1 1 -commandline "${demo[@]}" FILE "$mgf") > "$work/out" 2>&1 ||
    status=$?
}

search ""
unlimited=$(results_of "$work/out")
for room in 3 4; do
  search "$room"
  results=$(results_of "$work/out")
  cmp -s <(timeless "$unlimited") <(timeless "$results") ||
    fail "room for $room threads: the results differ from the search without a limit:
$(diff <(timeless "$unlimited") <(timeless "$results") | head -20)"
done
# The room and the search thread refused.
for refused in "0 0" "1 0" "2 1"; do
  read -r room thread <<< "$refused"
  search "$room"
  [ "$status" != 0 ] || fail "room for $room threads: exit code 0: $(head -c 600 "$work/out")"
  [ "$(sed -n 1p "$work/out")" = "FATAL_ERROR: M00592" ] &&
    grep -q "Search thread $thread could not be started: the system refused another thread (Resource temporarily unavailable)" "$work/out" ||
    fail "room for $room threads: not message 592 naming the limit and thread $thread: $(head -c 600 "$work/out")"
done
echo "PASSED"
