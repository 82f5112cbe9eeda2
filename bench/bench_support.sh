# Helpers of the benchmark and comparison scripts (sourced once $here names
# the source tree).

# The shared test data: the demo spectra and the yeast proteome.
shared=${TOLVEX_SHARED_DATA:-$here/../shared/data}
mgf="$shared/yeast/demo.mgf"
fasta="$shared/yeast/yeast-proteome.fasta"

# Stops (status 2) unless every argument is a positive whole number.
need_whole_numbers() {
  local number
  for number in "$@"; do
    [[ $number =~ ^[1-9][0-9]*$ ]] || { echo "$0: not a positive whole number: $number" >&2; exit 2; }
  done
}

# Stops when the peer, Debian's comet-ms, is not installed.
need_peer() {
  command -v comet-ms >/dev/null || { echo "comet-ms is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
}

# Stops when one of the shared data files is missing.
need_files() {
  local file
  for file in "$@"; do
    [ -f "$file" ] || { echo "$file is missing (set TOLVEX_SHARED_DATA)" >&2; exit 1; }
  done
}

# Runs a command (its output discarded); prints "wall cpu" in seconds, the
# processor time being user plus system time of the command and its children.
timed() {
  local TIMEFORMAT='%R %U %S' times
  times=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ print $1, $2 + $3 }' <<< "$times"
}

# The load average now (1, 5 and 15 minutes).
load() { cut -d' ' -f1-3 /proc/loadavg; }

# A results file without the lines that name the run (dates, times, job
# numbers, paths, the program's version), so that two runs' or two builds'
# files compare with diff.
results_without_run() {
  grep -Ev '^(date|time|exec_time|file|URL|sessionID|FILE|INTERMEDIATE|release|searchTitle|version|COM|USERNAME)=' \
    "$1" | sed -E 's/F[0-9]{6}\.dat/F000000.dat/g'
}
