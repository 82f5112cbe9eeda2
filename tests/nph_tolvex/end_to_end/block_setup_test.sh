#!/usr/bin/env bash
# How a block of queries is set up for its search, seen in the results file
# of the demonstration search against the 56-protein yeast database:
#  the queries are searched and numbered in the order of their relative
#  masses, whatever the order of the spectra and the charges each gives
#  ("2+ and 3+" makes two queries of one spectrum).
#
#   block_setup_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation blocks "$shared/yeast/small-yeast.fasta"

plain=$(demo_search)
sed -n '/name="summary"/,/^--gc0p4Jq0M2Yt08jU534c0p/p' "$plain" |
  awk -F= '/^qmass[0-9]+=/ { count++; if (count > 1 && $2 + 0 < last) late = late " " substr($1, 6); last = $2 + 0 }
    END { if (late != "" || count != 166) { print count " queries; lighter than the one before:" late; exit 1 } }' \
  > "$work/order" ||
  fail "the queries are not in mass order: $(cat "$work/order")"

echo "PASSED"
