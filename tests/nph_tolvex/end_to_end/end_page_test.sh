#!/usr/bin/env bash
# The end of the search page, run as a web server runs the program: after
# the demonstration MS/MS search, whose queries have matches but which keeps
# no protein hits, the page sends the browser to the results script, not to
# the no-results script (the two named differently in the configuration).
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
sed -i 's|^MaxConcurrentSearches\t.*|&\nResultsPerlScript\t../cgi/found.pl\nNoResultsScript\t../cgi/nothing_found.pl|' \
  "$root/config/tolvex.dat"

demo_request > "$work/request"
(cd "$root/cgi" && env -i PATH="$PATH" ASAN_OPTIONS="$ASAN_OPTIONS" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=POST \
  SERVER_PROTOCOL=HTTP/1.1 SERVER_SOFTWARE=Test REMOTE_ADDR=127.0.0.1 \
  CONTENT_TYPE="multipart/form-data; boundary=$request_boundary" CONTENT_LENGTH=$(stat -c %s "$work/request") \
  ./nph-tolvex1 1 < "$work/request") > "$work/page" 2>&1 || fail "exit code $? from the web search: $(tail "$work/page")"
results=$(sed -n 's|.*<A HREF="\.\./cgi/[a-z_]*\.pl?file=\([^"]*\)">Click here to see Search Report</A>.*|\1|p' "$work/page")
[ -n "$results" ] && [ -f "$root/cgi/$results" ] || fail "the page links to no results file: $(tail -20 "$work/page")"
grep -q '^q[0-9]*_p1=[^-]' "$root/cgi/$results" || fail "the demonstration search found no match"
[ "$(grep -c "window.location.replace(\"../cgi/found.pl?file=$results\")" "$work/page")" -eq 2 ] &&
  grep -qF "<A HREF=\"../cgi/found.pl?file=$results\">" "$work/page" ||
  fail "the page does not send the browser to the results script: $(grep -i 'location\|HREF' "$work/page")"
echo "PASSED"
