#!/usr/bin/env bash
# The demonstration search run as processes, end to end: an installation
# with the 56-protein yeast database prepared by tolvex-dbprep, then
#  1. the search as NAME VALUE arguments with the peak list named by FILE;
#  2. the same search as a multipart/form-data request on standard input;
#  3. arguments that are the words of the request's query string: they give
#     the mode only, never a results file, status file or job number;
#  4. the search with a decoy search;
#  5. the search with an error-tolerant pass;
#  6. an error-tolerant search in one pass over a protein named;
#  7. a spectrum that matches nothing.
# Each results file is read back by tolvex-results (every section of the
# index at its boundary line, the closing boundary present). What it lists
# is checked against the results file and the peak list: best matches
# highest score first, decoded titles, the threshold marks, modifications,
# the matches that tie, the proteins' descriptions, the queries in title
# order, the decoy estimate and the error-tolerant findings, counted from
# the pass's own sections or, in one pass, from the ordinary matches.
# Spectra whose peptides a peer search engine identifies with e-values
# below 1e-6 must have those peptides as their best match. The demonstration's shipped files
# (data/demo/) must be these spectra and this database, byte for byte.
#
#   demo_search_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation e2e "$shared/yeast/small-yeast.fasta"
for file in small-yeast.fasta demo.mgf; do
  cmp -s "$source_dir/data/demo/$file" "$shared/yeast/$file" ||
    fail "data/demo/$file, which scripts/demo.sh searches, is not the $file of the shared test data"
done

# tolvex-results of a results file (options after the file's name), which
# must find the file sound.
list() {
  local results=$1
  shift
  "$build/tools/tolvex-results" "$@" "$results" || fail "tolvex-results found problems in $results"
}

# The rows of the first table after the line that begins with the text
# given, up to the next empty line; leading blanks removed, so that cells
# split at runs of two or more blanks ("awk -F '  +'": 1 query, 2 title,
# 3 m/z, 4 z, 5 score, 6 ok, 7 identity, 8 homology, 9 expect, 10 peptide,
# 11 modifications, 12 proteins, 13 ties when some listed match ties).
rows() {
  awk -v after="$2" 'index($0, after) == 1 { on = 1 } on == 2 && /^$/ { exit } on == 2
    on == 1 && /^query  title/ { on = 2 }' "$1" | sed 's/^ *//'
}
table() { rows "$1" "${2:-Best match of each query}"; }

# Checks the ties column (13) of the rows of a table (file $1) against the
# matches section $3 of the results file $2: for every listed match, how
# many further matches of its query the section holds with the same score
# ("-" for none). Some listed match must tie.
check_ties() {
  awk -F '  +' -v results="$2" -v section="name=\"$3\"" '
    BEGIN {
      while ((getline line < results) > 0) {
        if (index(line, section)) on = 1
        else if (line ~ /^--gc0p4Jq0M2Yt08jU534c0p/) on = 0
        if (!on || line !~ /^q[0-9]+_p[0-9]+=[^-]/) continue
        split(line, kv, "=")
        split(kv[1], qp, "_p")
        split(kv[2], f, ",")
        q = substr(qp[1], 2)
        if (qp[2] == 1) best[q] = f[8]
        else if (f[8] == best[q]) ties[q]++
      }
    }
    function bad(why) { print "row " NR " (" $0 "): " why; failed = 1 }
    {
      expected = ($1 in ties) ? ties[$1] : "-"
      if ($13 != expected) bad("ties " $13 ", the results file has " expected)
      if ($1 in ties) tied++
    }
    END {
      if (!tied) { print "no listed match ties with another"; failed = 1 }
      exit failed
    }' "$1" || fail "tolvex-results does not mark the matches that tie as the results file says"
}

# 1. NAME VALUE arguments.
results1=$(demo_search)
# Every protein of the proteins section has the description that the
# database's description rule (RULE_3: the title after its first blank)
# takes from its title, cut to 100 characters, inner quotes doubled.
description=$(grep '^>YGL135W ' "$fasta" | sed -e 's/^>[^ ]* //' | cut -c1-100)
protein=$(grep '^"YGL135W"=' "$results1") || fail "YGL135W is not in the proteins section"
[ "${protein#*,}" = "\"${description//\"/\"\"}\"" ] || fail "YGL135W is not listed with its description: $protein"
if grep -q '^"[^"]*"=[0-9.]*,""$' "$results1"; then
  fail "proteins without a description: $(grep -m3 '^"[^"]*"=[0-9.]*,""$' "$results1")"
fi

list "$results1" > "$work/best"
table "$work/best" > "$work/best.rows"
matched=$(sed -n '/name="peptides"/,/^--gc0p4Jq0M2Yt08jU534c0p/p' "$results1" | grep -c '^q[0-9]*_p1=[^-]')
[ "$(wc -l < "$work/best.rows")" -eq "$matched" ] ||
  fail "$matched queries have a match, tolvex-results lists $(wc -l < "$work/best.rows")"
grep -q "^$matched of 166 queries have a match" "$work/best" || fail "no count of matched queries: $(head -5 "$work/best")"
grep -q '^ok: I = score at or above the identity threshold 10\*log10(qmatch/0.05), H = ' "$work/best" ||
  fail "no legend of the marks"
# Best first; titles decoded; the thresholds and marks those of the
# results file: identity 10*log10(qmatch/0.05), homology qplughole.
awk -F '  +' -v results="$results1" '
  BEGIN {
    while ((getline line < results) > 0) {
      if (line ~ /name="summary"/) on = 1
      else if (line ~ /^--gc0p4Jq0M2Yt08jU534c0p/) on = 0
      if (!on) continue
      split(line, kv, "=")
      if (kv[1] ~ /^qmatch/) qmatch[substr(kv[1], 7)] = kv[2]
      if (kv[1] ~ /^qplughole/) plughole[substr(kv[1], 10)] = kv[2]
    }
  }
  function bad(why) { print "row " NR " (" $0 "): " why; failed = 1 }
  {
    if (NR > 1 && $5 + 0 > previous + 0) bad("listed after a lower score")
    previous = $5
    if ($2 !~ /^demo\.[0-9]+\.[0-9]+$/) bad("title not decoded")
    identity = 10 * log(qmatch[$1] / 0.05) / log(10)
    if ((identity - $7) ^ 2 > 0.0025) bad("identity threshold " $7 ", the file gives " identity)
    if (plughole[$1] > 0 && (plughole[$1] - $8) ^ 2 > 0.0025) bad("homology threshold " $8 ", the file gives " plughole[$1])
    mark = ($5 + 0 >= identity ? "I" : "") (plughole[$1] > 0 && $5 + 0 >= plughole[$1] ? "H" : "")
    if ($6 != (mark == "" ? "-" : mark)) bad("marked " $6 ", expected " mark)
    if ($11 ~ /Oxidation \(M\) M[0-9]/) {
      oxidised++
      n = split(substr($11, index($11, "Oxidation (M) ") + 14), sites, ",")
      for (i = 1; i <= n; i++) if (substr($10, substr(sites[i], 2) + 0, 1) != "M") bad("oxidation site " sites[i] " is not an M")
    }
  }
  END {
    if (!oxidised) { print "no match shows its oxidised methionine"; failed = 1 }
    exit failed
  }' "$work/best.rows" || fail "tolvex-results lists what the results file does not say"
grep -q "^YGL135W  RPL1B SGDID:S000003103, Chr VII" "$work/best" || fail "tolvex-results shows no description of YGL135W"

# Every query in title order: the order of the spectra in the peak list.
list "$results1" --by-title > "$work/bytitle"
cmp -s <(table "$work/bytitle" "Every query by title" | awk -F '  +' '{ print $2 }' | uniq) \
  <(sed -n 's/^TITLE=//p' "$mgf") || fail "the queries by title are not in the order of the peak list"
while IFS=$'\t' read -r scan _ peptide _; do
  case "$scan" in '#'*) continue ;; esac
  best=$(table "$work/bytitle" "Every query by title" |
    awk -F '  +' -v title="demo.$scan.$scan" '$2 == title && $10 != "(no match)" { print $10 }' | head -n 1)
  [ "$best" = "$peptide" ] || fail "scan $scan: best match '$best', expected $peptide"
done < <(grep -E '^(11|50|75)\b' "$source_dir/tests/nph_tolvex/engine/data/demo_identifications.tsv")

# 2. A multipart request on standard input.
demo_request > "$work/request"
(cd "$root/cgi" && CONTENT_TYPE="multipart/form-data; boundary=$request_boundary" \
  CONTENT_LENGTH=$(stat -c %s "$work/request") REQUEST_METHOD=POST ./nph-tolvex1 1 -commandline < "$work/request") \
  > "$work/out2" || fail "exit code $? from the multipart request: $(cat "$work/out2")"
cmp -s <(list "$results1" --by-title | tail -n +2) <(list "$(results_of "$work/out2")" --by-title | tail -n +2) ||
  fail "the argument and the multipart request found different best matches"


# 4. With a decoy search: the target matches stay; the decoys give the
# number of target matches at 1% false discoveries. The demonstration has
# fewer than 100 target matches: one decoy among them is more than 1%, so a
# head without decoys cannot show that rate and is not given as a count.
# The decoy count is that of the queries with a match in the results file's
# decoy_peptides: no decoy match the search scored is lost on its way to the
# file. (How many there are is one draw of the decoys: for these spectra and
# proteins, draws from other seeds give from 3 to 30.)
decoy_results=$(demo_search DECOY 1)
list "$decoy_results" > "$work/decoy"
[ "$(grep ' queries have a match' "$work/decoy")" = "$(grep ' queries have a match' "$work/best")" ] ||
  fail "the decoy search changed the target matches"
decoys=$(sed -n 's/^Decoy search: \([0-9]*\) of 166 queries have a decoy match\.$/\1/p' "$work/decoy")
[ -n "$decoys" ] || fail "no decoy count: $(grep -A1 '^Decoy' "$work/decoy")"
recorded=$(awk '/^Content-Type: / { inside = index($0, "name=\"decoy_peptides\"") > 0 }
  inside && /^q[0-9]+_p1=/ && !/=-1$/ { n++ } END { print n + 0 }' "$decoy_results")
[ "$decoys" -ge 1 ] && [ "$decoys" -eq "$recorded" ] ||
  fail "$decoys queries said to have a decoy match, $recorded in decoy_peptides"
[ "$matched" -lt 100 ] || fail "$matched target matches: the demonstration no longer tests a head without support"
targets=$(sed -n 's/^At 1% false discoveries .*: not supported: the best \([0-9]*\) target matches hold no decoy, but fewer than 100 target matches cannot show a rate of 1% (one decoy among them would exceed it)\.$/\1/p' "$work/decoy")
[ -n "$targets" ] && [ "$targets" -ge 1 ] && [ "$targets" -le "$matched" ] ||
  fail "the 1% false discoveries of $matched target matches are not called unsupported: $(grep -A1 '^Decoy' "$work/decoy")"

# 5. With an error-tolerant pass: its matches with an unsuspected
# modification, each named by the results file, and those that tie.
et_results=$(demo_search ERRORTOLERANT 1)
list "$et_results" > "$work/et"
grep -q '^Error-tolerant pass: [0-9]* of 166 queries have a match' "$work/et" || fail "no error-tolerant pass: $(tail "$work/et")"
findings=$(sed -n 's/^\([0-9]*\) best matches carry an unsuspected modification.*/\1/p' "$work/et")
[ -n "$findings" ] && [ "$findings" -ge 1 ] || fail "no error-tolerant findings: $(tail "$work/et")"
rows "$work/et" "$findings best matches carry" > "$work/et.rows"
[ "$(wc -l < "$work/et.rows")" -eq "$findings" ] || fail "$findings findings announced, $(wc -l < "$work/et.rows") listed"
if awk -F '  +' '$11 == "-" || $11 ~ /unsuspected modification/' "$work/et.rows" | grep -q .; then
  fail "findings without the name of their modification: $(cat "$work/et.rows")"
fi
# The same peptide with its unsuspected modification on other residues
# often scores the same: those findings tie.
check_ties "$work/et.rows" "$et_results" et_peptides
grep -q '^ties: how many further matches of the query have the same score' "$work/et" || fail "no legend of the ties"
# The example of docs/running-searches.md is the table's head and first row, cell for cell, and
# what it says of them holds: the best match's modification adds 0.997035
# Da, the nine that tie with it are the placeholders CUSTOM9 to CUSTOM1.
cells() { sed -E 's/^ +//; s/  +/|/g'; }
listed=$(awk -v after="$findings best matches carry" 'index($0, after) == 1 { on = 1 }
  on && /^query  title/ { print; getline; print; exit }' "$work/et" | cells)
example=$(awk 'index($0, "An error-tolerant pass (") == 1 { on = 1 } on && /^    / { print; shown = 1; next }
  on && shown { exit }' "$source_dir/docs/running-searches.md" | cells)
[ "$example" = "$listed" ] ||
  fail "the example of the error-tolerant pass in docs/running-searches.md is not what tolvex-results lists: $example / $listed"
sed -n '/name="et_peptides"/,/^--gc0p4Jq0M2Yt08jU534c0p/p' "$et_results" | grep '^q122_p[0-9]*_et_mods=' > "$work/q122"
[ "$(cat "$work/q122")" = "$(printf 'q122_p1_et_mods=0.997035,0.000000,Label:15N(1) (P)\n'
  for n in 9 8 7 6 5 4 3 2 1; do printf 'q122_p%d_et_mods=1.007840,0.000000,CUSTOM%d (P)\n' $((11 - n)) "$n"; done)" ] ||
  fail "the example of docs/running-searches.md is not explained by the matches of query 122: $(cat "$work/q122")"

# The pass's counts are of the error-tolerant matches the file holds.
# p1_with_x SECTION RESULTS: the first-ranked matches of a matches section
# whose modification string marks an unsuspected modification (X).
p1_with_x() {
  sed -n "/name=\"$1\"/,/^--gc0p4Jq0M2Yt08jU534c0p/p" "$2" | grep '^q[0-9]*_p1=[^-]' | awk -F, '$7 ~ /X/' | wc -l
}
et_matched=$(sed -n '/name="et_peptides"/,/^--gc0p4Jq0M2Yt08jU534c0p/p' "$et_results" | grep -c '^q[0-9]*_p1=[^-]')
grep -q "^Error-tolerant pass: $et_matched of 166 queries have a match" "$work/et" ||
  fail "the pass holds $et_matched matches: $(grep '^Error-tolerant' "$work/et")"
[ "$findings" -eq "$(p1_with_x et_peptides "$et_results")" ] ||
  fail "$findings findings told, the pass holds $(p1_with_x et_peptides "$et_results")"

# 6. An error-tolerant search in one pass over the proteins named: its
# matches, those with an unsuspected modification among them, are the
# ordinary ones, and it has no pass of its own to count.
one_pass=$(demo_search ERRORTOLERANT 1 ACCESSION YLR043C)
list "$one_pass" > "$work/one"
carried=$(p1_with_x peptides "$one_pass")
[ "$carried" -ge 1 ] || fail "the search in one pass found no unsuspected modification"
grep -qx 'Error-tolerant search in one pass over the proteins named: its matches are those above.' "$work/one" &&
  grep -qx "$carried best matches carry an unsuspected modification, best first:" "$work/one" ||
  fail "the search in one pass holds $carried findings: $(sed -n '/^Error-tolerant/,/carry/p' "$work/one")"
[ "$(rows "$work/one" "$carried best matches carry" | wc -l)" -eq "$carried" ] ||
  fail "$carried findings told, $(rows "$work/one" "$carried best matches carry" | wc -l) listed"
if grep -q '^Error-tolerant pass:' "$work/one"; then fail "a pass counted: $(grep '^Error-tolerant pass' "$work/one")"; fi

# 7. A spectrum that matches no peptide of the database: the results file
# holds no peptides section, and the report counts no match and says what
# may give one.
awk '/^BEGIN IONS/ { block = "" } { block = block $0 "\n" }
  /^END IONS/ && index(block, "TITLE=demo.12.12\n") { printf "%s", block }' "$mgf" > "$work/none.mgf"
mapfile -t demo < <(demo_field_pairs)
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${demo[@]}" FILE "$work/none.mgf") > "$work/none.out" ||
  fail "exit code $? from the search of demo.12.12: $(cat "$work/none.out")"
none=$(results_of "$work/none.out")
if grep -q 'name="peptides"' "$none"; then fail "demo.12.12 matched: $(grep '^q1_p1=' "$none")"; fi
list "$none" > "$work/none"
grep -qx '0 of 1 queries have a match, 0 at or above the identity threshold, 0 at or above the homology threshold.' \
  "$work/none" && grep -qx 'No query has a match: a wider peptide tolerance (TOL), the modifications the sample carries or another database may give some.' \
  "$work/none" || fail "no match: tolvex-results says $(sed -n '4,6p' "$work/none")"

# 3. Words of the query string choose nothing but the mode.
set +e
(cd "$root/cgi" && QUERY_STRING="1+-f+$work/chosen.dat+-commandline+--jobNumber+77" GATEWAY_INTERFACE=CGI/1.1 \
  REQUEST_METHOD=POST CONTENT_LENGTH=0 ./nph-tolvex1 1 -f "$work/chosen.dat" -commandline --jobNumber 77 < /dev/null) \
  > "$work/out3" 2>&1
set -e
[ ! -e "$work/chosen.dat" ] || fail "a results file named by the query string was written"
grep -q '^SUCCESS' "$work/out3" && fail "the query string made a command-line run"
grep -q 'Content-type: text/html' "$work/out3" || fail "the web run printed no page head: $(head -c 500 "$work/out3")"
echo "PASSED"
