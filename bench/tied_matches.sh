#!/usr/bin/env bash
# Sequence queries whose matches all tie: bare masses (and seq(X), which
# every peptide meets) match every peptide in their window at score 0. Each
# request is searched against the 6049-protein yeast proteome without an
# enzyme, as a sequence query (SEARCH SQ) with the demonstration search's
# other fields, by one search thread; for each the processor time (user
# plus system, seconds) and the peak resident memory (MB) of the search
# program are printed, with the machine's load average before the run.
#
#   bench/tied_matches.sh [BUILD_DIR]
#
# BUILD_DIR (default build/rel) must hold a Release build of nph-tolvex1,
# tolvex-dbprep and tolvex-results.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench_support.sh
. "$here/bench/bench_support.sh"
build=$(realpath "${1:-$here/build/rel}")
need_files "$fasta"
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is missing" >&2; exit 1; }
. "$here/scripts/installation.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tied_matches_XXXXXX")
trap 'stop_dbprep; rm -rf "$work"' EXIT
lay_out_installation "$work/install" "$build" "$fasta" 0 1 >/dev/null
start_dbprep "$work/install"

# run NAME TOLERANCE QUERY...: one query a line.
run() {
  local name=$1 tolerance=$2 output fields
  shift 2
  mapfile -t fields < <(demo_field_pairs |
    sed -e '/^SEARCH$/{n;s/.*/SQ/}' -e '/^CLE$/{n;s/.*/None/}' -e "/^TOL\$/{n;s/.*/$tolerance/}")
  printf '%s\n' "$@" > "$work/queries.txt"
  output="$work/$name.out"
  local before
  before=$(load)
  (cd "$work/install/cgi" && /usr/bin/time -f '%U %S %M' -o "$work/$name.time" \
    ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$work/queries.txt") > "$output" 2>&1 || true
  [ "$(sed -n 1p "$output")" = SUCCESS ] || { echo "$name: the search failed: $(head -5 "$output")" >&2; return 1; }
  awk -v name="$name" -v load="$before" \
    '{ printf "%-34s %7.2f s  %5d MB   (load %s)\n", name, $1 + $2, $3 / 1024, load }' "$work/$name.time"
}

run "one mass, TOL 2 Da" 2 1500.0
run "one mass, TOL 30 Da" 30 1500.0
run "eight masses, TOL 30 Da" 30 800.0 1000.0 1200.0 1400.0 1600.0 1800.0 2000.0 2200.0
run "3000.0 seq(X), TOL 250 Da" 250 '3000.0 seq(X)'
