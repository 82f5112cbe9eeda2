#!/usr/bin/env bash
# A peak list named on the command line that can be read only once, end to
# end:
#  1. the demonstration spectra given as standard input fed by a pipe
#     (FILE /dev/stdin), as a named pipe made in the test's folder and as a
#     shell's process substitution (FILE <(...), a /dev/fd name) give the
#     results file the same spectra in a file give, but for the path that
#     FILE= records and the header's times;
#  2. a list whose copy cannot be written whole (a file size limit below
#     its size) ends the search with message 591, which names the step and
#     why, and leaves no file of the search but the request's copy; a list
#     cut inside a spectrum (its writer gone) is never SUCCESS.
#
#   peak_list_pipe_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation pipe "$shared/yeast/small-yeast.fasta"
mapfile -t demo < <(demo_field_pairs)

# Runs the demonstration search with FILE $1, standard input from $2 (the
# list itself by default: only a search that reads it finds it there);
# output in $work/out, exit code in $status.
search() {
  status=0
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${demo[@]}" FILE "$1") < "${2:-$mgf}" > "$work/out" 2>&1 ||
    status=$?
}

# The results file without the times and the FILE= line.
comparable() { timeless "$1" | grep -v '^FILE='; }

# The files the searches left in the results folder, the requests' copies
# (.inp) aside.
left_files() { find "$(dirname "$regular")" -type f ! -name '*.inp' | sort; }

same_as_file() {
  local what=$1 results
  results=$(results_of "$work/out")
  grep -qxF "FILE=$2" "$results" || fail "$what: the results file does not record FILE=$2"
  cmp -s <(comparable "$regular") <(comparable "$results") ||
    fail "$what: the results differ from the file's:
$(diff <(comparable "$regular") <(comparable "$results") | head -20)"
}

# 1. The same spectra from a file and from pipes.
search "$mgf"
regular=$(results_of "$work/out")

(cd "$root/cgi" && cat "$mgf" | ./nph-tolvex1 1 -commandline "${demo[@]}" FILE /dev/stdin) > "$work/out" 2>&1 ||
  fail "exit code $? from standard input fed by a pipe: $(head -c 600 "$work/out")"
same_as_file "standard input fed by a pipe" /dev/stdin

mkfifo "$work/spectra.fifo"
cat "$mgf" > "$work/spectra.fifo" &
search "$work/spectra.fifo" /dev/null
wait $!
same_as_file "a named pipe" "$work/spectra.fifo"

(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${demo[@]}" FILE <(cat "$mgf")) > "$work/out" 2>&1 ||
  fail "exit code $? from a process substitution: $(head -c 600 "$work/out")"
substituted=$(grep '^FILE=/dev/fd/' "$(results_of "$work/out")") || fail "a process substitution: no FILE=/dev/fd/ recorded"
same_as_file "a process substitution" "${substituted#FILE=}"
[ -z "$(left_files | grep -v '\.dat$' | grep -v '\.dat\.flg$')" ] ||
  fail "files left by the searches: $(left_files | tr '\n' ' ')"
left_files | xargs rm -f

# 2. A copy that cannot be written whole, and a list cut inside a spectrum.
(ulimit -f 256; cd "$root/cgi" && cat "$mgf" | ./nph-tolvex1 1 -commandline "${demo[@]}" FILE /dev/stdin) \
  > "$work/out" 2>&1 && fail "a copy beyond the file size limit ended with exit code 0: $(head -c 600 "$work/out")"
[ "$(sed -n 1p "$work/out")" = "FATAL_ERROR: M00591" ] && grep -q "The peak list /dev/stdin could not be copied into .*\.list\.tmp: File too large" "$work/out" ||
  fail "a copy beyond the file size limit: not message 591 naming the step and why: $(head -c 600 "$work/out")"
[ -z "$(left_files)" ] || fail "files left by the refused search: $(left_files | tr '\n' ' ')"

head -c 100000 "$mgf" > "$work/cut.mgf"
(cd "$root/cgi" && cat "$work/cut.mgf" | ./nph-tolvex1 1 -commandline "${demo[@]}" FILE /dev/stdin) > "$work/out" 2>&1 &&
  fail "a list cut inside a spectrum ended with exit code 0: $(head -c 600 "$work/out")"
[ "$(sed -n 1p "$work/out")" != SUCCESS ] || fail "a list cut inside a spectrum was searched"
echo "PASSED"
