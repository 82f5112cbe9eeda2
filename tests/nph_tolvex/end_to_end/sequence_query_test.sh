#!/usr/bin/env bash
# Sequence queries without fragment ions, end to end: [M+H]+ masses of
# tryptic peptides of PGK1 (YCR012W) among the 56 yeast proteins, each with a
# seq() or comp() qualifier that only one peptide within 0.1 Da of the mass
# meets, searched as a sequence query (SEARCH SQ) through the program.
#  1. From a query file: query lines with seq(n-...), seq(c-...), seq(*-...)
#     (met by the reversed pattern) and comp(); an MGF block with SEQ= and
#     no peaks; a bare mass; and a mass that peptides of the database have
#     but whose qualifier none of them meets. Each query's matches in the
#     results file hold the peptide asked for with PGK1 among its proteins,
#     with score 0, and only peptides within the tolerance that meet the
#     qualifier; the last query has none.
#  2. From the form's query area (QUE): the seq(n-...) query alone.
#  3. Two qualified queries of one peptide of PGK1: the one whose qualifier
#     a random peptide meets more often counts toward the protein.
#
#   sequence_query_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation sequence "$shared/yeast/small-yeast.fasta"

# The masses computed with python3 apart from the program, from the
# monoisotopic residue masses (G 57.02146, A 71.03711, S 87.03203, P 97.05276,
# V 99.06841, T 101.04768, L/I 113.08406, N 114.04293, D 115.02694,
# Q 128.05858, K 128.09496, E 129.04259, H 137.05891, F 147.06841,
# R 156.10111, Y 163.06333), water 18.01056 and a proton 1.00728. Within
# 0.1 Da of each mass lie tryptic peptides of other proteins too
# (DVQSVAEVLPK 1184.6521, VAPTTGVVAKQSFFK 1579.8842, KGETLPEEK 1030.5415,
# LAVCGIAAICQK 1189.6431, EEGVKEVVSK 1103.5942), which the qualifiers keep
# out. The MGF block's PEPMASS is VDFNVPLDGK (1103.5731) at 2+; the bare mass
# is YVLEHHPR. Each entry, its parts separated by ";": the observed value as
# the summary writes it, the qualifier's test of a matched peptide p (awk),
# the peptide expected ("-": no match, "*": any).
queries=(
  '1184.688500;p ~ /^IQLI/;IQLIDNLLDK'
  '1579.785000;p ~ /IFDK$/;VLENTEIGDSIFDK'
  '1030.577900;p ~ /LDLDQ|QDLDL/;LSVQDLDLK'
  '1189.646300;gsub(/P/, "P", p) >= 1 && gsub(/E/, "E", p) == 2;ELPGVAFLSEK'
  '552.290180;p ~ /PLDGK$/;VDFNVPLDGK'
  '1103.573100;p ~ /^WWWW/;-'
  '1050.547900;1;*'
)
cat > "$work/queries.txt" <<'EOF'
1184.6885 seq(n-IQLI)
1579.7850 seq(c-IFDK)
1030.5779 seq(*-LDLDQ)
1189.6463 comp(*[P]2[E])
1103.5731 seq(n-WWWW)
1050.5479
BEGIN IONS
TITLE=VDFNVPLDGK without peaks
PEPMASS=552.290180
CHARGE=2+
SEQ=c-PLDGK
END IONS
EOF

# A sequence query search of the 56 proteins with further NAME VALUE
# arguments; prints the results file's path.
search() {
  local output
  output=$(mktemp "$work/out_XXXXXX")
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline FORMVER 1.01 SEARCH SQ DB yeast PFA 1 TOL 0.1 TOLU Da \
    ITOL 0.5 ITOLU Da CHARGE 1+ MASS Monoisotopic FORMAT "Tolvex generic" "$@") > "$output" ||
    fail "exit code $? from the search with $*: $(cat "$output")"
  results_of "$output"
}

# Checks the matches in the results file $1 of the queries given as entries
# of the list above.
check_queries() {
  local results=$1 entry observed test expected number
  shift
  for entry in "$@"; do
    IFS=';' read -r observed test expected <<< "$entry"
    number=$(awk -F'[=,]' -v m="$observed" '/^qexp[0-9]+=/ && $2 == m { sub("qexp", "", $1); print $1; exit }' \
      "$results")
    [ -n "$number" ] || fail "no query for the observed value $observed"
    if [ "$expected" = - ]; then
      grep -qx "q${number}_p1=-1" "$results" ||
        fail "query $number ($observed) has a match: $(grep "^q${number}_p1=" "$results")"
      continue
    fi
    # Fields of a match line: 4 the mass difference, 6 the peptide, 9 the
    # score; the proteins follow the ";".
    awk -F'[=,;]' -v q="q${number}_p" -v expected="$expected" '
      index($0, q) == 1 && /^q[0-9]+_p[0-9]+=[0-9]/ {
        p = $6
        if (!('"$test"')) { print "a match does not meet the qualifier: " $0; bad++ }
        if ($4 ^ 2 > 0.01) { print "a match lies outside the tolerance: " $0; bad++ }
        if ($9 != "0.00") { print "a match without fragment ions has a score: " $0; bad++ }
        if (expected == "*" || ($6 == expected && index($0, "\"YCR012W\":"))) found++
        n++
      }
      END {
        if (!n) { print "no match"; exit 1 }
        if (!found) { print expected " of YCR012W is not among the " n " matches"; exit 1 }
        exit bad > 0
      }' "$results" > "$work/check" || fail "query $number ($observed, $expected): $(head -3 "$work/check")"
  done
}

# 1. The query file.
results=$(search CLE Trypsin FILE "$work/queries.txt")
grep -qx 'ITOLU=Da' "$results" || fail "the parameters section records $(grep '^ITOLU=' "$results")"
check_queries "$results" "${queries[@]}"

# 2. The form's query area: its words run to the argument CLE.
results=$(search QUE "1184.6885 seq(n-IQLI)" CLE Trypsin)
check_queries "$results" "${queries[0]}"

# 3. Two queries of one peptide. A sequence query search reports no protein
#    hits, but its header's score distribution counts every protein by its
#    score: printed for a search of the query lines given.
distribution() {
  printf '%s\n' "$@" > "$work/pair.txt"
  local results
  results=$(search CLE Trypsin FILE "$work/pair.txt")
  grep '^distribution=' "$results" || fail "no score distribution for $*"
}
# IQLIDNLLDK of PGK1 asked for twice, 10 mmu apart: first with
# seq(n-IQLIDN), which a random peptide seldom meets, then with seq(c-DK),
# met far more often; within 0.1 Da only PGK1 has a peptide that meets
# either. Neither query has fragment ions, so both contribute nothing and
# tie; the duplicate rule raises each by the chance that a random peptide of
# that length meets its qualifier, so the second query counts toward PGK1
# and the protein scores as with that query alone.
strict='1184.6835 seq(n-IQLIDN)'
loose='1184.6935 seq(c-DK)'
both=$(distribution "$strict" "$loose")
alone=$(distribution "$loose")
other=$(distribution "$strict")
[ "$alone" != "$other" ] || fail "PGK1 scores alike with either query alone: $alone"
[ "$both" = "$alone" ] ||
  fail "with both queries $both; with $loose alone $alone; with $strict alone $other"
echo "PASSED"
