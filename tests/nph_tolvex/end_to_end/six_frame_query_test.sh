#!/usr/bin/env bash
# A sequence query on a nucleic-acid database is matched against the six
# reading frames of each entry and against every form of each peptide that
# one sequencing error would give (a single-base substitution, or a
# frameshift by a deleted or inserted base). Only the forms whose mass can
# reach a query's window are matched, so that a narrow query costs far less
# than a wide one and is searched in full. The database: the first eight
# small-yeast proteins written as genes (back_translate.py: one codon per
# residue and a stop codon).
#  1. The [M+H]+ mass of a tryptic peptide of 1700 to 2600 Da of the first
#     protein (computed with python3 apart from the program) at 0.01 Da,
#     without enzyme, qualified by the peptide's first four residues: the
#     peptide is the query's first match, and no warning of the work bound
#     is given (the query's work once reached it, whatever the tolerance).
#  2. The same search with three search threads: the same results file but
#     for the header's times.
#  3. 3000 Da at 250 Da over two of the genes: the query reaches the work
#     bound and is named by its warning.
#
#   six_frame_query_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
tools="$source_dir/tests/nph_tolvex/end_to_end"
# shellcheck source=installed_search.sh
. "$tools/installed_search.sh"
open_installation six_frame "$shared/yeast/small-yeast.fasta" 1

# Lays out the genes as the nucleic-acid database with THREADS search
# threads and prepares it (the configuration as laid out first, so that the
# lay-out may write it again).
genes_database() {
  stop_dbprep
  sed -i 's/\tNA\t/\tAA\t/' "$root/config/tolvex.dat"
  lay_out_installation "$root" "$build" "$work/genes.fasta" 0 "$1"
  sed -i 's/\tAA\t/\tNA\t/' "$root/config/tolvex.dat"
  start_dbprep "$root"
}
python3 "$tools/back_translate.py" "$fasta" "$work/genes.fasta" --first 8
genes_database 1

# The first tryptic peptide of 1700 to 2600 Da of the first protein and its
# [M+H]+ mass.
read -r peptide mass < <(python3 - "$fasta" <<'PY'
import re, sys
mono = dict(G=57.02146, A=71.03711, S=87.03203, P=97.05276, V=99.06841, T=101.04768, C=103.00919, L=113.08406,
            I=113.08406, N=114.04293, D=115.02694, Q=128.05858, K=128.09496, E=129.04259, M=131.04049, H=137.05891,
            F=147.06841, R=156.10111, Y=163.06333, W=186.07931)
protein = open(sys.argv[1]).read().split(">")[1].split("\n", 1)[1].replace("\n", "")
for piece in re.findall(r".*?[KR](?!P)|.+$", protein):
    value = sum(mono[r] for r in piece) + 18.010565 + 1.007276
    if 1700 <= value <= 2600:
        print(piece, "%.4f" % value)
        break
PY
)
[ -n "$peptide" ] || fail "no tryptic peptide of 1700 to 2600 Da in the first protein"
echo "$mass seq(n-${peptide:0:4})" > "$work/narrow.txt"
echo 3000.0 > "$work/wide.txt"

fields=(FORMVER 1.01 DB yeast SEARCH SQ CLE None PFA 0 MASS Monoisotopic CHARGE 1+ FORMAT "Tolvex generic" ITOL 0.5
  ITOLU Da TOLU Da)
# Runs a search with the fields above and further NAME VALUE arguments;
# prints the path of its results file.
search() {
  local output
  output=$(mktemp "$work/out_XXXXXX")
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" "$@") > "$output" ||
    fail "exit code $? from the search with $*: $(cat "$output")"
  results_of "$output"
}
# The warnings of the work bound in a results file.
bounded() { grep '^Warn[0-9]*=Query [0-9]* was not searched in full' "$1" || true; }

# 1. The narrow query: searched in full, its peptide found.
narrow=$(search TOL 0.01 FILE "$work/narrow.txt")
[ -z "$(bounded "$narrow")" ] || fail "the narrow query reached the work bound: $(bounded "$narrow")"
grep -q "^q1_p1=[^;]*,$peptide," "$narrow" || fail "the narrow query did not find $peptide ($mass)"

# 2. Three threads: the same results file.
genes_database 3
three=$(search TOL 0.01 FILE "$work/narrow.txt")
cmp -s <(timeless "$narrow") <(timeless "$three") ||
  fail "three threads give another results file than one: $(diff <(timeless "$narrow") <(timeless "$three") | head -20)"

# 3. The wide query over two genes: named.
accessions=($(sed -n 's/^>\([^ ]*\).*/ACCESSION \1/p' "$work/genes.fasta" | head -2))
wide=$(search TOL 250 "${accessions[@]}" FILE "$work/wide.txt")
[ "$(bounded "$wide" | cut -d= -f2- | cut -d: -f1)" = "Query 1 was not searched in full" ] ||
  fail "the wide query is not named as bounded: $(bounded "$wide")"
echo "PASSED"
