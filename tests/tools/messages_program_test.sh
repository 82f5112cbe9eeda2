#!/usr/bin/env bash
# tolvex-messages started as an administrator starts it: with --html the
# page of every message of the catalogue (common/messages/messages.tsv),
# with --xml the listing of every entry, each once and in order of number,
# and message 454's text where it belongs; with anything else the usage on
# standard error, nothing on standard output and exit code 2.
#
#   messages_program_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
source_dir=$2
program=$build/tools/tolvex-messages
fail() { echo "FAILED: $*" >&2; exit 1; }
[ -x "$program" ] || fail "$program is not built"
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_messages_XXXXXX")
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=0

# The catalogue's numbers, one a line, five digits, but the closing entry's
# (ERR_LAST_ERROR_NUM), which no listing shows; and of those the messages'
# (all but entry 0, which is none).
catalogue=$source_dir/common/messages/messages.tsv
awk -F '\t' '!/^#/ && NF && $3 != "ERR_LAST_ERROR_NUM" { printf "%05d\n", $1 }' "$catalogue" > "$work/numbers"
sed 1d "$work/numbers" > "$work/texts"
[ "$(wc -l < "$work/numbers")" -gt 500 ] || fail "the catalogue holds $(wc -l < "$work/numbers") messages"

"$program" --html > "$work/page.html" 2> "$work/html.err" || fail "--html: exit code $?: $(cat "$work/html.err")"
[ ! -s "$work/html.err" ] || fail "--html wrote on standard error: $(cat "$work/html.err")"
sed -n 's|^<H1>M\([0-9]*\)</H1>$|\1|p' "$work/page.html" > "$work/html.numbers"
diff "$work/texts" "$work/html.numbers" > "$work/html.diff" ||
  fail "the page's messages are not the catalogue's: $(head -10 "$work/html.diff")"
grep -qF '<H2>Cannot use taskID [' "$work/page.html" || fail "the page does not give message 454's text"
tail -1 "$work/page.html" | grep -qx '</HTML>' || fail "the page ends with \"$(tail -1 "$work/page.html")\""

"$program" --xml > "$work/list.xml" 2> "$work/xml.err" || fail "--xml: exit code $?: $(cat "$work/xml.err")"
[ ! -s "$work/xml.err" ] || fail "--xml wrote on standard error: $(cat "$work/xml.err")"
sed -n 's|^<ID> \([0-9]*\)$|\1|p' "$work/list.xml" > "$work/xml.numbers"
diff "$work/numbers" "$work/xml.numbers" > "$work/xml.diff" ||
  fail "the listing's messages are not the catalogue's: $(head -10 "$work/xml.diff")"
grep -A1 -x '<ID> 00454' "$work/list.xml" | grep -qF '<MSG> Cannot use taskID %.0f.' ||
  fail "the listing does not give message 454's text"

for arguments in "" "--text" "--html --xml"; do
  status=0
  # shellcheck disable=SC2086
  "$program" $arguments > "$work/out" 2> "$work/err" || status=$?
  [ "$status" = 2 ] || fail "with \"$arguments\": exit code $status, not 2"
  [ ! -s "$work/out" ] || fail "with \"$arguments\": it wrote on standard output: $(head -3 "$work/out")"
  grep -q 'usage: .*--html|--xml' "$work/err" || fail "with \"$arguments\": no usage: $(cat "$work/err")"
done
echo "PASSED"
