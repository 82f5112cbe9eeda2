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
#     again.
#
#   file_claims_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
first_pid=
cleanup_test() { [ -z "$first_pid" ] || kill "$first_pid" 2>/dev/null; }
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
import struct, sys, time
HALF, JOBS, ENTRY = 47728, 2424, 448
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
echo "PASSED"
