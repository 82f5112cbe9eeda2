#!/usr/bin/env bash
# The peak memory of tolvex-dbprep preparing one large FASTA file: ENTRIES
# entries (default 3,000,000) made from the yeast proteome by
# bench/accession_fasta.py, a handful of them bearing an earlier entry's
# accession. Prints the maximum resident set of the program (MB, as
# /usr/bin/time gives it) from its start to its "ready", the seconds it
# took, and the machine's load average before the run; checks that the
# program named the repeated accessions as the generator made them.
#
#   bench/dbprep_memory.sh [BUILD_DIR] [ENTRIES]
#
# BUILD_DIR (default build/rel) must hold a Release build of tolvex-dbprep.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench_support.sh
. "$here/bench/bench_support.sh"
build=$(realpath "${1:-$here/build/rel}")
entries=${2:-3000000}
need_whole_numbers "$entries"
need_files "$fasta"
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is missing" >&2; exit 1; }
program="$build/tools/tolvex-dbprep"
[ -x "$program" ] || { echo "$0: $program is missing (build tolvex-dbprep)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dbprep_memory_XXXXXX")
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/db"
repeats=5
python3 "$here/bench/accession_fasta.py" "$fasta" "$entries" "$repeats" > "$work/db/large.fasta" 2> "$work/made.txt"
cat > "$work/tolvex.dat" <<CONFIG
Databases
Large	$work/db/large.fasta	AA	1234	1	1	1	2	0	0	2	3	0
end

PARSE
RULE_2	">\([^ ]*\)"
end

Options
TolvexControlFile	$work/control.dat
TolvexJobIdFile	$work/jobid.txt
MonitorLogFile	$work/monitor.log
ErrorLogFile	$work/errorlog.txt
end
CONFIG

before=$(load)
start=$(date +%s.%N)
/usr/bin/time -f '%M' -o "$work/time.txt" "$program" -c "$work/tolvex.dat" > "$work/out.txt" 2>&1 &
pid=$!
until grep -q '^ready$' "$work/out.txt"; do
  kill -0 "$pid" 2>/dev/null || { echo "tolvex-dbprep ended without getting ready:" >&2; cat "$work/out.txt" >&2; exit 1; }
  sleep 0.2
done
seconds=$(awk -v start="$start" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - start }')
# time(1) sends the program the signal it receives only as its child's
# parent: the program itself is stopped.
kill "$(pgrep -P "$pid" -x tolvex-dbprep)"
wait "$pid" || true
pid=
expected=$(sed -n 's/^\([0-9]*\) repeated accessions, the first \(.*\)$/\1 entries of .* bear the accession of an earlier entry (the first: \2)/p' \
  "$work/made.txt")
grep -q "$expected" "$work/out.txt" ||
  { echo "tolvex-dbprep did not name the repeated accessions as made ($(cat "$work/made.txt")):" >&2; cat "$work/out.txt" >&2; exit 1; }
awk -v entries="$entries" -v seconds="$seconds" -v load="$before" \
  '{ printf "tolvex-dbprep, %d entries: peak resident %d MB, %s s to ready  (load %s)\n", entries, $1 / 1024, seconds, load }' \
  "$work/time.txt"
