#!/usr/bin/env bash
# The files of searches that share a results folder, run as processes: an
# installation with the 56-protein yeast database prepared by tolvex-dbprep,
# then
#  1. a search that fails leaves the results file of an earlier search alone,
#     whether its job number or -f named that file; a search given the job
#     number of a finished search is refused, naming its results file, and
#     the file stays as it was;
#  2. a second search given the job number of a running search is refused
#     and touches nothing of it; the first completes;
#  3. links put at the names of a search's temporary files lead nowhere: the
#     file they point at stays as it was;
#  4. with MaxConcurrentSearches 1, a search killed with SIGKILL does not
#     keep its job entry running for ever: the next search runs, the entry
#     says "Job crashed?", and the killed search's job number can be used
#     again;
#  5. another process holds the job-number counter file's first byte past
#     the wait (as a search stopped at its claim does): a search with a job
#     number to take, and one given its number, each end FATAL_ERROR naming
#     the lock and the file, hand out no number, and leave the folder as it
#     was but for the copy of the refused request (the upload copy of an
#     earlier refused search at the start number too);
#  6. a search killed with SIGKILL once it has its first query file: the
#     next search removes its claim and temporary files (its upload copy
#     stays), and leaves those of a search still running, which completes;
#  7. -f naming the search's own peak list (as typed, by "./", by a link or
#     a hard link) or the request on standard input is refused before
#     anything is written, and the input stays as it was.
#
#   file_claims_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# The control file's layout (CONTROL_HALF and the offsets the searches
# below read), as the program that uses the file has it.
export $("$build/tests/nph_tolvex/control_file_layout")
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
first_pid=
holder_pid=
cleanup_test() {
  [ -z "$first_pid" ] || kill "$first_pid" 2>/dev/null
  [ -z "$holder_pid" ] || kill "$holder_pid" 2>/dev/null
}
open_installation claims "$shared/yeast/small-yeast.fasta"
mapfile -t fields < <(demo_field_pairs)
cgi="$root/cgi"

# Runs a command-line search with the arguments before the request's fields;
# its output goes to the file named first. The exit code is the program's.
search() {
  local output=$1
  shift
  (cd "$cgi" && ./nph-tolvex1 1 -commandline "$@" "${fields[@]}" FILE "$mgf") > "$output" 2>&1
}
# The same with a peak list that does not exist: the search fails after it
# has chosen its results file.
failing_search() {
  local output=$1
  shift
  (cd "$cgi" && ./nph-tolvex1 1 -commandline "$@" "${fields[@]}" FILE "$work/missing.mgf") > "$output" 2>&1
}
succeeded() { [ "$(sed -n 1p "$1")" = SUCCESS ] || fail "the search did not succeed: $(cat "$1")"; }
# The results file a successful search names.
named_results() { (cd "$cgi" && realpath "$(sed -n 2p "$1")"); }
# The job entries of a process in the control file: "job end-time status".
# With a second argument (wait), first polls until the process has a running
# entry, has ended, or two minutes have passed; one reader polls, so that
# the start of a reader per poll cannot outlast a short search.
entries_of() {
  python3 - "$root/data/tolvex.control" "$@" <<'EOF'
import os, struct, sys, time
HALF, JOBS, ENTRY = (int(os.environ[k]) for k in ("CONTROL_HALF", "CONTROL_JOBS", "CONTROL_JOB_ENTRY"))
pid = int(sys.argv[2])

def entries():
    data = open(sys.argv[1], "rb").read()
    found = []
    for h in range(len(data) // HALF):
        for i in range(100):
            at = h * HALF + JOBS + i * ENTRY
            job, owner = struct.unpack_from("<ii", data, at)
            start, end, status = struct.unpack_from("<iii", data, at + 340)
            if job and start and owner == pid:
                found.append((job, end, status))
    return found

def alive():
    try:
        state = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"

if len(sys.argv) > 3:
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and alive() and not any(s == 1 for _, _, s in entries()):
        time.sleep(0.01)
for job, end, status in entries():
    print(job, end, status)
EOF
}

# 1. A failed search and the results file of an earlier one.
search "$work/out1" --jobNumber 501
succeeded "$work/out1"
earlier=$(named_results "$work/out1")
folder=$(dirname "$earlier")
cp "$earlier" "$work/earlier.dat"
failing_search "$work/out1b" --jobNumber 501 && fail "the search with a missing peak list succeeded"
cmp -s "$earlier" "$work/earlier.dat" || fail "a failed search with the job number changed $earlier"
[ -f "$earlier.flg" ] || fail "a failed search with the job number removed $earlier.flg"
search "$work/out1d" --jobNumber 501 && fail "a search given a finished search's job number succeeded"
grep -q "Can't open [^ ]*/$(basename "$earlier") for \"w\"" "$work/out1d" ||
  fail "the search given a finished search's job number was not refused clearly: $(cat "$work/out1d")"
cmp -s "$earlier" "$work/earlier.dat" || fail "a search given the job number replaced $earlier"
[ ! -e "$earlier.part" ] || fail "the refused search left $earlier.part"
echo "an earlier search's results" > "$work/given.dat"
: > "$work/given.dat.flg"
failing_search "$work/out1c" -f "$work/given.dat" && fail "the search with a missing peak list succeeded"
[ "$(cat "$work/given.dat")" = "an earlier search's results" ] || fail "a failed search removed the file -f named"
[ -f "$work/given.dat.flg" ] || fail "a failed search removed the flag file of the file -f named"
[ ! -e "$work/given.dat.part" ] || fail "a failed search left its .part file"

# 2. Two searches with one job number. The first waits for its request on a
# pipe, holding its results file, while the second is started.
demo_request > "$work/request"
mkfifo "$work/body"
exec 3<>"$work/body"
(cd "$cgi" && CONTENT_TYPE="multipart/form-data; boundary=$request_boundary" \
  CONTENT_LENGTH=$(stat -c %s "$work/request") REQUEST_METHOD=POST \
  exec ./nph-tolvex1 1 -commandline --jobNumber 502 < "$work/body") > "$work/out2a" 2>&1 &
first_pid=$!
for _ in $(seq 600); do
  [ -e "$folder/F000502.dat.part" ] && break
  kill -0 "$first_pid" 2>/dev/null || fail "the first search ended early: $(cat "$work/out2a")"
  sleep 0.1
done
[ -e "$folder/F000502.dat.part" ] || fail "the first search never made its results file"
search "$work/out2b" --jobNumber 502 && fail "a second search with a running search's job number succeeded"
grep -q "another search is writing this results file" "$work/out2b" ||
  fail "the second search was not refused clearly: $(cat "$work/out2b")"
[ -e "$folder/F000502.dat.part" ] || fail "the refused search removed the running search's file"
cat "$work/request" >&3
exec 3>&-
wait "$first_pid" || fail "exit code $? from the first search: $(cat "$work/out2a")"
first_pid=
succeeded "$work/out2a"
"$build/tools/tolvex-results" "$(named_results "$work/out2a")" > /dev/null ||
  fail "the first search's results file is not whole"

# 3. Links at the names of the temporary files.
echo precious > "$work/victim"
ln -s "$work/victim" "$folder/F000503.dat.inp"
ln -s "$work/victim" "$folder/F000503.dat.que.0"
ln -s "$work/victim" "$folder/F000504.dat.tmp"
search "$work/out3a" --jobNumber 503 && fail "a search wrote its query file through a link"
grep -q "F000503.dat.que.0" "$work/out3a" || fail "no message names the query file: $(cat "$work/out3a")"
search "$work/out3b" --jobNumber 504 && fail "a search wrote its upload copy through a link"
grep -q "F000504.dat.tmp" "$work/out3b" || fail "no message names the upload copy: $(cat "$work/out3b")"
[ "$(cat "$work/victim")" = precious ] || fail "a file was written through a link"
for name in F000503.dat.inp F000503.dat.que.0 F000504.dat.tmp; do
  [ -L "$folder/$name" ] || fail "the link $name was replaced or removed"
done

# 4. A search killed while it searches. Its peak list is the demo spectra
# ten times over, searched without an enzyme, so that the search itself
# (seconds, against a fraction of that for reading the peak list) is still
# running when the kill comes however fast it has become.
sed -i 's/^MaxConcurrentSearches\t.*/MaxConcurrentSearches\t1/' "$root/config/tolvex.dat"
for _ in $(seq 10); do cat "$mgf"; done > "$work/long.mgf"
unspecific=("${fields[@]}")
for i in "${!unspecific[@]}"; do [ "${unspecific[$i]}" != CLE ] || unspecific[i + 1]=None; done
(cd "$cgi" && exec ./nph-tolvex1 1 -commandline --jobNumber 505 "${unspecific[@]}" FILE "$work/long.mgf") > "$work/out4a" 2>&1 &
first_pid=$!
entry=$(entries_of "$first_pid" wait)
[ "$entry" = "505 0 1" ] || fail "no running job entry of the first search: '$entry' $(cat "$work/out4a")"
kill -KILL "$first_pid"
wait "$first_pid" 2>/dev/null || true
! grep -q '^SUCCESS' "$work/out4a" || fail "the search to be killed ended before the kill"
killed=$first_pid
first_pid=
search "$work/out4b" --jobNumber 506 || fail "exit code $? after a search was killed: $(cat "$work/out4b")"
succeeded "$work/out4b"
read -r _ end status <<< "$(entries_of "$killed")"
[ "$status" = 8 ] && [ "$end" != 0 ] || fail "the killed search's entry is not ended as crashed: $end $status"
# Its results file, claimed by the killed search, is taken over.
search "$work/out4c" --jobNumber 505 || fail "exit code $? reusing a killed search's number: $(cat "$work/out4c")"
succeeded "$work/out4c"

# 5. The counter file's lock held by another process.
counter="$root/data/tolvex.job"
[ -f "$counter" ] || printf 1 > "$counter"
mkfifo "$work/held"
python3 - "$counter" > "$work/held" <<'EOF' &
import fcntl, os, signal, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 1, 0))
print("held", flush=True)
signal.pause()
EOF
holder_pid=$!
read -r held < "$work/held"
[ "$held" = held ] || fail "the lock holder did not take the lock"
count=$(cat "$counter")
echo "an earlier refused search's request" > "$folder/F000001.dat.inp"
ls -A "$folder" > "$work/folder_before"
demo_request > "$work/request5"
(cd "$cgi" && CONTENT_TYPE="multipart/form-data; boundary=$request_boundary" \
  CONTENT_LENGTH=$(stat -c %s "$work/request5") REQUEST_METHOD=POST \
  exec ./nph-tolvex1 1 -commandline < "$work/request5") > "$work/out5a" 2>&1 &&
  fail "a search succeeded without the job numbers' lock: $(cat "$work/out5a")"
search "$work/out5b" --jobNumber 507 && fail "a search succeeded without the job entries' lock: $(cat "$work/out5b")"
for lock in "out5a:the job numbers" "out5b:the job entries"; do
  output=$work/${lock%%:*}
  ! grep -q SUCCESS "$output" || fail "SUCCESS without the lock: $(cat "$output")"
  grep -qx "FATAL_ERROR: M00581" "$output" || fail "no FATAL_ERROR 581: $(cat "$output")"
  grep -qF "Could not lock ${lock#*:} in ../data/tolvex.job: another process holds it" "$output" ||
    fail "the lock and its file are not named: $(cat "$output")"
done
[ "$(cat "$counter")" = "$count" ] || fail "a job number was handed out without the lock: $(cat "$counter")"
# The search given its number keeps the copy of its request, as every
# refused search does, and nothing else.
ls -A "$folder" | grep -vx 'F000507\.dat\.inp' | cmp -s - "$work/folder_before" ||
  fail "the refused searches changed $folder: $(ls -A "$folder")"
[ "$(cat "$folder/F000001.dat.inp")" = "an earlier refused search's request" ] ||
  fail "the upload copy of an earlier search was replaced"
kill "$holder_pid"
wait "$holder_pid" 2>/dev/null || true
holder_pid=

# 6. What a search killed with SIGKILL leaves. Two searches are held
# (hold_at_open.c) once they have opened their first query file: the first
# is killed, the second is still running when the next search starts.
sed -i 's/^MaxConcurrentSearches\t.*/MaxConcurrentSearches\t10/' "$root/config/tolvex.dat"
hold="$build/tests/nph_tolvex/libhold_at_open.so"
held_search() {
  local output=$1 job=$2
  (cd "$cgi" && ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" LD_PRELOAD="$hold" TOLVEX_HOLD_AT_OPEN=.que.0 \
    exec ./nph-tolvex1 1 -commandline --jobNumber "$job" "${fields[@]}" FILE "$mgf") > "$output" 2>&1 &
}
wait_until_held() {
  for _ in $(seq 1200); do
    [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = T ] && return
    sleep 0.1
  done
  fail "the search $1 was not held at its query file"
}
files_of() { ls -A "$folder" | grep "^$1\.dat" || true; }
held_search "$work/out6a" 508
first_pid=$!
wait_until_held "$first_pid"
kill -KILL "$first_pid"
wait "$first_pid" 2>/dev/null || true
killed_files=$(files_of F000508)
for name in F000508.dat.part F000508.dat.que.0 F000508.dat.tmp; do
  grep -qx "$name" <<< "$killed_files" || fail "the killed search left no $name to remove: $killed_files"
done
# The next search to start removes them.
held_search "$work/out6b" 509
first_pid=$!
wait_until_held "$first_pid"
[ "$(files_of F000508)" = F000508.dat.inp ] || fail "the killed search's files were not removed: $(files_of F000508)"
# The search after that leaves those of the one still running alone.
running_files=$(files_of F000509)
search "$work/out6c" --jobNumber 510 || fail "exit code $? from the search after a kill: $(cat "$work/out6c")"
succeeded "$work/out6c"
[ "$(files_of F000509)" = "$running_files" ] || fail "the running search's files changed: $(files_of F000509)"
kill -CONT "$first_pid"
wait "$first_pid" || fail "exit code $? from the held search: $(cat "$work/out6b")"
first_pid=
succeeded "$work/out6b"

# 7. -f naming the search's own input by another name of it: refused before
# anything is written, the input as it was.
cp "$mgf" "$work/spectra.mgf"
ln -s spectra.mgf "$work/link.mgf"
ln "$work/spectra.mgf" "$work/hard.mgf"
for given in "$work/spectra.mgf" "$work/./spectra.mgf" "$work/link.mgf" "$work/hard.mgf"; do
  (cd "$cgi" && ./nph-tolvex1 1 -commandline -f "$given" "${fields[@]}" FILE "$work/spectra.mgf") > "$work/out7" 2>&1 &&
    fail "-f $given over the peak list succeeded: $(cat "$work/out7")"
  grep -qx "FATAL_ERROR: M00582" "$work/out7" || fail "-f $given over the peak list not refused: $(cat "$work/out7")"
  grep -qF "the peak list $work/spectra.mgf" "$work/out7" || fail "the peak list is not named: $(cat "$work/out7")"
  cmp -s "$mgf" "$work/spectra.mgf" || fail "-f $given wrote over the peak list"
done
demo_request > "$work/request7"
cp "$work/request7" "$work/request7.sent"
(cd "$cgi" && CONTENT_TYPE="multipart/form-data; boundary=$request_boundary" \
  CONTENT_LENGTH=$(stat -c %s "$work/request7") REQUEST_METHOD=POST \
  exec ./nph-tolvex1 1 -commandline -f "$work/request7" < "$work/request7") > "$work/out7" 2>&1 &&
  fail "-f over the request on standard input succeeded: $(cat "$work/out7")"
grep -qF "the request on standard input" "$work/out7" || fail "-f over standard input not refused: $(cat "$work/out7")"
cmp -s "$work/request7" "$work/request7.sent" || fail "-f wrote over the request"
ls -A "$work" | grep -q '\.part$' && fail "a refused search left a claim: $(ls -A "$work")"
echo "PASSED"
