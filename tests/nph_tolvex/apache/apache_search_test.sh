#!/usr/bin/env bash
# The search program under a real web server: Apache on a free loopback port
# runs nph-tolvex1 as a non-parsed-header CGI program. A search form with the
# demonstration MGF file is posted as multipart/form-data; the streamed page
# must show the upload, the search and the end page with the link to the
# results, and the results file must be complete. A second search is posted
# by a client that hangs up after two seconds: the search, restarted in the
# background, must still complete its results file. Then requests whose
# query strings carry the program's options (a results file to replace, a
# job number, a task, a session, a command-line run, the background-copy
# mark, words the server escapes): they choose the mode and nothing else,
# and never one of the monitor program's test searches, which skip the
# site's address check.
# The first search, run whole in the process the server started
# (ForkForUnixApache 0), gives an e-mail address: its request ends with its
# page while the results mail's program (a fake that waits on a FIFO the
# test opens only after the response) still runs, and that program's mail
# is then delivered and its mail file removed by the search program.
# Run as root, the installation's permissions are those the
# commands of docs/web-server.md give it, and the web server's user can write nothing but the
# folders it must.
#
#   apache_search_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when apache2 or the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

command -v apache2 >/dev/null || [ -x /usr/sbin/apache2 ] || skip "apache2 is not installed (scripts/setup.sh installs it)"
apache=$(command -v apache2 || echo /usr/sbin/apache2)
command -v curl >/dev/null || skip "curl is not installed"
mgf="$shared/yeast/demo.mgf"
fasta="$shared/yeast/small-yeast.fasta"
[ -f "$mgf" ] && [ -f "$fasta" ] || skip "the shared test data is absent ($shared/yeast)"

# shellcheck source=../../../scripts/installation.sh
. "$source_dir/scripts/installation.sh"

work=$(mktemp -d /tmp/tolvex_apache_XXXXXX)
chmod 0755 "$work"
root="$work/install"
run="$work/run"
mkdir -p "$run"
httpd_pid=
cleanup() {
  if [ -n "$httpd_pid" ]; then
    kill "$httpd_pid" 2>/dev/null || true
    wait "$httpd_pid" 2>/dev/null || true
  fi
  release_mail
  stop_dbprep
  rm -rf "$work"
}
trap cleanup EXIT

lay_out_installation "$root" "$build" "$fasta" 1 2

# Apache does not run its programs as root: as root, the commands of
# docs/web-server.md give the web server's user the folders it writes, and the database is
# prepared as that user. That user can change nothing else: not the
# installation's folder, the programs, the configuration or html/.
user=$(id -un)
group=$(id -gn)
if [ "$(id -u)" -eq 0 ]; then
  user=www-data
  group=www-data
  awk '$0 == "    cd /srv/tolvex" { block = 1 }
    block && /^$/ { exit } block { print substr($0, 5) }' "$source_dir/docs/web-server.md" > "$work/permissions.sh"
  grep -q '^chown' "$work/permissions.sh" || fail "no permission commands in docs/web-server.md"
  sed -i "s|/srv/tolvex|$root|g" "$work/permissions.sh"
  bash -e "$work/permissions.sh" || fail "the permission commands of docs/web-server.md failed: $(cat "$work/permissions.sh")"
  writable=$(setpriv --reuid="$user" --regid="$group" --init-groups find "$root" \( -path "$root/data" -o \
    -path "$root/logs" -o -path "$root/sessions" -o -path "$root/tmp" \) -prune -o -writable -print)
  [ "$writable" = "$root/sequence/yeast" ] ||
    fail "after the commands of docs/web-server.md $user can write more than the folders it must: $writable"
  chown -R "$user:$group" "$run"
  start_dbprep "$root" "$user"
else
  start_dbprep "$root"
fi

# The results mail goes to a fake mail program that records its pid and the
# mail, then waits for a word on a FIFO before it delivers.
mkfifo "$run/mail.fifo"
# Its pid file appears whole, never empty.
printf '#!/bin/sh\necho $$ > "%s/mail.pid.new"\nmv "%s/mail.pid.new" "%s/mail.pid"\ncat > "%s/mail.part"\nread go < "%s/mail.fifo"\nmv "%s/mail.part" "%s/mail.delivered"\n' \
  "$run" "$run" "$run" "$run" "$run" "$run" "$run" > "$run/sendmail"
chmod 0755 "$run/sendmail"
if [ "$(id -u)" -eq 0 ]; then chown -R "$user:$group" "$run"; fi
mail_options="EmailUsersEnabled\t1\nMailTransport\t2\nsendmailPath\t$run/sendmail\nEmailFromUser\ttolvex@example.org\n"
mail_options+="EmailTimeOutPeriod\t120\nResultsFullURL\thttp://127.0.0.1/tolvex/cgi/master_results.pl"
sed -i "s|^MaxConcurrentSearches\t.*|&\n$mail_options|" "$root/config/tolvex.dat"
grep -q "^sendmailPath" "$root/config/tolvex.dat" || fail "the mail options were not set in $root/config/tolvex.dat"
# A mail program still waiting is released when the test ends.
release_mail() { [ ! -p "$run/mail.fifo" ] || timeout 5 sh -c "echo go > '$run/mail.fifo'" 2>/dev/null || true; }

# The server is started again on another port when the one drawn was taken
# before it listened.
for _ in 1 2 3 4 5; do
  port=$(free_loopback_port)
  sed -e "s|@RUN@|$run|g" -e "s|@ROOT@|$root|g" -e "s|@PORT@|$port|g" -e "s|@USER@|$user|g" -e "s|@GROUP@|$group|g" \
    "$source_dir/tests/nph_tolvex/apache/httpd.conf.in" > "$run/httpd.conf"
  # In a session of its own: on its way down the server signals its whole
  # process group. It ends with this script, however the script ends.
  setsid "${ending_with_shell[@]}" "$apache" -f "$run/httpd.conf" -DFOREGROUND 2> "$run/start.err" &
  httpd_pid=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    kill -0 "$httpd_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$httpd_pid" 2>/dev/null && break
  wait "$httpd_pid" 2>/dev/null || true
  httpd_pid=
  grep -q "Address already in use" "$run/start.err" || fail "apache2 did not start: $(cat "$run/start.err")"
done
[ -n "$httpd_pid" ] || fail "apache2 found no free port: $(cat "$run/start.err")"
program="http://127.0.0.1:$port/tolvex/cgi/nph-tolvex1"
url="$program?1"

# The demonstration's fields as curl's -F words, less the fields named.
demo_form() {
  local name value
  while IFS=$'\t' read -r name value; do
    case "$name" in '#'* | '') continue ;; esac
    [[ " $* " == *" $name "* ]] || printf -- '-F\0%s\0' "$name=$value"
  done < "$source_dir/scripts/demo_search.fields"
}
mapfile -d '' -t form < <(demo_form)

results_files() { find "$root/data" -name 'F*.dat' | sort; }

# A results file is complete when it ends with its closing boundary.
complete() { [ -f "$1" ] && tail -n 1 "$1" | grep -q -- '--gc0p4Jq0M2Yt08jU534c0p--'; }

# 1. The whole search streamed to the client.
page="$work/page.html"
# The whole search in the process the server started (ForkForUnixApache 0),
# which must outlive the answer to send the mail.
sed -i 's|^ForkForUnixApache\t.*|ForkForUnixApache\t0|' "$root/config/tolvex.dat"
curl -sS -i -N --max-time 900 "${form[@]}" -F USEREMAIL=ann@example.org -F "FILE=@$mgf" "$url" > "$page" ||
  fail "the request failed"
# The response has ended while the mail program waits on its FIFO. The page
# is released before the mail program starts, so it may start only now.
for _ in $(seq 1 600); do [ -e "$run/mail.pid" ] && break; sleep 0.1; done
[ -e "$run/mail.pid" ] || fail "the mail program never ran: $(ls "$run")"
kill -0 "$(cat "$run/mail.pid")" 2>/dev/null ||
  fail "the request ended only after the mail program had ended: $(ls "$run")"
[ ! -e "$run/mail.delivered" ] || fail "the mail was delivered before the test released the mail program"
echo go > "$run/mail.fifo"
for _ in $(seq 1 600); do [ -e "$run/mail.delivered" ] && break; sleep 0.1; done
grep -q '^To: .*<ann@example.org>' "$run/mail.delivered" 2>/dev/null ||
  fail "the results mail was not delivered: $(cat "$run/mail.delivered" 2>&1)"
# The search program outlived its answer: it removes the mail file once the
# mail program has ended.
for _ in $(seq 1 600); do [ -z "$(find "$root/data" -name '*.mail')" ] && break; sleep 0.1; done
[ -z "$(find "$root/data" -name '*.mail')" ] ||
  fail "the mail file was left behind: the search program did not outlive its answer"
sed -i 's|^ForkForUnixApache\t.*|ForkForUnixApache\t1|' "$root/config/tolvex.dat"
head -n 1 "$page" | grep -q '^HTTP/1\.[01] 200 OK' || fail "no status line: $(head -n 3 "$page")"
grep -q 'Content-type: text/html' "$page" || fail "no content type"
grep -q 'Finished uploading search details and file' "$page" || fail "no upload line: $(tail -n 20 "$page")"
grep -q 'Searching\.\.\.\.' "$page" || fail "no search line"
grep -q 'sequences and .* residues checked' "$page" || fail "no end page: $(tail -n 20 "$page")"
first=$(results_files | head -n 1)
[ -n "$first" ] || fail "no results file under $root/data"
grep -q "$(basename "$first")" "$page" || fail "the end page does not link $(basename "$first")"
complete "$first" || fail "the results file $first is not complete"
for section in parameters masses header summary peptides proteins index query1; do
  grep -q "name=\"$section\"" "$first" || fail "section $section missing in $first"
done
# The logo at the page's head, fetched as a browser does: relative to the
# page's address; an 88x31 GIF image.
logo=$(sed -n 's/.*<IMG SRC="\([^"]*\)".*/\1/p' "$page" | head -n 1)
[ -n "$logo" ] || fail "the page shows no logo"
logo_url=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.urljoin(sys.argv[1], sys.argv[2].replace("\\", "/")))' "$url" "$logo")
curl -sS -f -o "$work/logo.gif" "$logo_url" || fail "the page's logo $logo ($logo_url) is not served"
[ "$(head -c 10 "$work/logo.gif" | od -An -tx1 | tr -d ' \n')" = 47494638396158001f00 ] ||
  fail "the logo $logo_url is not an 88x31 GIF image"

# 2. The client hangs up; the search goes on in the background.
curl -sS -N --max-time 2 "${form[@]}" -F "FILE=@$mgf" "$url" > "$work/page2.html" 2>/dev/null || true
second=
for _ in $(seq 1 900); do
  second=$(results_files | grep -vx "$first" | head -n 1 || true)
  [ -n "$second" ] && complete "$second" && break
  sleep 1
done
[ -n "$second" ] || fail "the search whose client hung up wrote no results file"
complete "$second" || fail "the search whose client hung up did not complete $second"
[ "$(grep -c 'name="query' "$first")" = "$(grep -c 'name="query' "$second")" ] ||
  fail "the two searches of the same spectra report different numbers of queries"
# 3. Query strings that carry options. A GET request fails (the form must be
#    posted), which would remove a results file named by -f.
victim="$root/data/keep me.dat"
write_victim() {
  printf 'the results of an earlier search\n' > "$victim"
  if [ "$(id -u)" -eq 0 ]; then chown "$user:$group" "$victim"; fi
}
encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$victim")
check_query_page() {
  local query=$1 page=$2
  grep -q 'the results of an earlier search' "$victim" 2>/dev/null ||
    fail "?$query: the file named by -f was removed or replaced"
  head -n 1 "$page" | grep -q '^HTTP/1\.[01] 200 OK' ||
    fail "?$query: no page head (a command-line run or a background copy): $(head -c 300 "$page")"
  ! grep -q 'FATAL_ERROR' "$page" || fail "?$query: a command-line run"
  ! grep -q 'taskID' "$page" || fail "?$query: the task of the query string was opened"
  ! grep -q 'not logged in' "$page" || fail "?$query: the session of the query string was opened"
  ! grep -qs 'Job 4242' "$root/logs/errorlog.txt" || fail "?$query: the job number of the query string was taken"
}
for query in "1+-f+$encoded+--FORKED" "1+-f+$encoded+x%26y" "1+-f+$encoded" "1+--jobNumber+4242" "1+--taskID+17" \
  "1+--sessionID+..%2Fx" "1+-commandline" "1+--FORKED"; do
  write_victim
  curl -sS -i --http0.9 --max-time 120 "$program?$query" > "$work/page3.html" || fail "?$query: the request failed"
  check_query_page "$query" "$work/page3.html"
done
# A complete search posted with such words writes its own results file.
write_victim
query="1+-f+$encoded+--FORKED"
curl -sS -i -N --max-time 900 "${form[@]}" -F "FILE=@$mgf" "$program?$query" > "$work/page4.html" ||
  fail "?$query: the search request failed"
check_query_page "$query" "$work/page4.html"
grep -q 'sequences and .* residues checked' "$work/page4.html" || fail "?$query: no end page"
third=$(results_files | grep -vx -e "$first" -e "$second" | head -n 1 || true)
[ -n "$third" ] && complete "$third" || fail "?$query: the search wrote no complete results file of its own"

# 4. The monitor program's test searches (modes 2 and 3) skip the site's
#    address check and search the database half the monitor names; they are
#    its own, run from the command line. A query string of 2 or 3 is the
#    search form's search: with a check script that refuses every address
#    it is refused (message 372) and writes nothing. With a check that
#    accepts, the user's name stays the form's, and a form whose user name
#    is a monitor's searches the database as any other.
mkdir "$root/x-cgi"
printf '#!/bin/sh\nexit 1\n' > "$root/x-cgi/verify.pl"
chmod 0755 "$root/x-cgi" "$root/x-cgi/verify.pl"
awk '/^BEGIN IONS/ { n++ } n <= 3' "$mgf" > "$work/three.mgf"
before=$(results_files)
for query in 2 3; do
  curl -sS -i -N --max-time 900 "${form[@]}" -F USEREMAIL=ann@example.org -F "FILE=@$work/three.mgf" "$program?$query" \
    > "$work/page5.html" || fail "?$query: the request failed"
  grep -q "The e-mail address (ann@example.org) is not valid: it has no .@. \[M00372\]" "$work/page5.html" &&
    ! grep -q 'sequences and .* residues checked' "$work/page5.html" ||
    fail "?$query with a check that refuses every address: $(tail -n 20 "$work/page5.html")"
  [ "$(results_files)" = "$before" ] || fail "?$query refused wrote a results file: $(results_files)"
done
printf '#!/bin/sh\necho "$1" >> "%s/checked"\nexit 0\n' "$run" > "$root/x-cgi/verify.pl"
mapfile -d '' -t unnamed_form < <(demo_form USERNAME)
for entry in "2|demo" "1|Monitor Test DB 1"; do
  query=${entry%%|*}
  name=${entry#*|}
  : > "$run/checked"
  if [ "$(id -u)" -eq 0 ]; then chown "$user:$group" "$run/checked"; fi
  curl -sS -i -N --max-time 900 "${unnamed_form[@]}" -F "USERNAME=$name" -F USEREMAIL=ann@example.org \
    -F "FILE=@$work/three.mgf" "$program?$query" > "$work/page6.html" || fail "?$query ($name): the request failed"
  grep -qx 'ann@example.org' "$run/checked" || fail "?$query ($name): the address was not checked"
  ! grep -q 'M00524\|M00027' "$work/page6.html" && grep -q 'sequences and .* residues checked' "$work/page6.html" ||
    fail "?$query ($name): $(tail -n 20 "$work/page6.html")"
  searched=$(results_files | grep -vxF "$before" | head -n 1 || true)
  [ -n "$searched" ] && complete "$searched" && grep -qx "USERNAME=$name" "$searched" ||
    fail "?$query ($name): no complete results file of the search that names its user: $(grep -s '^USERNAME=' "$searched")"
  before=$(results_files)
done
rm -r "$root/x-cgi"

if grep -q 'Sanitizer\|runtime error' "$run/error.log"; then
  fail "the program reported memory or undefined-behaviour errors: $(grep -A5 'Sanitizer\|runtime error' "$run/error.log" | head -20)"
fi
echo "PASSED: $first, $second and $third"
