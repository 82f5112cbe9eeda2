#!/usr/bin/env bash
# A search gives the same results file whatever the number of search
# threads and however the threads happened to share the database entries:
# the demonstration search run with one search thread and then twice with
# eight, against small-yeast (plain and with a decoy search) and against
# the reviewed yeast proteome. Every results file must equal the one-thread
# file of its search but for the header's times (exec_time, date, time):
# the same best peptides among equal scores, the same tenth matches, the
# same homology thresholds (qplughole).
#
#   thread_count_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation thread_count "$shared/yeast/small-yeast.fasta" 1

# Lays the installation out again for a database and a number of search
# threads (the results folder stays) and prepares the database anew.
use_database() {
  stop_dbprep
  fasta=$1
  lay_out_installation "$root" "$build" "$fasta" 0 "$2"
  start_dbprep "$root"
}

# Runs the demonstration search with each further set of NAME VALUE fields
# given (one word list an argument) against FASTA, with one thread and then
# twice with eight, and compares the results files.
compare_thread_counts() {
  local database=$1
  shift
  local searches=("$@") one=() i round results
  use_database "$database" 1
  for i in "${!searches[@]}"; do
    # shellcheck disable=SC2086  # the fields are words
    one[i]=$(demo_search ${searches[i]})
    if grep -q '^q[0-9]*_p10=' "${one[i]}"; then tenth=yes; fi
  done
  use_database "$database" 8
  for round in 1 2; do
    for i in "${!searches[@]}"; do
      # shellcheck disable=SC2086
      results=$(demo_search ${searches[i]})
      cmp -s <(timeless "${one[i]}") <(timeless "$results") ||
        fail "$(basename "$database") '${searches[i]}' with eight threads (round $round) differs from one thread:
$(diff <(timeless "${one[i]}") <(timeless "$results") | head -20)"
    done
  done
}

tenth=
compare_thread_counts "$shared/yeast/small-yeast.fasta" "" "DECOY 1"
compare_thread_counts "$shared/yeast/yeast-proteome.fasta" ""
[ -n "$tenth" ] || fail "no query had ten matches: the tenth places were not compared"
echo "PASSED"
