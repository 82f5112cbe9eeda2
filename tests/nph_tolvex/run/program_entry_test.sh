#!/usr/bin/env bash
# The search program's entry run as a process in a working installation,
# without a search: what the words of a web request's query string can
# choose (the mode and nothing else), what a command-line run that cannot
# search says, --help, the head of every answer to a web server, the usage
# without arguments and a run outside the cgi folder.
#
#   program_entry_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
set -euo pipefail

build=$1
source_dir=$2
fail() { echo "FAILED: $*" >&2; exit 1; }

# shellcheck source=../../../scripts/installation.sh
. "$source_dir/scripts/installation.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_entry_XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/install"
printf '>P1 a protein\nMKWVTFISLLLLFSSAYSRGVFRR\n' > "$work/tiny.fasta"
lay_out_installation "$root" "$build" "$work/tiny.fasta" 0 1
export ASAN_OPTIONS=detect_leaks=0

# The program ($web_program) as a web server runs it for a GET request with
# the query string $1; the remaining arguments are the words the server
# makes of it.
web_program=./nph-tolvex1
web_run() {
  local query=$1
  shift
  (cd "$root/cgi" && env -i PATH="$PATH" ASAN_OPTIONS="$ASAN_OPTIONS" QUERY_STRING="$query" REQUEST_METHOD=GET \
    GATEWAY_INTERFACE=CGI/1.1 SERVER_PROTOCOL=HTTP/1.1 SERVER_SOFTWARE=Test REMOTE_ADDR=127.0.0.1 \
    "$web_program" "$@" < /dev/null) > "$work/page" 2>&1 || true
}

# 1. Query-string words choose nothing but the mode: not a results file to
#    replace or remove, a job number, a task, a session, a command-line run
#    or a background copy, whatever other words come with them.
victim="$work/keep me.dat"
encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$victim")
cases=(
  "1+-f+$encoded+--FORKED|1|-f|$victim|--FORKED"
  "1+-f+$encoded+x%26y|1|-f|$victim|x\\&y"
  "1+-f+$encoded|1|-f|$victim"
  "1+--jobNumber+4242|1|--jobNumber|4242"
  "1+--taskID+17|1|--taskID|17"
  "1+--sessionID+..%2Fx|1|--sessionID|../x"
  "1+-commandline|1|-commandline"
  "1+--FORKED|1|--FORKED"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r -a words <<< "$entry"
  printf 'the results of an earlier search\n' > "$victim"
  web_run "${words[@]}"
  query=${words[0]}
  [ -f "$victim" ] && grep -q 'earlier search' "$victim" || fail "?$query: the file named by -f was removed or replaced"
  [ "$(head -n 1 "$work/page")" = "HTTP/1.1 200 OK" ] ||
    fail "?$query: the page head is missing (a command-line run or a background copy): $(head -c 300 "$work/page")"
  ! grep -q 'FATAL_ERROR' "$work/page" || fail "?$query: a command-line run"
  ! grep -q 'taskID' "$work/page" || fail "?$query: the task of the query string was opened"
  ! grep -q 'not logged in' "$work/page" || fail "?$query: the session of the query string was opened"
  ! grep -qs 'Job 4242' "$root/logs/errorlog.txt" || fail "?$query: the job number of the query string was taken"
done

# 2. Command-line runs say what is wrong with their arguments, without HTML.
# The program run from the command line with the arguments; $1 the exit code
# expected.
command_run() {
  local expected=$1
  shift
  local status=0
  (cd "$root/cgi" && env -i PATH="$PATH" ASAN_OPTIONS="$ASAN_OPTIONS" ./nph-tolvex1 "$@" < /dev/null) \
    > "$work/out" 2>&1 || status=$?
  [ "$status" -eq "$expected" ] || fail "$*: exit code $status, expected $expected: $(cat "$work/out")"
  ! grep -q '<' "$work/out" || fail "$*: HTML in a command-line run: $(cat "$work/out")"
  ! grep -q 'Corrupted input' "$work/out" || fail "$*: $(cat "$work/out")"
}
fields=(DB yeast CLE Trypsin SEARCH MIS ITOLU Da)
command_run 26 1 -commandline "${fields[@]}" COM FILE
grep -qx 'FATAL_ERROR: M00026' "$work/out" &&
  grep -qx 'You have not entered any mass data, or the data file does not exist \[M00026\]' "$work/out" ||
  fail "no peak list: $(cat "$work/out")"
command_run 19 1 -commandline "${fields[@]}" FILE
grep -q 'the argument FILE has no value' "$work/out" || fail "FILE without a value: $(cat "$work/out")"
command_run 12 1 -commandline "${fields[@]}" FILE "$work/missing.mgf"
grep -q "Can't open $work/missing.mgf" "$work/out" || fail "a missing peak list: $(cat "$work/out")"

# 3. --help lists the fields of a command-line search, with their defaults;
#    from a query string it is no more than a mode (an invalid one).
command_run 0 --help
for name in DB CLE FILE QUE TOLU ITOL USER12 PEP_ISOTOPE_ERROR; do
  grep -q "^  .*\b$name\b" "$work/out" || fail "--help does not list $name: $(head -c 500 "$work/out")"
done
grep -q 'Default: 0.1' "$work/out" || fail "--help gives no defaults"
web_run "--help" --help
grep -q 'Invalid command line number (--help)' "$work/page" || fail "?--help: $(head -c 500 "$work/page")"
web_run "--version" --version
! grep -q 'Version' "$work/page" || fail "?--version printed the version"

# 4. Every answer to a web server is a whole HTTP response (the program
#    writes its own head): a mode that is none is refused with "400 Bad
#    Request", and what a caller's options report comes after the head.
# The status code and content type of the answer in $work/page, as an HTTP
# client reads them (it fails on an answer without a status line).
http_head() {
  python3 - "$work/page" <<'EOF_PY'
import http.client, io, sys
class Answer:
    def __init__(self, data): self.stream = io.BytesIO(data)
    def makefile(self, *args, **kwargs): return self.stream
response = http.client.HTTPResponse(Answer(open(sys.argv[1], "rb").read()))
response.begin()
print(response.status, response.getheader("Content-type"))
EOF_PY
}
for mode in 0 6 x -1 4096; do
  web_run "$mode" "$mode"
  [ "$(http_head 2>&1)" = "400 text/html" ] || fail "?$mode: not an HTTP answer: $(head -c 300 "$work/page")"
  grep -q "Invalid command line number ($mode) \[M00085\]" "$work/page" || fail "?$mode: $(head -c 500 "$work/page")"
done
# A caller's session that is not valid (with logins on) is refused on the
# page, below its head.
security="$root/config/security_options.xml"
sed -i 's|<tss:securityEnabled>false<|<tss:securityEnabled>true<|' "$security"
web_run "a=b" 1 --sessionID not-a-session
sed -i 's|<tss:securityEnabled>true<|<tss:securityEnabled>false<|' "$security"
[ "$(http_head 2>&1)" = "200 text/html" ] && grep -q 'not logged in' "$work/page" ||
  fail "a session refused before the head: $(head -c 300 "$work/page")"

# 5. Without any argument the program says how it is run: as text in a
#    shell, as an HTML error page to a web server.
command_run 0
grep -q '^Usage:' "$work/out" && grep -q 'nph-tolvex1 1 -commandline NAME VALUE' "$work/out" ||
  fail "no usage without arguments: $(head -c 500 "$work/out")"
# The web server runs the program by its absolute path, which the page
# must not show.
web_program="$root/cgi/nph-tolvex1"
web_run ""
[ "$(head -n 1 "$work/page")" = "HTTP/1.1 400 Bad Request" ] && grep -q '<H1>No search was given</H1>' "$work/page" &&
  grep -q 'Usage:' "$work/page" || fail "no usage page without arguments: $(head -c 500 "$work/page")"
grep -q '^  nph-tolvex1 1 -commandline NAME VALUE' "$work/page" && ! grep -qF "$root" "$work/page" ||
  fail "the usage page shows where the server keeps the program: $(grep -F "$root" "$work/page")"
web_program=./nph-tolvex1

# 6. Started outside the cgi folder, the program says where it looked for
#    the main configuration file (after waiting for it for 10 seconds).
status=0
(cd "$root" && env -i PATH="$PATH" ASAN_OPTIONS="$ASAN_OPTIONS" ./cgi/nph-tolvex1 1 -commandline "${fields[@]}" \
  FILE "$work/missing.mgf" < /dev/null) > "$work/out" 2>&1 || status=$?
[ "$status" -eq 147 ] || fail "outside cgi: exit code $status: $(cat "$work/out")"
grep -q "Cannot find file 'tolvex.dat'.* (looked for $work/config/tolvex.dat, which is ../config/tolvex.dat from the working directory $root; run the program from the cgi folder of the installation)" \
  "$work/out" || fail "outside cgi: where the configuration was looked for is not said: $(cat "$work/out")"

echo "PASSED"
