#!/usr/bin/env bash
# Sequence tags searched through the program, end to end: a sequence query
# search of small-yeast with TAG and ETAG queries read off real spectra of
# the demo data whose peptides the peer search program identified
# (tests/nph_tolvex/engine/data/demo_identifications.tsv), and the results
# file read back by tolvex-results.
#
# The tags (tag_queries.txt), from the spectra's peaks (m/z as the peak
# list gives them):
#   scan 50, LDVDELGDVAQK, precursor 651.29 (2+):
#     y5 560.3, y6 617.3, y7 730.3, y8 859.4  -> TAG(560.3,GLE,859.4)
#     b5 572.0, b6 685.2, b7 742.2, b8 857.2  -> TAG(572.0,LGD,857.2)
#     the same with a wrong flanking mass      -> TAG(572.0,LGD,900.2)
#   scan 41, SGVGICATCVLRPDLLFK, precursor 1003.84 (2+), searched without
#   carbamidomethyl cysteine, so that the peptide carries two unsuspected
#   +57.02 shifts, at C6 and C9:
#     y4 520.4, y5 635.6, y6 732.5, y7 888.5   -> ETAG(520.4,DPR,888.5): an
#       unshifted y tag over R12-D14, so the shift lies in residues 1-11;
#     b12 1274.8, b13 1371.8, b14 1486.6      -> ETAG(1274.8,PD,1486.6): a
#       b tag over P13-D14 that carries the shift, so it lies in 1-12.
#
#   tag_search_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
tag_queries="$source_dir/tests/nph_tolvex/end_to_end/tag_queries.txt"

# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation tag_search "$shared/yeast/small-yeast.fasta"

identified() { awk -F'\t' -v scan="$1" '$1 == scan { print $3 }' "$source_dir/tests/nph_tolvex/engine/data/demo_identifications.tsv"; }
[ "$(identified 50)" = LDVDELGDVAQK ] || fail "the peer identification of scan 50 is not LDVDELGDVAQK"
[ "$(identified 41)" = SGVGICATCVLRPDLLFK ] || fail "the peer identification of scan 41 is not SGVGICATCVLRPDLLFK"

(cd "$root/cgi" && ./nph-tolvex1 1 -commandline SEARCH SQ DB yeast CLE Trypsin PFA 1 TOL 3 TOLU Da ITOL 0.5 \
  ITOLU Da CHARGE 2+ MASS Monoisotopic FORMAT "Tolvex generic" INSTRUMENT ESI-TRAP FILE "$tag_queries") \
  > "$work/search.out" 2> "$work/search.err" || true
[ "$(head -1 "$work/search.out")" = SUCCESS ] || fail "the tag search did not succeed: $(cat "$work/search.out")"
results=$(cd "$root/cgi" && realpath "$(sed -n 2p "$work/search.out")")

# Per title: the best peptide, its tag line, its shift-range line and the
# query's mass minus the peptide's (the shift of an ETAG match).
PYTHONPATH="$source_dir/tests/nph_tolvex/end_to_end" python3 - "$results" > "$work/found.txt" <<'EOF'
import sys
from results_sections import read_sections
sections = read_sections(sys.argv[1])
peptides = sections.get("peptides", {})
q = 1
while f"query{q}" in sections:
    best = peptides.get(f"q{q}_p1", "-1")
    peptide, delta = (best.split(",")[4], best.split(",")[2]) if best != "-1" else ("-", "-")
    print(sections[f"query{q}"].get("title"), peptide, peptides.get(f"q{q}_p1_tag", "-"),
          peptides.get(f"q{q}_p1_drange", "-"), delta)
    q += 1
EOF
expect_line() {
  awk -v line="$1" 'index($0, line " ") == 1 { found = 1 } END { exit !found }' "$work/found.txt" ||
    fail "expected \"$1\" among: $(cat "$work/found.txt")"
}
# Tag 1 over residues 5-7 (E L G) as y ions (code 6), 6-8 (L G D) as b ions (3).
expect_line "y_tag LDVDELGDVAQK 1:5:7:6 -"
expect_line "b_tag LDVDELGDVAQK 1:6:8:3 -"
grep -q "^wrong_flank LDVDELGDVAQK " "$work/found.txt" && fail "a wrong flanking mass still found LDVDELGDVAQK"
expect_line "y_etag SGVGICATCVLRPDLLFK 1:12:14:6 1,11"
expect_line "b_etag SGVGICATCVLRPDLLFK 1:13:14:3 1,12"

# Each ETAG match's shift is the two unsuspected carbamidomethyls,
# 2 x 57.02 Da, within the precursor's error of 3 Da.
etag_shift() {
  awk -v title="$1" '$1 == title { printf "%+.2f", $5; exit }' "$work/found.txt"
}
for title in y_etag b_etag; do
  awk -v s="$(etag_shift $title)" 'BEGIN { exit !(s - 114.04 > -3 && s - 114.04 < 3) }' ||
    fail "$title: a shift of $(etag_shift $title) Da"
done

# tolvex-results finds the file sound and shows the tag matches, with an
# ETAG match's shift in Da as the results file gives it.
"$build/tools/tolvex-results" "$results" > "$work/report.txt" || fail "tolvex-results: $(cat "$work/report.txt")"
for shown in "tag 1 5-7 y" "tag 1 6-8 b" "tag 1 12-14 y; shift $(etag_shift y_etag) Da in 1-11" \
  "tag 1 13-14 b; shift $(etag_shift b_etag) Da in 1-12"; do
  grep -qF "$shown" "$work/report.txt" || fail "tolvex-results does not show \"$shown\": $(cat "$work/report.txt")"
done
echo "tag search: OK"
