#!/usr/bin/env bash
# A peptide mass fingerprint searched through the program, end to end: an
# installation with the reviewed yeast proteome prepared by tolvex-dbprep,
# then command-line searches of the [M+H]+ masses of eighteen tryptic
# peptides of enolase 1 (ENO1_YEAST) and three masses no peptide of it
# explains:
#  1. with intensities, REPORT AUTO, tolerance 0.1 Da: enolase 1 is the
#     first protein hit, far above the significance threshold and its close
#     homologue enolase 2, with each of its masses assigned to its own
#     peptide and the three others to none, and tolvex-results names the
#     significance threshold that ENO1 exceeds; the results file has
#     summary and mixture sections but, a fingerprint having no peptide
#     matches, no peptides and no proteins section;
#  2. without intensities, REPORT 5, tolerance 0.5 Da: five protein hits;
#     the same list with thousands separators ("1,416.7216") and three
#     masses no peptide has, which are named and left out: the same hits;
#  3. with IteratePMFIntensities off in the configuration: no intensity
#     groups;
#  4. with a protein mass of 10 kDa (SEG): intensity groups and mixtures
#     switched off with messages 457 and 406, enolase 1 still the first hit,
#     scored over its best stretch of 90 residues (10000 Da / 111 Da), its
#     masses outside that stretch no longer assigned; tolvex-results lists
#     it with the masses of that stretch as matched and the fraction of
#     the masses the whole protein explains (18 of 21), and says so;
#  5. with isotope errors (PEP_ISOTOPE_ERROR 1), which rule out the
#     fingerprint's own entry search: the protein hits are still reported;
#  6. a mixture of two proteins with a decoy search: tolvex-results counts
#     and lists the ordinary hits, not the mixture's members again, lists
#     the mixture, counts the decoy hits and sets the best against the
#     significance threshold; of the noise masses alone it says that there
#     is no hit, target or decoy.
#  7. the masses given twice as a Bruker peak list and as an mzData survey
#     scan: each searched once, as a mass list's, and each repeat named.
#
#   pmf_search_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3

# The [M+H]+ masses of ENO1_YEAST's peptides, computed with python3 apart
# from the program: the monoisotopic residue masses G 57.02146, A 71.03711,
# S 87.03203, P 97.05276, V 99.06841, T 101.04768, C 103.00919, L/I
# 113.08406, N 114.04293, D 115.02694, Q 128.05858, K 128.09496, E
# 129.04259, M 131.04049, H 137.05891, F 147.06841, R 156.10111, Y
# 163.06333, W 186.07931 summed, plus water 18.01056 and a proton 1.00728,
# for the first eighteen fragments of 6 to 30 residues of a digest of the
# proteome's sequence that cuts after K or R, not before P. The protein's
# own mass is its residue sum plus water: 46787.27 Da.
peptides=(
  "726.3417 SVYDSR"
  "1416.7216 GNPTVEVELTTEK"
  "1840.9221 SIVPSGASTGVHEALEMR"
  "723.4512 GVLHAVK"
  "1286.7103 NVNDVIAPAFVK"
  "659.3723 ANIDVK"
  "1578.8009 AVDDFLISLDGTANK"
  "1412.8220 LGANAILGVSLAASR"
  "560.3038 AAAAEK"
  "733.4243 NVPLYK"
  "783.4359 HLADLSK"
  "807.4359 TFAEALR"
  "1159.6106 IGSEVYHNLK"
  "655.3158 AAGHDGK"
  "1316.6191 IGLDCASSEFFK"
  "800.3825 YDLDFK"
  "674.3104 NPNSDK"
  "1872.9676 WLTGPQLADLYHSLMK"
)
# Mass defects far from those of peptides of their size.
noise=(1111.1111 1777.2222 2345.4444)

. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation pmf "$shared/yeast/yeast-proteome.fasta"

intensity=100
for line in "${peptides[@]}" "${noise[@]}"; do
  intensity=$((intensity * 7 % 9973 + 50))
  echo "${line%% *} $intensity"
done > "$work/masses_with_intensities.txt"
for line in "${peptides[@]}" "${noise[@]}"; do echo "${line%% *}"; done > "$work/masses.txt"

# Searches the mass list with the tolerance and REPORT value given and any
# further NAME VALUE fields; prints the results file's path.
search() {
  local masses=$1 tolerance=$2 report=$3 output
  shift 3
  output=$(mktemp "$work/out_XXXXXX")
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline FORMVER 1.01 SEARCH PMF COM "PMF test" USERNAME test DB yeast \
    CLE Trypsin PFA 1 TOL "$tolerance" TOLU Da MASS Monoisotopic CHARGE 1+ FORMAT "Tolvex generic" \
    REPORT "$report" "$@" FILE "$masses") > "$output" || fail "exit code $? from the search: $(cat "$output")"
  [ "$(sed -n 1p "$output")" = SUCCESS ] || fail "the search did not succeed: $(cat "$output")"
  local results
  results=$(cd "$root/cgi" && realpath "$(sed -n 2p "$output")")
  [ -f "$results" ] || fail "no results file $results"
  "$build/tools/tolvex-results" "$results" > "$results.report" || fail "tolvex-results found problems in $results"
  echo "$results"
}

# A mass list line whose mass is written with a decimal comma is refused,
# naming it, never searched as its first digits (1416 with intensity 7216).
printf '726.3417 100\n1416,7216 100\n' > "$work/comma.txt"
status=0
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline FORMVER 1.01 SEARCH PMF COM "PMF test" USERNAME test DB yeast \
  CLE Trypsin PFA 1 TOL 0.1 TOLU Da MASS Monoisotopic CHARGE 1+ FORMAT "Tolvex generic" REPORT 5 \
  FILE "$work/comma.txt") > "$work/comma.out" 2>&1 || status=$?
[ "$status" -eq 88 ] &&
  grep -qF 'Invalid command/mass at line 2 of your data. Line is 1416,7216 100 [M00088]' "$work/comma.out" ||
  fail "a mass with a decimal comma: exit code $status: $(head -c 600 "$work/comma.out")"

# Parameter lines at the head of the list are taken out and override the
# form's fields: a field given again is named with the value searched (the
# later line's), a mass given again is searched once, and every message
# names its line as the file numbers it, the parameter lines counted.
{
  printf 'TOL=0.3\n# the tolerance of this run\nTOL=0.1\n'
  cat "$work/masses.txt"
  sed -n 2p "$work/masses.txt"
} > "$work/repeated.txt"
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline FORMVER 1.01 SEARCH PMF COM "PMF test" USERNAME test DB yeast \
  CLE Trypsin PFA 1 TOL 0.5 TOLU Da MASS Monoisotopic CHARGE 1+ FORMAT "Tolvex generic" REPORT 5 \
  FILE "$work/repeated.txt") > "$work/repeated.out" 2> "$work/repeated.err" ||
  fail "exit code $? from the search of repeated.txt: $(head -c 600 "$work/repeated.out")"
[ "$(sed -n 1p "$work/repeated.out")" = SUCCESS ] || fail "the search of repeated.txt: $(head -c 600 "$work/repeated.out")"
grep -qF 'Line 3 of your data gives the TOL parameter again (before at line 1): "0.1" is searched and "0.3" is ignored [M00583]' \
  "$work/repeated.err" || fail "the TOL line given again is not named: $(head -c 600 "$work/repeated.err")"
again=$(($(wc -l < "$work/masses.txt") + 4))
grep -qF "Line $again of your data gives the mass $(sed -n 2p "$work/masses.txt") again (first at line 5): it is searched once, as line 5 gives it [M00584]" \
  "$work/repeated.err" || fail "the mass given again is not named: $(head -c 600 "$work/repeated.err")"
repeated=$(cd "$root/cgi" && realpath "$(sed -n 2p "$work/repeated.out")")
[ "$(grep -c '^qexp[0-9]*=' "$repeated")" -eq "$(wc -l < "$work/masses.txt")" ] ||
  fail "the search of repeated.txt has $(grep -c '^qexp[0-9]*=' "$repeated") queries"
[ "$(grep '^TOL=' "$repeated")" = TOL=0.1 ] || fail "the search of repeated.txt: $(grep '^TOL=' "$repeated")"

# A mass given twice is searched once by every fingerprint reader: the
# masses with intensities, each given twice, as a Bruker peak list and as an
# mzData survey scan give the queries and the protein hits of the list
# given once, and the masses given again are named (the first ten).
once=$(search "$work/masses_with_intensities.txt" 0.1 5)
cat "$work/masses_with_intensities.txt" "$work/masses_with_intensities.txt" > "$work/twice.txt"
for xml in pklist:bruker ms1:mzdata; do
  python3 "$source_dir/tests/nph_tolvex/end_to_end/peak_list_formats.py" "${xml%%:*}" "$work/twice.txt" \
    > "$work/twice.${xml#*:}"
done
# A fingerprint search knows a Bruker peak list by its root element with
# attributes.
sed -i 's/<pklist>/<pklist ver="1">/' "$work/twice.bruker"
count=$(wc -l < "$work/masses_with_intensities.txt")
for xml in bruker mzdata; do
  twice=$(search "$work/twice.$xml" 0.1 5)
  [ "$(grep -c '^qexp[0-9]*=' "$twice")" -eq "$count" ] ||
    fail "the $xml list of masses given twice has $(grep -c '^qexp[0-9]*=' "$twice") queries, not $count"
  cmp -s <(grep '^h[0-9]*=' "$once") <(grep '^h[0-9]*=' "$twice") ||
    fail "the $xml list of masses given twice: $(grep '^h1=' "$twice"), given once: $(grep '^h1=' "$once")"
  grep -q "gives the mass $(sed -n '1s/ .*//p' "$work/twice.txt") again (first at line 3\|as value 1)" "$twice" ||
    fail "the $xml list does not name the first mass given again: $(grep -m 3 '^Warn' "$twice")"
done

# The lines of a section of a results file.
section() {
  awk -v name="name=\"$1\"" '
    /^--gc0p4Jq0M2Yt08jU534c0p/ { inside = 0 }
    inside && NF { print }
    index($0, name) && /^Content-Type/ { inside = 1 }' "$2"
}

# The value of KEY in a section's lines on standard input.
value() { awk -v key="$1" 'index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }'; }

# 1. With intensities, REPORT AUTO.
results=$(search "$work/masses_with_intensities.txt" 0.1 AUTO)
section header "$results" > "$work/header"
section summary "$results" > "$work/summary"
[ "$(value max_hits < "$work/header")" = 50 ] || fail "REPORT AUTO asked for $(value max_hits < "$work/header") hits"
# A fingerprint matches no fragments: the fragment unit left out stays empty.
section parameters "$results" | grep -qx 'ITOLU=' || fail "ITOLU left out: $(grep '^ITOLU=' "$results")"
grep -q '^pmf_num_queries_used=' "$work/header" || fail "the intensities formed no intensity groups"
hits=$(value num_hits < "$work/summary")
[ "$hits" -ge 2 ] && [ "$hits" -le 50 ] || fail "$hits protein hits"
IFS=, read -r accession score fraction mass <<< "$(value h1 < "$work/summary")"
[ "$accession" = "sp|P00924|ENO1_YEAST" ] || fail "the first protein hit is $accession"
[ "$fraction" = 0.86 ] || fail "the hit matched a fraction $fraction of the masses, not 18 of 21"
[ "$mass" = 46787.27 ] || fail "the protein mass is $mass"
IFS=, read -r second secondScore _ <<< "$(value h2 < "$work/summary")"
sequences=$(value sequences < "$work/header")
# Significant when scoring above 10 log10(20 N), N the entries searched.
awk -v s="$score" -v t="$secondScore" -v n="$sequences" 'BEGIN { exit !(s > 10 * log(20 * n) / log(10) && s > 2 * t) }' ||
  fail "score $score of ENO1 is not significant among $sequences entries or not far above $second ($secondScore)"
# Every peptide's mass is assigned to that peptide; the others to nothing.
for line in "${peptides[@]}" "${noise[@]}"; do
  observed=${line%% *}
  expected=${line#* }
  [ "$expected" = "$line" ] && expected=-
  number=$(awk -F'[=,]' -v m="$observed" '/^qexp[0-9]+=/ && $2 + 0 == m + 0 { sub("qexp", "", $1); print $1; exit }' \
    "$work/summary")
  [ -n "$number" ] || fail "no query for the mass $observed"
  assigned=$(value "h1_q$number" < "$work/summary" | awk -F, '{ print (NF > 1 ? $7 : "-") }')
  [ "$assigned" = "$expected" ] || fail "the mass $observed (query $number) is assigned '$assigned', not '$expected'"
done
# tolvex-results lists the protein hits, ENO1 first with its 18 masses and
# its description.
read -r rank _ matched _ _ protein description <<< "$(grep -A1 '^rank ' "$results.report" | sed -n 2p)"
[ "$rank $matched $protein" = "1 18 sp|P00924|ENO1_YEAST" ] || fail "tolvex-results lists first: $rank $matched $protein"
[ -n "$description" ] && [ "$description" != - ] || fail "tolvex-results shows no description of ENO1"
# and the score a hit must exceed to be significant, 10 log10(20 N) with the
# entries searched after the taxonomy filter, which ENO1 exceeds, with the
# number of hits that exceed it.
after_tax=$(value sequences_after_tax < "$work/header")
threshold=$(awk -v n="$after_tax" 'BEGIN { printf "%.1f", 10 * log(20 * n) / log(10) }')
awk -v s="$score" -v t="$threshold" 'BEGIN { exit !(s > t) }' || fail "ENO1 scores $score, not above $threshold"
above=$(awk -F, -v t="$threshold" '/^h[0-9]+=/ && $2 + 0 > t + 0 { n++ } END { print n + 0 }' "$work/summary")
grep -qxF "Protein scores above $threshold are significant (p < 0.05; 10*log10(20*N), N = $after_tax entries searched): $above of $hits hits." \
  "$results.report" || fail "tolvex-results gives no significance threshold $threshold: $(head -5 "$results.report")"
index=$(section index "$results")
for name in summary mixture; do
  grep -q "^$name=" <<< "$index" || fail "the index lists no $name section"
done
for name in peptides proteins; do
  ! grep -q "^$name=" <<< "$index" || fail "a fingerprint without peptide matches has a $name section"
done

# 2. Without intensities, REPORT 5: five ordinary hits, then the members of
# any mixture.
results=$(search "$work/masses.txt" 0.5 5)
[ "$(section header "$results" | value max_hits)" = 5 ] || fail "REPORT 5 wrote max_hits=$(section header "$results" | value max_hits)"
members=$(section mixture "$results" | awk -F= '/^h[0-9]+_numprot=/ { n += $2 } END { print n + 0 }')
section summary "$results" > "$work/summary"
[ "$(value num_hits < "$work/summary")" = $((5 + members)) ] || fail "$(value num_hits < "$work/summary") hits for REPORT 5"
[ "$(value h1 < "$work/summary" | cut -d, -f1)" = "sp|P00924|ENO1_YEAST" ] || fail "REPORT 5: first hit $(value h1 < "$work/summary")"

# 2a. The same masses as a spreadsheet writes them, those of 1000 Da and
# more with a thousands separator ("1,416.7216"), and three masses no
# peptide has: each mass is searched as written, with the same hits as the
# list without separators, and the three are left out, each named with its
# line.
sed 's/^\([0-9]\)\([0-9][0-9][0-9]\)\./\1,\2./' "$work/masses.txt" > "$work/separated.txt"
printf '%s\n' -1416.7216 50.5 250000 >> "$work/separated.txt"
grep -qx '1,416.7216' "$work/separated.txt" || fail "no thousands separators in $work/separated.txt"
separated=$(search "$work/separated.txt" 0.5 5 2> "$work/separated.err")
for named in '"-1416.7216" at line 22' '"50.5" at line 23' '"250000" at line 24'; do
  grep -qF "$named of your data file is left out of the search" "$work/separated.err" ||
    fail "the mass $named is not named: $(head -c 600 "$work/separated.err")"
done
cmp -s <(section summary "$results") <(section summary "$separated") ||
  fail "the list with thousands separators found other hits: $(diff <(section summary "$results") <(section summary "$separated") | head -5)"

# The first hit's accession and the start and end of every peptide assigned
# to it ("start end" lines), from a summary section on standard input.
first_hit() { value h1 | cut -d, -f1; }
first_hit_peptides() { awk -F'[=,]' '/^h1_q[0-9]+=/ && $2 != "-1" { print $5, $6 }'; }

# 3. IteratePMFIntensities off: the intensities form no groups.
config="$root/config/tolvex.dat"
cp "$config" "$work/tolvex.dat"
awk '/^end$/ && options { print "IteratePMFIntensities\t0" } /^Options$/ { options = 1 } { print }' \
  "$work/tolvex.dat" > "$config"
results=$(search "$work/masses_with_intensities.txt" 0.1 AUTO)
cp "$work/tolvex.dat" "$config"
! section header "$results" | grep -q '^pmf_num_queries_used=' || fail "IteratePMFIntensities 0: intensity groups"
[ "$(section summary "$results" | first_hit)" = "sp|P00924|ENO1_YEAST" ] || fail "IteratePMFIntensities 0: first hit"

# 4. A protein mass of 10 kDa.
results=$(search "$work/masses_with_intensities.txt" 0.1 AUTO SEG 10)
section header "$results" > "$work/header"
grep -q '^Warn[0-9]*=Intensity groups have been switched off because a protein mass was given$' "$work/header" ||
  fail "no message 457: $(grep '^Warn' "$work/header")"
grep -q '^Warn[0-9]*=Mixture mode has been switched off because a protein mass was given$' "$work/header" ||
  fail "no message 406: $(grep '^Warn' "$work/header")"
! grep -q '^pmf_num_queries_used=' "$work/header" || fail "SEG 10: intensity groups"
! section index "$results" | grep -q '^mixture=' || fail "SEG 10: a mixture section"
section summary "$results" > "$work/summary"
[ "$(first_hit < "$work/summary")" = "sp|P00924|ENO1_YEAST" ] || fail "SEG 10: first hit $(value h1 < "$work/summary")"
[ "$(value h1 < "$work/summary" | cut -d, -f4)" = 46787.27 ] || fail "SEG 10: protein mass $(value h1 < "$work/summary")"
first_hit_peptides < "$work/summary" > "$work/assigned"
assigned=$(wc -l < "$work/assigned")
[ "$assigned" -ge 2 ] && [ "$assigned" -lt 18 ] || fail "SEG 10: $assigned of ENO1's 18 masses assigned"
awk '{ if (NR == 1 || $1 < low) low = $1; if ($2 > high) high = $2 } END { exit !(high - low < 90) }' \
  "$work/assigned" || fail "SEG 10: the assigned peptides span more than 90 residues: $(tr '\n' ' ' < "$work/assigned")"
grep -qF "protein mass 10 kDa: each protein is scored on its best stretch of as many residues" "$results.report" &&
  grep -qF "matched: masses of that stretch, which its score counts; fraction: the masses the whole protein explains, \
in that stretch or not, of all 21" "$results.report" ||
  fail "SEG 10: tolvex-results does not say what its columns count: $(grep -B1 '^rank ' "$results.report")"
read -r rank _ matched fraction _ protein _ <<< "$(grep -A1 '^rank ' "$results.report" | sed -n 2p)"
[ "$rank $matched $fraction $protein" = "1 $assigned 0.86 sp|P00924|ENO1_YEAST" ] ||
  fail "SEG 10: tolvex-results lists first: $rank $matched $fraction $protein, not 1 $assigned 0.86 ENO1"

# 5. Isotope errors: the entries are digested and matched as in an MS/MS
# search, and the protein hits are reported all the same.
results=$(search "$work/masses.txt" 0.1 5 PEP_ISOTOPE_ERROR 1)
section summary "$results" > "$work/summary"
[ "$(first_hit < "$work/summary")" = "sp|P00924|ENO1_YEAST" ] ||
  fail "PEP_ISOTOPE_ERROR 1: first hit $(value h1 < "$work/summary"), $(value num_hits < "$work/summary") hits"
[ "$(first_hit_peptides < "$work/summary" | wc -l)" -ge 18 ] ||
  fail "PEP_ISOTOPE_ERROR 1: $(first_hit_peptides < "$work/summary" | wc -l) masses assigned to ENO1"

# 6. A mixture of enolase 1 and alcohol dehydrogenase 1, nine masses of
# each (their first tryptic peptides of 6 to 30 residues, computed as
# above), with a decoy search and REPORT 5. The summary holds the five
# ordinary hits and then the mixture's members again as hits: tolvex-results
# lists and counts the five, then the mixture with its members, then the
# decoy hits that the decoy summary holds, the best against the
# significance threshold, which none of these reaches. The noise masses
# alone at 0.01 Da give no hit, target or decoy, and the report says so,
# counting no queries as a peptide search would.
python3 - "$fasta" > "$work/mixture.txt" <<'PY'
import re, sys
mono = dict(G=57.02146, A=71.03711, S=87.03203, P=97.05276, V=99.06841, T=101.04768, C=103.00919, L=113.08406,
            I=113.08406, N=114.04293, D=115.02694, Q=128.05858, K=128.09496, E=129.04259, M=131.04049, H=137.05891,
            F=147.06841, R=156.10111, Y=163.06333, W=186.07931)
proteins = {entry.split()[0]: "".join(entry.split("\n")[1:]) for entry in open(sys.argv[1]).read().split(">")[1:]}
for accession in ("sp|P00924|ENO1_YEAST", "sp|P00330|ADH1_YEAST"):
    pieces = [p for p in re.findall(r".*?[KR](?!P)|.+$", proteins[accession]) if 6 <= len(p) <= 30]
    for piece in pieces[:9]:
        print("%.4f" % (sum(mono[r] for r in piece) + 18.010565 + 1.007276))
PY
results=$(search "$work/mixture.txt" 0.1 5 DECOY 1)
section summary "$results" > "$work/summary"
section mixture "$results" > "$work/mixture"
members=$(awk -F= '/^h[0-9]+_numprot=/ { n += $2 } END { print n + 0 }' "$work/mixture")
[ "$(value h1_numprot < "$work/mixture")" = 2 ] && [ "$(value h1_m1 < "$work/mixture")" = "sp|P00924|ENO1_YEAST" ] &&
  [ "$(value h1_m2 < "$work/mixture")" = "sp|P00330|ADH1_YEAST" ] || fail "no mixture of ENO1 and ADH1: $(cat "$work/mixture")"
ordinary=$(($(value num_hits < "$work/summary") - members))
[ "$ordinary" = 5 ] || fail "$ordinary ordinary hits for REPORT 5"
threshold=$(awk -v n="$(section header "$results" | value sequences_after_tax)" \
  'BEGIN { printf "%.1f", 10 * log(20 * n) / log(10) }')
above=$(awk -F, -v t="$threshold" -v last="$ordinary" '/^h[0-9]+=/ { split($1, h, "="); if (substr(h[1], 2) + 0 <= last &&
  $(NF - 2) + 0 > t + 0) n++ } END { print n + 0 }' "$work/summary")
grep -qF "entries searched): $above of $ordinary hits." "$results.report" ||
  fail "mixture: tolvex-results counts the hits: $(grep 'are significant' "$results.report")"
[ "$(grep -A"$((ordinary + 1))" '^rank  score  matched  fraction' "$results.report" | awk 'NR > 1 && /^ *[0-9]/' |
  wc -l)" = "$ordinary" ] || fail "mixture: tolvex-results lists the members as hits: $(cat "$results.report")"
score=$(awk -v s="$(value h1_score < "$work/mixture")" 'BEGIN { printf "%.1f", s }')
grep -qE "^ +1 +$score +$(value h1_nummatch < "$work/mixture") +sp\|P00924\|ENO1_YEAST \+ sp\|P00330\|ADH1_YEAST$" \
  "$results.report" || fail "mixture: tolvex-results does not list the mixture: $(grep -A2 '^Mixtures' "$results.report")"
section decoy_summary "$results" > "$work/decoys"
decoy_members=$(section decoy_mixture "$results" | awk -F= '/^h[0-9]+_numprot=/ { n += $2 } END { print n + 0 }')
decoys=$(($(value num_hits < "$work/decoys") - decoy_members))
[ "$decoys" -ge 2 ] || fail "DECOY 1: $decoys decoy protein hits"
best=$(awk -F, -v last="$decoys" '/^h[0-9]+=/ { split($1, h, "="); s = $(NF - 2) + 0
  if (substr(h[1], 2) + 0 <= last && s > b) b = s } END { printf "%.1f", b }' "$work/decoys")
awk -v b="$best" -v t="$threshold" 'BEGIN { exit !(b <= t) }' || fail "DECOY 1: a decoy hit scores $best, above $threshold"
grep -qxF "Decoy search: $decoys decoy protein hits, the best scoring $best, none above the significance threshold $threshold." \
  "$results.report" || fail "DECOY 1: tolvex-results says of the decoys: $(grep -i decoy "$results.report")"
printf '%s\n' "${noise[@]}" > "$work/noise.txt"
results=$(search "$work/noise.txt" 0.01 AUTO DECOY 1)
[ "$(section summary "$results" | value num_hits)" = 0 ] && [ "$(section decoy_summary "$results" | value num_hits)" = 0 ] ||
  fail "the noise masses found protein hits"
grep -qxF "No protein hits: the results file holds none. More masses or a wider peptide tolerance (TOL) may give some." \
  "$results.report" && grep -qxF "Decoy search: the results file holds no decoy protein hit." "$results.report" ||
  fail "no hits: tolvex-results says $(tail -n +4 "$results.report")"
! grep -q 'queries have a match' "$results.report" || fail "no hits: tolvex-results counts peptide matches"

echo "PASSED"
