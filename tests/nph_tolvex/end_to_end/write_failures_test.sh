#!/usr/bin/env bash
# A search that says SUCCESS has written its whole results file: every
# failure to write one of the search's files ends the search with
# FATAL_ERROR (message 531, or 13 for a file that cannot be made) and a
# non-zero exit code, and leaves no file of the search in the results
# folder.
#  1. The write-fault seam (TOLVEX_WRITE_FAULT=N:E, a test build's) makes
#     the N-th write, sync, close or rename of the search fail with ENOSPC.
#     N walks over every such operation of a plain, an error-tolerant or a
#     two-block (SplitNumberOfQueries 3) search: each run either ends in
#     SUCCESS with the sound run's results file and its flag file (the
#     failed operation did not belong to the results, a log's write) or in
#     FATAL_ERROR with nothing of it left but the copy of the request
#     (".inp"), which a search that did not complete keeps. Each search has
#     the fewest spectra with which it fails the same steps on the same
#     files as with more: two, whose request, peak list and query files
#     outgrow a stream's buffer, so that a write fails before the close
#     (with one, only the close writes them), and four for the two-block
#     search (blocks of three queries and of one). The plain search's walk
#     runs again with every operation from the N-th on failing (a full
#     disk): a copy of the request that is kept is the whole request.
#  2. A file size limit (ulimit -f) below the results file's size: the
#     search is not ended by SIGXFSZ but reports message 531 with "File too
#     large", leaves no file of its own but the copy of the request, and a
#     web request's page says the same.
#
#   write_failures_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA CASE
#
# CASE is the walk of 1 (plain, error-tolerant or two-block; a build with
# the seam) or 2 (size-limit): each is a ctest test of its own, so that they
# run side by side. Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
case=${4:-}
case $case in
  plain | error-tolerant | two-block | size-limit) ;;
  *) echo "FAILED: the case is plain, error-tolerant, two-block or size-limit, not \"$case\"" >&2; exit 1 ;;
esac
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation "writefail_$case" "$shared/yeast/small-yeast.fasta" 1

config="$root/config/tolvex.dat"
cp "$config" "$work/tolvex.dat"
# The first spectra of the demonstration peak list: few writes to walk
# over. The size limit's search has seven.
spectra() { awk -v count="$1" '/^BEGIN IONS/ { n++ } n <= count' "$mgf" > "$work/few.mgf"; }
mapfile -t demo < <(demo_field_pairs)

# Every file in the day's results folders (data/ holds the job counter and
# the control file besides).
left_files() { (cd "$root/data" && find . -mindepth 2 -path './[0-9]*/*' | sort); }
clear_results() { find "$root/data" -mindepth 2 -path "$root/data/[0-9]*/*" -type f -delete; }

# One search with the fields given; output in $work/out, standard error in
# $work/err, exit code in $work/code. Extra environment in $fault.
fault=()
search() {
  local code=0
  (cd "$root/cgi" && env "${fault[@]}" ./nph-tolvex1 1 -commandline "${demo[@]}" "$@" FILE "$work/few.mgf") \
    > "$work/out" 2> "$work/err" || code=$?
  echo "$code" > "$work/code"
}

# Checks and removes the copies of the request a failed run kept: each the
# whole body, the same as the first one kept ($work/whole_copy).
check_request_copies() {
  local what=$1 copy
  while IFS= read -r copy; do
    sed 's/TolvexCommandLine[0-9a-f]\{24\}/BOUNDARY/g' "$copy" > "$work/copy"
    [ "$(tail -n 1 "$work/copy")" = $'--BOUNDARY--\r' ] ||
      fail "$what: the copy of the request is cut short at $(stat -c %s "$copy") bytes"
    [ -f "$work/whole_copy" ] || cp "$work/copy" "$work/whole_copy"
    cmp -s "$work/copy" "$work/whole_copy" || fail "$what: the copy of the request is not the request"
    rm -f "$copy"
  done < <(find "$root/data" -mindepth 2 -path "$root/data/[0-9]*/F*.dat.inp" -type f)
}

# Checks the run just made: SUCCESS with the sound results file $1 and its
# flag file, or FATAL_ERROR, a non-zero exit code and nothing left.
check_run() {
  local sound=$1 what=$2 results
  if [ "$(sed -n 1p "$work/out")" = SUCCESS ]; then
    [ "$(cat "$work/code")" = 0 ] || fail "$what: SUCCESS with exit code $(cat "$work/code")"
    results=$(results_of "$work/out")
    diff <(timeless "$sound") <(timeless "$results") > /dev/null ||
      fail "$what: SUCCESS with a results file that is not the sound run's"
    [ -f "$results.flg" ] || fail "$what: SUCCESS without the flag file"
    rm -f "$results" "$results.flg"
  else
    grep -q '^FATAL_ERROR: M00\(531\|013\)$' "$work/out" ||
      fail "$what: neither SUCCESS nor message 531 or 13: $(cat "$work/out" "$work/err")"
    [ "$(cat "$work/code")" != 0 ] || fail "$what: FATAL_ERROR with exit code 0"
    # Message 531 names the step, the file and the reason.
    if grep -q '^FATAL_ERROR: M00531$' "$work/out"; then
      grep -q 'could not \(write\|sync\|close\|rename\|read\) [^ ]*/F[0-9]*\.dat[^ ]*\( to [^ ]*\)\?: No space left on device' \
        "$work/out" || fail "$what: message 531 does not name the file and the reason: $(cat "$work/out")"
    fi
    # The copy of the request stays after a search that did not complete,
    # whole or not at all: the body as every other kept copy holds it (its
    # boundary aside), to the closing boundary.
    check_request_copies "$what"
  fi
  [ -z "$(left_files)" ] || fail "$what: files left: $(left_files | tr "\n" " ") after: $(cat "$work/out")"
}

# Walks the fault over every operation of the search with the fields given.
walk() {
  local name=$1 sound n=1
  shift
  local onward=
  if [ "$name" = disk-full ]; then onward=+; fi
  fault=()
  search "$@"
  sound="$work/sound_$name.dat"
  cp "$(results_of "$work/out")" "$sound"
  clear_results
  while :; do
    fault=("TOLVEX_WRITE_FAULT=$n$onward:28")
    search "$@"
    grep -q "^write fault $n injected: " "$work/err" || break
    check_run "$sound" "$name search, fault $n ($(grep -m 1 -o 'injected: .*' "$work/err"))"
    n=$((n + 1))
  done
  [ "$n" -gt 5 ] || fail "$name search: only $((n - 1)) operations were counted"
  # The run past the last operation is the sound one.
  check_run "$sound" "$name search without a fault"
  echo "$name search: $((n - 1)) operations, none taken for success when it failed"
}

case $case in
  plain)
    spectra 2
    walk plain
    # The disk full from each operation on: the copy of the request, still
    # in its stream's buffer when a write of another file fails, is kept
    # whole or not at all.
    walk disk-full
    ;;
  error-tolerant)
    spectra 2
    walk error-tolerant ERRORTOLERANT 1
    ;;
  two-block)
    spectra 4
    sed "s/^MaxConcurrentSearches\t.*/&\nSplitNumberOfQueries\t3/" "$work/tolvex.dat" > "$config"
    walk two-block
    ;;
esac
if [ "$case" != size-limit ]; then
  grep -q "^write fault" "$work/err" && fail "a fault was injected without TOLVEX_WRITE_FAULT"
  echo "PASSED"
  exit 0
fi

# 2. A file size limit below the results file's size.
spectra 7
fault=()
search
sound=$(results_of "$work/out")
size=$(stat -c %s "$sound")
clear_results
limit=$(( (size / 2) / 1024 ))
(ulimit -f "$limit"; search)
[ "$(cat "$work/code")" != 0 ] || fail "the size-limited search ended with exit code 0: $(cat "$work/out")"
grep -q '^FATAL_ERROR: M00531$' "$work/out" || fail "no message 531 at the file size limit: $(cat "$work/out" "$work/err")"
grep -q 'File too large' "$work/out" || fail "message 531 does not say why: $(cat "$work/out")"
[ "$(left_files | grep -vc '\.dat\.inp$')" = 0 ] || fail "files left at the file size limit: $(left_files | tr '\n' ' ')"
clear_results

# The same as a web request: the page shows the message.
mgf="$work/few.mgf" demo_request > "$work/request"
(ulimit -f "$limit"; cd "$root/cgi" && env -i PATH="$PATH" ASAN_OPTIONS="$ASAN_OPTIONS" GATEWAY_INTERFACE=CGI/1.1 \
  REQUEST_METHOD=POST SERVER_PROTOCOL=HTTP/1.1 SERVER_SOFTWARE=Test REMOTE_ADDR=127.0.0.1 \
  CONTENT_TYPE="multipart/form-data; boundary=$request_boundary" \
  CONTENT_LENGTH="$(stat -c %s "$work/request")" ./nph-tolvex1 1 < "$work/request") > "$work/page" 2>&1 || true
grep -q 'could not .*File too large.*\[M00531\]' "$work/page" || fail "the page does not show message 531: $(tail -20 "$work/page")"
[ "$(left_files | grep -vc '\.dat\.inp$')" = 0 ] || fail "files left by the web request: $(left_files | tr '\n' ' ')"
echo "PASSED"
