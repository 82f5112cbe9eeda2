#!/usr/bin/env bash
# The end of the search page, run as a web server runs the program: after
# the demonstration MS/MS search, whose queries have matches but which keeps
# no protein hits, the page sends the browser to the results script, not to
# the no-results script (the two named differently in the configuration).
# With mailing users switched on and USEREMAIL given, the page promises the
# results by mail, and the mail program, a recorder, is given the results
# mail once the results file and the page are complete and the page has
# been handed back (the program's standard output no longer the page),
# and what it prints never reaches the page: by the search itself, whose
# user stayed to the end, and by the search restarted in the background
# whose browser went away, each told so. The user's name and the title
# cannot add a header or end the mail. A mail program that fails leaves a
# message in the error log naming its exit status; one that hangs is ended
# with the program it started at EmailTimeOutPeriod, and the error log says
# so. Through transport 3, which names the mail file to the mail program,
# a deliverer that the program leaves running reads the file after the
# program has ended; one still running at EmailTimeOutPeriod is ended and
# the error log says the mail was not sent. An address the mail program
# would not take is not promised a mail:
# the page says at its start that none will be sent, and why. A search run
# from the command line with an address mails nothing and says so.
#
#   end_page_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation endpage "$shared/yeast/small-yeast.fasta"

# The mail program records its arguments and the mail it reads, one file
# per mail, put in place whole; beside it, what its parent's standard output
# was when the mail program ran. It prints a line
# of its own, and TOLVEX_MAIL_STATUS is its exit code; with TOLVEX_MAIL_HANG
# it starts a program that never ends and waits for it.
mkdir "$work/mails"
printf '%s\n' '#!/bin/sh' \
  "{ printf '%s\\n' \"\$@\" -----; cat; } > \"$work/mails/.\$\$\"" \
  "readlink /proc/\$PPID/fd/1 > \"$work/mails/parent_output\"" \
  'echo MAILER-OUTPUT' \
  "mv \"$work/mails/.\$\$\" \"$work/mails/mail.\$\$\"" \
  "[ -z \"\${TOLVEX_MAIL_HANG:-}\" ] || { sleep 300 & echo \$! > \"$work/mail_child\"; wait; }" \
  'exit "${TOLVEX_MAIL_STATUS:-0}"' > "$work/sendmail"
chmod +x "$work/sendmail"
options='ResultsPerlScript\t../cgi/found.pl\nNoResultsScript\t../cgi/nothing_found.pl\nEmailUsersEnabled\t1\n'
options+="MailTransport\t2\nsendmailPath\t$work/sendmail\nEmailFromUser\ttolvex@example.org\n"
options+='ResultsFullURL\thttp://host/tolvex/cgi/master_results.pl'
sed -i "s|^MaxConcurrentSearches\t.*|&\n$options|" "$root/config/tolvex.dat"
# True while process $1 runs (a zombie has ended).
running() { [ -r "/proc/$1/stat" ] && ! sed 's/.*) //' "/proc/$1/stat" | grep -q '^[ZX]'; }
cleanup_test() { [ ! -f "$work/mail_child" ] || ! running "$(cat "$work/mail_child")" || kill "$(cat "$work/mail_child")"; }

# The search hands its page back, ends the program the web server started
# and sends the mail from a child of its own: true once a mail is recorded,
# or with $1, once the error log holds that text (waited for at most a
# minute).
mail_sent() {
  for _ in $(seq 1 600); do
    if [ -n "${1:-}" ]; then grep -qF "$1" "$root/logs/errorlog.txt" 2>/dev/null && return 0
    elif [ -n "$(find "$work/mails" -name 'mail.*')" ]; then return 0; fi
    sleep 0.1
  done
  return 1
}

# A web search of the request in file $1, the mail program exiting with $2
# (hanging when $3 is given); its page on standard output.
web_search() {
  (cd "$root/cgi" && env -i PATH="$PATH" ASAN_OPTIONS="$ASAN_OPTIONS" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=POST \
    SERVER_PROTOCOL=HTTP/1.1 SERVER_SOFTWARE=Test REMOTE_ADDR=127.0.0.1 TOLVEX_MAIL_STATUS="$2" \
    TOLVEX_MAIL_HANG="${3:-}" CONTENT_TYPE="multipart/form-data; boundary=$request_boundary" \
    CONTENT_LENGTH=$(stat -c %s "$1") timeout -s KILL 600 ./nph-tolvex1 1 < "$1")
}

# The one mail recorded, which must be the results mail to ann@example.org
# for the results file $1 (as the page links it) with the title $2 and the
# lines $3 on what became of the browser; removed.
stayed='Your Tolvex search is complete. You can see the results at'
went='You disconnected your browser before the results of your
Tolvex search were available. You can see the results at'
check_mail() {
  local results=$1 title=$2 news=$3 mails
  mails=$(find "$work/mails" -name 'mail.*')
  [ "$(echo "$mails" | wc -w)" = 1 ] || fail "not one mail for $results: $(ls -A "$work/mails")"
  [ "$(cat "$mails")" = "--
ann@example.org
-----
To: =?iso-8859-1?Q?Ann=20=20Bcc=3A=20all=40example=2Eorg?= <ann@example.org>
Subject: Tolvex Search Results
From: tolvex@example.org

Results for your search : $title
On database: yeast
$news
http://host/tolvex/cgi/master_results.pl?file=$results
." ] || fail "the results mail of $results is not as sent: $(cat -A "$mails")"
  rm "$mails"
}

mail_fields=(USERNAME $'Ann\r\nBcc: all@example.org' USEREMAIL ann@example.org)
demo_request "${mail_fields[@]}" COM $'Demo\r\n.\r\nBcc: all@example.org' > "$work/request"
web_search "$work/request" 0 > "$work/page" 2>&1 || fail "exit code $? from the web search: $(tail "$work/page")"
grep -qF 'DO NOT RESUBMIT THE SEARCH. Your results will be sent by email when the search is complete' "$work/page" ||
  fail "the page does not promise the results mail: $(head -30 "$work/page")"
results=$(sed -n 's|.*<A HREF="\.\./cgi/[a-z_]*\.pl?file=\([^"]*\)">Click here to see Search Report</A>.*|\1|p' "$work/page")
[ -n "$results" ] && [ -f "$root/cgi/$results" ] || fail "the page links to no results file: $(tail -20 "$work/page")"
grep -q '^q[0-9]*_p1=[^-]' "$root/cgi/$results" || fail "the demonstration search found no match"
[ "$(grep -c "window.location.replace(\"../cgi/found.pl?file=$results\")" "$work/page")" -eq 2 ] &&
  grep -qF "<A HREF=\"../cgi/found.pl?file=$results\">" "$work/page" ||
  fail "the page does not send the browser to the results script: $(grep -i 'location\|HREF' "$work/page")"
mail_sent || fail "no results mail was sent"
check_mail "$results" "Demo  .  Bcc: all@example.org" "$stayed"
# The mail program ran once the page was handed back.
[ "$(cat "$work/mails/parent_output")" = /dev/null ] ||
  fail "the page was still the search's output while the mail program ran: $(cat "$work/mails/parent_output")"
! grep -q MAILER-OUTPUT "$work/page" || fail "what the mail program printed reached the page"

# Restarted in the background, the search goes on after its browser has
# gone (the page's reader ends after its first bytes) and mails the results.
sed -i 's|^ForkForUnixApache\t.*|ForkForUnixApache\t1|' "$root/config/tolvex.dat"
demo_request "${mail_fields[@]}" > "$work/request"
web_search "$work/request" 0 2>/dev/null | head -c 100 > /dev/null || fail "exit code $? from the web search"
for _ in $(seq 1 900); do
  [ -z "$(find "$work/mails" -name 'mail.*')" ] || break
  sleep 1
done
background=$(sed -n 's|^http://host/tolvex/cgi/master_results.pl?file=||p' "$work/mails"/mail.* 2>/dev/null || true)
[ -n "$background" ] || fail "the search restarted in the background sent no results mail"
tail -n 1 "$root/cgi/$background" | grep -q -- '--gc0p4Jq0M2Yt08jU534c0p--' ||
  fail "the results mail names $background, which is not a complete results file"
check_mail "$background" "Tolvex demonstration search" "$went"

# A mail program that fails: the search ends as it would, and the error log
# says the mail was not sent.
sed -i 's|^ForkForUnixApache\t.*|ForkForUnixApache\t0|' "$root/config/tolvex.dat"
web_search "$work/request" 75 > "$work/page" 2>&1 || fail "exit code $? from the web search: $(tail "$work/page")"
grep -q 'sequences and .* residues checked' "$work/page" || fail "no end page: $(tail "$work/page")"
mail_sent "The results mail to ann@example.org could not be sent through mail transport 2: the mail program $work/sendmail: it ended with status 75" ||
  fail "the failed results mail is not in the error log: $(tail "$root/logs/errorlog.txt" 2>&1)"
rm "$work/mails"/mail.*

# A mail program that hangs, with what it started, is ended at
# EmailTimeOutPeriod; the error log says so.
sed -i "s|^MaxConcurrentSearches\t.*|&\nEmailTimeOutPeriod\t1|" "$root/config/tolvex.dat"
web_search "$work/request" 0 hang > "$work/page" 2>&1 || fail "exit code $? from the web search: $(tail "$work/page")"
grep -q 'sequences and .* residues checked' "$work/page" || fail "no end page: $(tail "$work/page")"
mail_sent "The results mail to ann@example.org could not be sent through mail transport 2: the mail program $work/sendmail: it did not end in time (EmailTimeOutPeriod 1 s) and was ended" ||
  fail "the hanging mail program is not in the error log: $(tail "$root/logs/errorlog.txt" 2>&1)"
# SIGKILL has been sent; the process goes once its new parent collects it.
for _ in $(seq 1 300); do running "$(cat "$work/mail_child")" || break; sleep 0.1; done
! running "$(cat "$work/mail_child")" || fail "what the hanging mail program started outlived the search"
rm "$work/mails"/mail.*

# Transport 3: the mail program is given the mail file's name and leaves a
# deliverer to read it a second later; the file is there when it does. One
# whose deliverer is still running at EmailTimeOutPeriod: not sent, and the
# error log says so.
printf '%s\n' '#!/bin/sh' \
  "[ -z \"\${TOLVEX_MAIL_HANG:-}\" ] || { sleep 300 & echo \$! > \"$work/mail_child\"; exit 0; }" \
  "(sleep 1; cat \"\$1\" > \"$work/mails/.\$\$\" && mv \"$work/mails/.\$\$\" \"$work/mails/mail.\$\$\") &" \
  'exit 0' > "$work/deliverer"
chmod +x "$work/deliverer"
sed -i -e 's|^MailTransport\t.*|MailTransport\t3|' -e "s|^sendmailPath\t.*|sendmailPath\t$work/deliverer|" \
  -e 's|^EmailTimeOutPeriod\t.*|EmailTimeOutPeriod\t600|' "$root/config/tolvex.dat"
demo_request "${mail_fields[@]}" > "$work/request"
web_search "$work/request" 0 > "$work/page" 2>&1 || fail "exit code $? from the web search: $(tail "$work/page")"
mail_sent || fail "the deliverer of transport 3 found no mail file: $(tail "$root/logs/errorlog.txt" 2>&1)"
grep -qx 'To: =?iso-8859-1?Q?Ann=20=20Bcc=3A=20all=40example=2Eorg?= <ann@example.org>' "$work/mails"/mail.* &&
  grep -q '^http://host/tolvex/cgi/master_results.pl?file=' "$work/mails"/mail.* ||
  fail "the mail the deliverer of transport 3 read: $(cat -A "$work/mails"/mail.*)"
rm "$work/mails"/mail.*
sed -i 's|^EmailTimeOutPeriod\t.*|EmailTimeOutPeriod\t1|' "$root/config/tolvex.dat"
web_search "$work/request" 0 hang > "$work/page" 2>&1 || fail "exit code $? from the web search: $(tail "$work/page")"
mail_sent "The results mail to ann@example.org could not be sent through mail transport 3: the mail program $work/deliverer: it ended with status 0, but what it started did not end in time (EmailTimeOutPeriod 1 s) and was ended" ||
  fail "the deliverer still running is not in the error log: $(tail "$root/logs/errorlog.txt" 2>&1)"
for _ in $(seq 1 300); do running "$(cat "$work/mail_child")" || break; sleep 0.1; done
! running "$(cat "$work/mail_child")" || fail "the deliverer still running outlived the search"
sed -i -e 's|^MailTransport\t.*|MailTransport\t2|' -e "s|^sendmailPath\t.*|sendmailPath\t$work/sendmail|" \
  "$root/config/tolvex.dat"

# Addresses the mail program would not take: the page says at once that no
# mail will be sent and why, promises none, and the search goes on; a long
# address is quoted cut.
long=$(head -c 100000 /dev/zero | tr '\0' a)@example.org
for address in "ann@example.org, bob@example.org:the address holds a comma" \
  "$long:the address is longer than 254 characters" "good@example.org;evil@attacker.example:the address holds ';'"; do
  demo_request USEREMAIL "${address%%:*}" > "$work/request"
  web_search "$work/request" 0 > "$work/page" 2>&1 || fail "exit code $? from the web search: $(tail "$work/page")"
  shown="${address%%:*}"
  [ "${#shown}" -le 254 ] || shown="${shown:0:254}..."
  grep -qF "No results mail will be sent to $shown: ${address#*:} [M00523]" "$work/page" &&
    ! grep -q 'sent by email' "$work/page" && grep -q 'sequences and .* residues checked' "$work/page" ||
    fail "the page of a search for ${address#*:}: $(head -c 2000 "$work/page")"
  grep -qF "No results mail will be sent to $shown: ${address#*:}" "$root/logs/errorlog.txt" ||
    fail "the error log does not say that no mail was sent for ${address#*:}"
done
[ -z "$(find "$work/mails" -name 'mail.*')" ] || fail "a mail was sent to an address the page did not promise"

# A search run from the command line mails nothing, and says so.
mapfile -t demo < <(demo_field_pairs)
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${demo[@]}" USEREMAIL ann@example.org FILE "$mgf") \
  > "$work/out" 2> "$work/err" || fail "exit code $? from the command-line search: $(cat "$work/out" "$work/err")"
grep -q '^SUCCESS' "$work/out" && grep -qF 'No results mail is sent to ann@example.org: a search run from the command line names its results file when it ends [M00533]' "$work/err" ||
  fail "the command-line search with USEREMAIL: $(cat "$work/out" "$work/err")"
[ -z "$(find "$work/mails" -name 'mail.*')" ] || fail "the command-line search sent a mail"
echo "PASSED"
