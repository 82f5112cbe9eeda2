#!/usr/bin/env bash
# What a request sends and a message quotes is shown escaped, the same way,
# wherever the message goes.
#
# A binary file given as the peak list: the search is refused with message 88,
# which quotes the file's first line. The bytes of that line that are not
# printable text (the start of an ELF header, a terminal's escape sequence,
# bytes that are not UTF-8) are shown escaped as \xHH, while an accented name
# stays readable: on the command line (standard output and standard error),
# on the page of a request posted as a browser posts it, and in the error
# log. Neither output carries a raw control byte.
#
# An accession typed with a terminal's escape sequence, a carriage return
# and a bell, which names no entry: the refusal quotes it with \x1B, \r and
# \x07 on standard output, on the page and in the error log.
#
#   binary_peak_list_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation binary_peaks "$shared/yeast/small-yeast.fasta"
mapfile -t demo < <(demo_field_pairs)

# The first line of an executable, with the screen-clearing sequence of a
# terminal and a protein's name in it; then the rest of a binary file.
binary="$work/binary.mgf"
printf '\177ELF\002\001\001\033[2J Prot\303\251ine \377\376\n\000\000\001\002\r\n' > "$binary"
quoted='Line is \x7FELF\x02\x01\x01\x1B[2J Protéine \xFF\xFE [M00088]'

# Fails when the file holds a byte that is neither printable text (well-formed
# UTF-8 without control characters) nor a line feed.
printable_only() {
  python3 - "$1" <<'EOF' || fail "$2 carries raw bytes that are not printable text: $(head -c 400 "$1" | od -c | head)"
import sys
text = open(sys.argv[1], "rb").read().decode("utf-8")
sys.exit(any((ord(c) < 32 and c != "\n") or 0x7f <= ord(c) <= 0x9f for c in text))
EOF
}

# 1. The command line.
status=0
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${demo[@]}" FILE "$binary") > "$work/out" 2> "$work/err" ||
  status=$?
[ "$status" -eq 88 ] || fail "command line: exit code $status, expected 88: $(head -c 400 "$work/out")"
grep -qF "$quoted" "$work/out" || fail "command line: the line is not quoted escaped: $(head -c 400 "$work/out")"
printable_only "$work/out" "standard output"
printable_only "$work/err" "standard error"

# Posts $work/request as a web server runs the program: the page to
# $work/page, standard error to $work/err.
post_request() {
  (cd "$root/cgi" && env -i PATH="$PATH" ASAN_OPTIONS="$ASAN_OPTIONS" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=POST \
    SERVER_PROTOCOL=HTTP/1.1 SERVER_SOFTWARE=Test REMOTE_ADDR=127.0.0.1 \
    CONTENT_TYPE="multipart/form-data; boundary=$request_boundary" CONTENT_LENGTH=$(stat -c %s "$work/request") \
    ./nph-tolvex1 1 < "$work/request") > "$work/page" 2> "$work/err" || true
}

# 2. The page of a request posted as a browser posts it.
mgf=$binary demo_request > "$work/request"
post_request
grep -qF "$quoted<BR>" "$work/page" || fail "page: the line is not quoted escaped: $(grep -a M00088 "$work/page")"
printable_only "$work/page" "the page"
printable_only "$work/err" "standard error of the web search"

# 3. The error log.
errorlog="$root/logs/errorlog.txt"
[ "$(grep -cF -- "- Invalid command/mass at line 1 of your data. ${quoted% \[M00088\]}" "$errorlog")" -eq 2 ] ||
  fail "the error log does not hold both refusals escaped: $(tail -c 600 "$errorlog")"
printable_only "$errorlog" "the error log"

# 4. An accession with control characters, on the command line and on the
# page.
accession=$(printf 'NOSUCH\033[1m\rXY\007')
status=0
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${demo[@]}" ACCESSION "$accession" FILE "$mgf") \
  > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq $((518 % 256)) ] || fail "accession: exit code $status, expected $((518 % 256)): $(head -c 400 "$work/out")"
for shown in 'NOSUCH\x1B[1m' 'XY\x07'; do
  grep -qF "$shown" "$work/out" || fail "accession: standard output does not quote $shown: $(od -c "$work/out" | head)"
done
printable_only "$work/out" "standard output"
printable_only "$work/err" "standard error"
demo_request ACCESSION "$accession" > "$work/request"
post_request
grep -qF 'XY\x07' "$work/page" || fail "page: the accession is not quoted escaped: $(grep -a M00518 "$work/page")"
printable_only "$work/page" "the page"
[ "$(grep -cF 'XY\x07' "$errorlog")" -eq 2 ] || fail "the error log does not hold both refusals: $(tail -c 600 "$errorlog")"
printable_only "$errorlog" "the error log"
echo "PASSED"
