#!/usr/bin/env bash
# The demonstration search on the master of a loopback cluster of three
# nodes under a limit on the master's threads, as the account's limit on its
# processes and threads (ulimit -u) sets one, simulated by thread_room.c. A
# master's search threads are its node threads, one a node; beside its main
# thread it keeps one standing thread (the one that watches for termination
# signals). With room for that thread and exactly one thread a node, every
# node searches its part: the thread that writes the block's query sections
# starts only once the node threads have (or the sections are written on the
# search's own thread), and never takes a node thread's place, which would
# have the master give that node up (message 509) and hand its part to the
# others. The writer of the query sections, the third thread the master asks
# for with the default attributes (after the signal watch and the peak-list
# reader), is made to keep its room until the search ends, so that the
# order in which the threads start decides, not how fast the writer is. The
# results file is the master's without a limit. Only the master is limited:
# the node services and their workers run as they were started.
#
#   cluster_thread_limit_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
# shellcheck source=cluster_search_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_search_start.sh" tolvex_cluster_threads "$@"
preload="$build/tests/nph_tolvex/libthread_room.so"
[ -f "$preload" ] || fail "no $preload: build the thread_room target"

open_search_cluster
search "$work/master" "$work/unlimited.out" || fail "the cluster search failed: $(cat "$work/unlimited.out")"
unlimited=$(cluster_results_of "$work/master" "$work/unlimited.out")

workers() { grep -c '^worker ' "$work/node$1/node.log"; }
declare -a before
for n in 1 2 3; do before[$n]=$(workers "$n"); done
# The preload and the room reach the master's search program alone.
mapfile -t fields < <(demo_field_pairs)
(cd "$work/master/cgi" && timeout 600 env LD_PRELOAD="$preload" TOLVEX_THREAD_ROOM=4 TOLVEX_THREAD_ROOM_KEPT=3 \
  ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$mgf") > "$work/limited.out" ||
  fail "room for 4 threads: the cluster search failed: $(cat "$work/limited.out")"
limited=$(cluster_results_of "$work/master" "$work/limited.out")
for n in 1 2 3; do
  [ "$(workers "$n")" -eq $((before[n] + 1)) ] || fail "room for 4 threads: node $n did not search its part"
done
diff <(timeless "$unlimited") <(timeless "$limited") > "$work/diff" ||
  fail "room for 4 threads: the results differ from the search without a limit: $(head -20 "$work/diff")"
echo "PASSED"
