#!/usr/bin/env bash
# tolvex-results on the demonstration search's results file and on copies
# of it that the test damages or fills with characters that steer a
# terminal:
#  1. a field name and value holding invisible characters (a bidirectional
#     control, the line separator, the soft hyphen, the word joiner, a tag
#     character, the right-to-left override): the search's warning shows
#     them escaped as \u{HHHH} on standard error, in the error log and in
#     the results file's header, and tolvex-results shows the warning so;
#     with a field whose name begins with '_' given twice, which the file
#     holds twice, as given, and tolvex-results reads as sound;
#  2. a copy whose search title, query title, protein description and
#     warning hold raw control characters (ESC, the C1 control U+009B that
#     a terminal takes for CSI) and invisible ones: tolvex-results, which
#     finds the copy sound, writes none of them raw;
#  3. damaged copies, each reported with exit code 1 and a short first
#     line that names what is wrong: a match line replaced by garbage and a
#     garbage line inside the last query section, each named by its line
#     number and section; query sections 2, 5, 6 and 7 removed, named
#     exactly; a garbage line early in the file, which moves every section
#     after it: the line named, the moved sections told in one line;
#  4. a copy with long texts where the report shows them: each shown cut;
#  5. a copy with a second file joined on, one with text added after the
#     closing boundary: each damaged, the line named.
#
#   results_check_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=../nph_tolvex/end_to_end/installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation results_check "$shared/yeast/small-yeast.fasta"
report() { "$build/tools/tolvex-results" "$@"; }

# Fails when the file holds anything but well-formed UTF-8 without control
# characters (line ends and tabs aside), format characters or line and
# paragraph separators, by Python's copy of Unicode's character database.
shown_safely() {
  python3 - "$1" <<'EOF' || fail "$2 writes characters raw that steer a terminal or hide text"
import sys, unicodedata
text = open(sys.argv[1], "rb").read().decode("utf-8")
for number, line in enumerate(text.split("\n"), 1):
    for c in line:
        if c != "\t" and unicodedata.category(c) in ("Cc", "Cf", "Zl", "Zp"):
            sys.exit(f"line {number} holds U+{ord(c):04X}: {ascii(line[:200])}")
EOF
}

# 1. Invisible characters in a field name and its value: U+061C and U+2028
# in the name; U+00AD, U+2060, U+E0041 and U+202E in the value.
name=$(printf 'TOLL\330\234\342\200\250')
value=$(printf '5\302\255\342\201\240\363\240\201\201\342\200\256')
escaped='TOLL\u{061C}\u{2028}=5\u{00AD}\u{2060}\u{E0041}\u{202E} is ignored'
mapfile -t demo < <(demo_field_pairs)
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${demo[@]}" "$name" "$value" _SITE_TAG a _SITE_TAG b FILE "$mgf") \
  > "$work/out" 2> "$work/err" || fail "exit code $? from the search: $(cat "$work/out" "$work/err")"
results=$(results_of "$work/out")
[ "$(grep '^_SITE_TAG=' "$results" | tr '\n' ' ')" = "_SITE_TAG=a _SITE_TAG=b " ] ||
  fail "the results file does not hold both _SITE_TAG fields: $(grep '^_SITE_TAG' "$results")"
grep -qF "$escaped" "$work/err" || fail "standard error does not show the warning escaped: $(cat "$work/err")"
shown_safely "$work/err" "standard error"
grep -qF -- "$escaped" "$root/logs/errorlog.txt" || fail "the error log does not hold the warning escaped"
shown_safely "$root/logs/errorlog.txt" "the error log"
grep '^Warn[0-9]*=' "$results" | grep -qF "$escaped" ||
  fail "the results file does not keep the warning escaped: $(grep '^Warn' "$results")"
report "$results" > "$work/sound" || fail "tolvex-results found problems in $results"
grep -qF "$escaped" "$work/sound" || fail "tolvex-results does not show the warning: $(head "$work/sound")"
shown_safely "$work/sound" "tolvex-results"
matched=$(sed -n 's/^\([0-9]*\) of 166 queries have a match.*/\1/p' "$work/sound")
[ -n "$matched" ] || fail "no count of matches: $(head "$work/sound")"

# 2. Raw controls and invisible characters where tolvex-results shows text
# from the file; the file stays sound.
raw=$(printf 'x\033[2J\302\233?1049h\342\200\256gpj.exe\330\234\342\200\251\302\255y')
first_protein=$(sed -n '/name="proteins"/,/^--/{s/^\("[^"]*"\)=.*/\1/p}' "$results" | head -n 1)
RAW=$raw PROTEIN=$first_protein python3 - "$results" "$work/raw.dat" <<'EOF'
import os, sys, urllib.parse
raw, protein = os.environb[b"RAW"], os.environb[b"PROTEIN"]
out = []
for line in open(sys.argv[1], "rb").read().split(b"\n"):
    if line.startswith(b"COM="):
        line = b"COM=" + raw
    elif line.startswith(b"title=") and len(out) > 1 and out[-2].endswith(b'name="query1"'):
        line = b"title=" + urllib.parse.quote_from_bytes(raw).encode()
    elif line.startswith(protein + b"="):
        line = line[: line.index(b",", len(protein))] + b',"' + raw + b'"'
    elif line.startswith(b"Warn0="):
        line = b"Warn0=" + raw
    out.append(line)
open(sys.argv[2], "wb").write(b"\n".join(out))
EOF
[ "$(grep -acF -- "$raw" "$work/raw.dat")" -eq 3 ] && grep -q '^title=x%1B' "$work/raw.dat" ||
  fail "the copy lacks the raw characters in its title, query title, warning or description"
report --by-title "$work/raw.dat" > "$work/raw" 2>&1 || fail "tolvex-results finds the copy with raw characters damaged"
shown_safely "$work/raw" "tolvex-results"
# Shown, marked, as the search title, the query's title, the warning and the
# protein's description.
[ "$(grep -cF 'x\x1B[2J\xC2\x9B?1049h\u{202E}gpj.exe\u{061C}\u{2029}\u{00AD}y' "$work/raw")" -ge 4 ] ||
  fail "tolvex-results does not show the raw characters marked: $(grep -a 'gpj' "$work/raw")"

# 3. Damaged copies. Each is reported with exit code 1, a first line of
# fewer than 160 characters and at most a few lines of details after it,
# each told once.
damaged() {
  local copy=$1 status=0
  report "$copy" > "$copy.out" 2> "$copy.err" || status=$?
  [ "$status" -eq 1 ] || fail "tolvex-results on $copy: exit code $status: $(head -c 600 "$copy.out")"
  head -n 1 "$copy.out" > "$copy.first"
  grep -q "^Warning: $copy is \(cut short\|damaged\)" "$copy.first" || fail "$copy: no warning first: $(head -3 "$copy.out")"
  [ "$(wc -c < "$copy.first")" -lt 160 ] || fail "$copy: a first line of $(wc -c < "$copy.first") characters"
  sed '/^$/q' "$copy.out" > "$copy.warning"
  [ "$(wc -l < "$copy.warning")" -le 14 ] || fail "$copy: a warning of many lines: $(cat "$copy.warning")"
  shift
  for told in "$@"; do
    [ "$(grep -cF -- "$told" "$copy.warning")" -eq 1 ] ||
      fail "$copy: the warning does not say '$told' once: $(cat "$copy.warning")"
  done
}
garbage='gc0p4Jq0 a line of garbage'
line_of() { grep -n -m1 -- "$1" "$results" | cut -d: -f1; }

# A match line replaced by garbage.
line=$(line_of '^q[0-9]*_p1=[0-9]')
sed "${line}s/.*/$garbage/" "$results" > "$work/match.dat"
damaged "$work/match.dat" \
  "  line $line (section peptides) cannot be read: \"$garbage\""
grep -q "^$((matched - 1)) of 166 queries have a match" "$work/match.dat.out" || fail "the count of matches changed further"
grep -qF "$work/match.dat: line $line (section peptides) cannot be read" "$work/match.dat.err" ||
  fail "standard error does not name the line: $(cat "$work/match.dat.err")"

# A garbage line inside the last query section.
line=$(($(line_of '^Content-Type: application/x-Tolvex; name="query166"') + 2))
sed "${line}a $garbage" "$results" > "$work/last.dat"
damaged "$work/last.dat" "  line $((line + 1)) (section query166) cannot be read: \"$garbage\""

# Query sections 2, 5, 6 and 7 removed.
awk '/^--gc0p4Jq0M2Yt08jU534c0p/ { getline head; gone = head ~ /name="query(2|5|6|7)"$/; if (!gone) print $0 "\n" head; next }
  !gone' "$results" > "$work/gone.dat"
moved=$(($(grep -c '^Content-Type: application/x-Tolvex; name="query[0-9]*"$' "$work/gone.dat") - 1))
damaged "$work/gone.dat" "  queries 2, 5 to 7 of the 166 searched have no section in it" \
  "sections from query8 to query166 start"
if grep -q 'the index names' "$work/gone.dat.out"; then fail "the removed queries are told twice: $(head -3 "$work/gone.dat.out")"; fi

# A garbage line early in the file (in the parameters section).
sed "6a $garbage" "$results" > "$work/early.dat"
moved=$(($(grep -c '^--gc0p4Jq0M2Yt08jU534c0p$' "$results") - 2))
damaged "$work/early.dat" "  line 7 (section parameters) cannot be read" \
  "  the $moved sections from masses to query166 start 1 line after the lines the index gives"

# Damaged numbers in the real file (their other forms are the unit test's):
# a query count below the file's query sections, or far above them; a
# summary's values of three queries; every second match's score "inf".
sections=$(grep -c '^Content-Type: application/x-Tolvex; name="query[0-9]*"$' "$results")
[ "$sections" -eq 166 ] || fail "the demonstration's file has $sections query sections"
sed 's/^queries=.*/queries=16/' "$results" > "$work/queries.dat"
damaged "$work/queries.dat" "  sections query17 to query166 are of queries beyond the 16 that the header says were searched"
grep -q "^$matched of 166 queries have a match" "$work/queries.dat.out" ||
  fail "the queries beyond the header's count are dropped: $(grep 'queries have' "$work/queries.dat.out")"
sed 's/^queries=.*/queries=2147483647/' "$results" > "$work/queries.dat"
damaged "$work/queries.dat" "  queries 167 to 2147483647 of the 2147483647 searched have no section in it"
sed -e 's/^qmatch6=.*/qmatch6=lots/' -e 's/^qplughole7=.*/qplughole7=abc/' -e 's/^qexp8=.*/qexp8=junk/' \
  "$results" > "$work/summary.dat"
damaged "$work/summary.dat" "  line $(line_of '^qmatch6=') (section summary) cannot be read: \"qmatch6=lots\"" \
  "  line $(line_of '^qplughole7=') (section summary) cannot be read: \"qplughole7=abc\"" \
  "  line $(line_of '^qexp8=') (section summary) cannot be read: \"qexp8=junk\""
python3 - "$results" "$work/score.dat" <<'PYEOF'
import re, sys
lines, n = open(sys.argv[1]).read().split("\n"), 0
for i, line in enumerate(lines):
    m = re.match(r"(q\d+_p1=(?:[^,]*,){7})([^,]*)(,.*)", line)
    if m:
        n += 1
        if n % 2:
            lines[i] = m.group(1) + "inf" + m.group(3)
open(sys.argv[2], "w").write("\n".join(lines))
PYEOF
damaged "$work/score.dat" "  line $(line_of '^q[0-9]*_p1=[0-9]') (section peptides) cannot be read"
grep -q "^[0-9]* of 166 queries have a match, [0-9]* at or above the identity threshold, 0 at" "$work/score.dat.out" ||
  fail "a score of inf is counted: $(grep 'queries have' "$work/score.dat.out")"

# A copy with CR LF line ends is named as such, and read.
sed 's/$/\r/' "$results" > "$work/crlf.dat"
damaged "$work/crlf.dat" "  its lines end in CR LF, where the search writes LF alone"
if grep -q 'cannot be read' "$work/crlf.dat.out"; then fail "a CR LF file has lines that cannot be read"; fi
grep -q "^$matched of 166 queries have a match" "$work/crlf.dat.out" || fail "the CR LF copy is not read"

# A long query title is cut in its column and does not widen the others.
python3 - "$results" "$work/title.dat" <<'PYEOF'
import sys
text = open(sys.argv[1]).read()
at = text.index("title=", text.index('name="query1"'))
open(sys.argv[2], "w").write(text[:at] + "title=" + "T" * 200000 + text[text.index("\n", at):])
PYEOF
report --by-title "$work/title.dat" > "$work/title" || fail "tolvex-results finds the copy with a long title damaged"
widest=$(awk '{ if (length($0) > w) w = length($0) } END { print w }' "$work/title")
[ "$widest" -lt 1000 ] || fail "a line of $widest characters"
grep -q 'TTT\.\.\.' "$work/title" || fail "the long title is not shown cut"

# 4. Every text from the file is shown cut: a long search title of invisible
# characters, database name and release in the report's first lines, a
# query count of 200,000 digits (named in the warning, then shown in the
# first line of the report) and a long warning of the search, cut at the
# longest text the search keeps for a message.
python3 - "$results" "$work/long.dat" <<'PYEOF'
import sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
long = {"COM=": "\u200b" * 200000, "DB=": "D" * 200000, "release=": "R" * 200000, "queries=": "7" * 200000,
        "Warn0=": "W" * 200000}
for i, line in enumerate(lines):
    for key, value in long.items():
        if line.startswith(key):
            lines[i] = key + value
open(sys.argv[2], "w", encoding="utf-8").write("\n".join(lines))
PYEOF
damaged "$work/long.dat" "  line $(line_of '^queries=') (section header) cannot be read: \"queries=$(printf '7%.0s' {1..52})...\""
first=$(grep -a "^$work/long.dat: MS/MS ion search" "$work/long.dat.out") || fail "no first line: $(head -c 600 "$work/long.dat.out")"
[ "${#first}" -lt 600 ] || fail "a first line of ${#first} characters"
for cut in '\u{200B}...' 'DDD...' 'RRR...' '7... queries'; do
  grep -qF -- "$cut" <<< "$first" || fail "the first line does not show '$cut' cut: ${first:0:600}"
done
warning=$(grep -a '^  WWW' "$work/long.dat.out") || fail "no warning of the search"
[ "${#warning}" -eq $((2 + 5000 + 3)) ] || fail "a warning of ${#warning} characters"
[ "$(wc -c < "$work/long.dat.out")" -lt 40000 ] || fail "a report of $(wc -c < "$work/long.dat.out") bytes"

# 5. Text after the closing boundary: a second results file joined on, 1 MB
# of text added; each named with its line, the added text read no further.
lines=$(wc -l < "$results")
cat "$results" "$results" > "$work/joined.dat"
damaged "$work/joined.dat" \
  "  text after the closing boundary, from line $((lines + 1)): \"$(head -n 1 "$results")\""
{ cat "$results"; head -c 1000000 /dev/zero | tr '\0' x; } > "$work/added.dat"
damaged "$work/added.dat" "  text after the closing boundary, from line $((lines + 1)): \"$(printf 'x%.0s' {1..60})...\""
echo "PASSED"
