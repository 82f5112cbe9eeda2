#!/usr/bin/env bash
# A search ended by a termination signal, as a web server ends it when the
# browser goes away or a user presses Ctrl-C: the demonstration search in an
# installation with the yeast database prepared by tolvex-dbprep,
#  1. sent SIGTERM, and once more SIGINT, while it searches: it exits with
#     255, its results file and temporary files are gone, its job entry is
#     acknowledged and ended, and standard output says FATAL_ERROR with
#     message 520, which names that signal;
#  2. sent SIGHUP while it still reads the request: it exits with 255, the
#     results file it had opened is gone and standard output names SIGHUP.
#
#   search_signal_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# The control file's layout (CONTROL_HALF and the offsets the searches
# below read), as the program that uses the file has it.
export $("$build/tests/nph_tolvex/control_file_layout")
# shellcheck source=../end_to_end/installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
pid=
cleanup_test() { [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null; }
# The demonstration search without enzyme over the whole proteome, so that
# it is still searching when the signal comes, however fast the machine (it
# takes minutes; with trypsin an optimised build ends within a second).
open_installation signal "$shared/yeast/yeast-proteome.fasta"
mapfile -t fields < <(demo_field_pairs | sed 's/^Trypsin$/None/')

# The files of searches under the data folder. The copy of the request
# (".inp") stays after every unfinished search.
run_files() { find "$root/data" -name 'F*.dat*' ! -name '*.dat.inp' | sort; }

# The job entries of the process $1 in the control file: "job start end
# state acknowledged" per line.
job_entries() {
  python3 - "$root/data/tolvex.control" "$1" <<'EOF'
import os, struct, sys
data = open(sys.argv[1], "rb").read()
half, first_job, job_size = (int(os.environ[k]) for k in ("CONTROL_HALF", "CONTROL_JOBS", "CONTROL_JOB_ENTRY"))
for h in range(len(data) // half):
    for j in range(100):
        at = h * half + first_job + j * job_size
        job, process = struct.unpack_from("<ii", data, at)
        start, end, state = struct.unpack_from("<iii", data, at + 340)
        acknowledged = struct.unpack_from("<i", data, at + 432)[0]
        if job and process == int(sys.argv[2]):
            print(job, start, end, state, acknowledged)
EOF
}

# Waits for the program to end; its exit code must be 255 and its standard
# output ($work/out) must end the run as every failed run does: FATAL_ERROR
# with message 520, which says that the signal $1 stopped the search.
expect_killed() {
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 255 ] || fail "$1: exit code $status, expected 255: $(head -c 500 "$work/out")"
  [ "$(cat "$work/out")" = "FATAL_ERROR: M00520
The search was stopped by the signal $1 [M00520]" ] ||
    fail "$1: standard output does not end the run with message 520: $(head -c 500 "$work/out") $(head -c 500 "$work/err")"
}

# 1. SIGTERM, then SIGINT, during the search. A command started in the
#    background of a script ignores SIGINT, and the program leaves an ignored
#    signal ignored: env gives it back its default.
for signal in TERM INT; do
  (cd "$root/cgi" && exec env --default-signal=INT ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$mgf") \
    > "$work/out" 2> "$work/err" &
  pid=$!
  for _ in $(seq 1 1200); do
    [ -n "$(job_entries "$pid")" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the search ended before it made its job entry: $(cat "$work/out" "$work/err")"
    sleep 0.1
  done
  [ -n "$(run_files)" ] || fail "the search has no files to leave behind"
  searched=$pid
  kill -"$signal" "$pid"
  expect_killed "SIG$signal"
  [ -z "$(run_files)" ] || fail "SIG$signal: files left behind: $(run_files)"
  read -r _ start end state acknowledged <<< "$(job_entries "$searched")"
  [ "$start" != 0 ] && [ "$end" != 0 ] && [ "$state" = 8 ] && [ "$acknowledged" = 1 ] ||
    fail "SIG$signal: the job entry was not ended: start $start end $end state $state acknowledged $acknowledged"
done

# 2. SIGHUP while the request is read: it comes through a pipe that gives
#    the first part of the form and then nothing.
mkfifo "$work/request"
(cd "$root/cgi" && REQUEST_METHOD=POST CONTENT_TYPE="multipart/form-data; boundary=XyZ" CONTENT_LENGTH=100000 \
  exec ./nph-tolvex1 1 -commandline < "$work/request") > "$work/out" 2> "$work/err" &
pid=$!
exec 7> "$work/request"
printf -- '--XyZ\r\nContent-Disposition: form-data; name="DB"\r\n\r\nyeast\r\n--XyZ\r\n' >&7
printf -- 'Content-Disposition: form-data; name="FILE"; filename="a.mgf"\r\n\r\nBEGIN IONS\nPEPMASS=500\n' >&7
for _ in $(seq 1 600); do
  [ -n "$(run_files)" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the run ended while it read the request: $(cat "$work/out" "$work/err")"
  sleep 0.1
done
[ -n "$(run_files)" ] || fail "the run opened no results file"
kill -HUP "$pid"
expect_killed SIGHUP
exec 7>&-
[ -z "$(run_files)" ] || fail "SIGHUP: files left behind: $(run_files)"
echo "PASSED"
