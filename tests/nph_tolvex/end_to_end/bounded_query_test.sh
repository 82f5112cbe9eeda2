#!/usr/bin/env bash
# The work of one query has a bound. A wide peptide tolerance without an
# enzyme, many variable modifications, every ion series of an instrument,
# wildcard tags or a single error-tolerant pass without enzyme make a query
# cost far more scoring work in one database entry than the search spends
# on it there; such queries once kept a search busy for hours. They must
# end like any other search (the test's time-out bounds them), and the
# results file names every query that reached the bound in a warning, and
# no other:
#  1. A sequence query at the widest tolerance (TOL 25 %) of a 2+ precursor
#     of 2500.3 Da with 200 fragment ions, Oxidation (M), Phospho (ST) and
#     Deamidated (NQ).
#  2. An MS/MS search at 10 Da of one 8+ spectrum of about 6,400 Da with the
#     same modifications, beside one of the demonstration spectra (2+),
#     which stays below the bound.
#  3. Search 2 once more with four search threads: the same results file.
#  4. The widest MS/MS request: the 8+ spectrum at 10 Da with two isotope
#     errors, nine variable modifications and every ion series of the
#     Default instrument (internal fragments included).
#  5. A single error-tolerant pass without enzyme of the demonstration
#     spectrum: the unsuspected modifications tried count.
#  6. A sequence query of 11000 Da at 25 % with twenty seq() terms and a
#     comp() of nineteen, without modifications: the check of its
#     qualifiers, a pass over each peptide per term, counts.
#  7. Twenty wildcard tags at a fragment tolerance of 1000 Da with every ion
#     series, without modifications: the internal fragments tried for each
#     occurrence and the searches for the tags' further occurrences count.
# Searched over three of the 56 yeast proteins (an accession list) to keep
# the test short. Then a real search that must not meet the bound:
#  8. The demonstration spectra without enzyme, with Oxidation (M),
#     Phospho (ST), Phospho (Y) and Deamidated (NQ), over short entries of
#     the proteome, in which one phosphopeptide has more placements of its
#     phosphates than once was allowed per residue of the entry.
#
#   bounded_query_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation bounded "$shared/yeast/small-yeast.fasta" 1

# 200 fragment ions between 150 and 2400 Da (or 2000 Da for the 8+
# spectrum), the same every run.
python3 - "$work" <<'EOF'
import random, sys
work = sys.argv[1]
random.seed(48)
ions = sorted(round(random.uniform(150, 2400), 2) for _ in range(200))
with open(f"{work}/sequence_query.txt", "w") as f:
    f.write("2500.3 FROM(1251.16,2+) TITLE(wide) IONS(" +
            ",".join(f"{m}:{random.randint(1, 100)}" for m in ions) + ")\n")
ions = sorted(round(random.uniform(150, 2000), 2) for _ in range(200))
with open(f"{work}/spectra.mgf", "w") as f:
    f.write("BEGIN IONS\nTITLE=eight_plus\nPEPMASS=801.0\nCHARGE=8+\n")
    f.writelines(f"{m} {random.randint(1, 100)}\n" for m in ions)
    f.write("END IONS\n")
EOF
# The first demonstration spectrum as the second query.
awk '/^BEGIN IONS/ { n++ } n == 1 { print } n == 1 && /^END IONS/ { exit }' "$mgf" >> "$work/spectra.mgf"

fields=(FORMVER 1.01 DB yeast CLE None PFA 0 ITOL 0.5 ITOLU Da MASS Monoisotopic FORMAT "Tolvex generic"
  INSTRUMENT ESI-TRAP IT_MODS "Oxidation (M)" IT_MODS "Phospho (ST)" IT_MODS "Deamidated (NQ)"
  ACCESSION YBR115C ACCESSION YDR093W ACCESSION YLR371W)

# Runs a search with the fields above and further NAME VALUE arguments;
# prints the path of its results file.
search() {
  local output
  output=$(mktemp "$work/out_XXXXXX")
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" "$@") > "$output" ||
    fail "exit code $? from the search with $*: $(cat "$output")"
  results_of "$output"
}

# The warnings of a results file's header as tolvex-results shows them.
warnings() {
  "$build/tools/tolvex-results" "$1" > "$work/report" || fail "tolvex-results found problems in $1"
  sed -n '/^Warnings of the search:$/,/^$/p' "$work/report" | sed -n 's/^  //p'
}

# The query number of a title in a results file.
query_of() {
  PYTHONPATH="$source_dir/tests/nph_tolvex/end_to_end" python3 - "$1" "$2" <<'EOF'
import sys
from results_sections import read_sections
sections = read_sections(sys.argv[1])
print(next(name[5:] for name, keys in sections.items() if name.startswith("query") and keys.get("title") == sys.argv[2]))
EOF
}

bound_warning() {
  echo "Query $1 was not searched in full: its scoring in a database entry reached the work bound of 30000 units" \
    "per residue of the entry (at least 5000000 per entry)"
}

# 1. The sequence query: named by the warning, with the peptides it was
# compared with before the bound counted.
results=$(search SEARCH SQ TOL 25 TOLU % CHARGE 2+ FILE "$work/sequence_query.txt")
[ "$(warnings "$results")" = "$(bound_warning 1)" ] ||
  fail "the sequence query's results show the warnings: $(warnings "$results")"
grep -qx 'qmatch1=[1-9][0-9]*' "$results" || fail "the sequence query was compared with no peptide"

# 2. The MS/MS search: only the 8+ spectrum's query is named.
one=$(search SEARCH MIS TOL 10 TOLU Da CHARGE 2+ FILE "$work/spectra.mgf")
wide=$(query_of "$one" eight_plus)
[ "$(warnings "$one")" = "$(bound_warning "$wide")" ] ||
  fail "the MS/MS search (query $wide of 8+) shows the warnings: $(warnings "$one")"

# 3. Four threads: the same results file but for the header's times.
stop_dbprep
lay_out_installation "$root" "$build" "$fasta" 0 4
start_dbprep "$root"
four=$(search SEARCH MIS TOL 10 TOLU Da CHARGE 2+ FILE "$work/spectra.mgf")
cmp -s <(timeless "$one") <(timeless "$four") ||
  fail "four threads give another results file than one: $(diff <(timeless "$one") <(timeless "$four") | head -20)"

# 4. The widest MS/MS request: the 8+ spectrum's query is named.
awk '/^BEGIN IONS/ { n++ } n == 1 { print } /^END IONS/ && n == 1 { exit }' "$work/spectra.mgf" > "$work/eight_plus.mgf"
trap_fields=("${fields[@]}")
fields=("${fields[@]/#ESI-TRAP/Default}")
widest=$(search SEARCH MIS TOL 10 TOLU Da PEP_ISOTOPE_ERROR 2 CHARGE 2+ \
  IT_MODS "Phospho (Y)" IT_MODS "Acetyl (K)" IT_MODS "Methyl (DE)" IT_MODS "Oxidation (HW)" IT_MODS "Carbamyl (K)" \
  IT_MODS "Dioxidation (M)" FILE "$work/eight_plus.mgf")
fields=("${trap_fields[@]}")
[ "$(warnings "$widest")" = "$(bound_warning 1)" ] ||
  fail "the widest request shows the warnings: $(warnings "$widest")"

# 5. A single error-tolerant pass without enzyme of the demonstration
# spectrum: named.
awk '/^BEGIN IONS/ { n++ } n == 2 { print } /^END IONS/ && n == 2 { exit }' "$work/spectra.mgf" > "$work/demo_one.mgf"
single=$(search SEARCH MIS TOL 3 TOLU Da CHARGE 2+ ERRORTOLERANT 1 FILE "$work/demo_one.mgf")
[ "$(warnings "$single")" = "$(bound_warning 1)" ] ||
  fail "the single error-tolerant pass without enzyme shows the warnings: $(warnings "$single")"

# 6. and 7. The qualifiers' and the tags' own work, in searches without
# modifications.
python3 - "$work" <<'EOF'
import sys
work = sys.argv[1]
seq = " ".join(f"seq({r})" for r in "LASEGKVTDIRPNFQYHMWC")
comp = "comp(" + "".join(f"*[{r}]" for r in "LASEGKVTDIRPNFQYHMW") + ")"
open(f"{work}/qualifiers.txt", "w").write(f"11000 {seq} {comp}\n")
tags = " ".join(["tag(300.0,[ACDEFGHIKLMNPQRSTVWY],357.02)"] * 20)
open(f"{work}/tags.txt", "w").write(f"2500.3 {tags}\n")
EOF
fields=(FORMVER 1.01 DB yeast CLE None PFA 0 MASS Monoisotopic FORMAT "Tolvex generic" ITOLU Da
  ACCESSION YBR115C ACCESSION YDR093W ACCESSION YLR371W)
qualifiers=$(search SEARCH SQ TOL 25 TOLU % CHARGE 1+ ITOL 0.5 FILE "$work/qualifiers.txt")
[ "$(warnings "$qualifiers")" = "$(bound_warning 1)" ] ||
  fail "the sequence query with twenty seq() terms shows the warnings: $(warnings "$qualifiers")"
tags=$(search SEARCH SQ TOL 25 TOLU Da CHARGE 2+ ITOL 1000 INSTRUMENT Default FILE "$work/tags.txt")
[ "$(warnings "$tags")" = "$(bound_warning 1)" ] ||
  fail "the twenty wildcard tags show the warnings: $(warnings "$tags")"

# 8. A real search of short entries (46 to 96 residues) in which queries of
# the demonstration spectra once reached the bound: nothing named.
short_entries="sp|P0CX91|YH21A_YEAST sp|Q2V2P4|YI156_YEAST sp|Q35811|Q0092_YEAST sp|Q9ZZW4|Q0142_YEAST
  sp|Q9ZZX7|Q0032_YEAST"
stop_dbprep
awk -v keep="$short_entries" 'BEGIN { n = split(keep, a, " "); for (i = 1; i <= n; i++) wanted[a[i]] = 1 }
  /^>/ { id = substr($1, 2); on = (id in wanted) } on' "$shared/yeast/yeast-proteome.fasta" > "$work/short.fasta"
lay_out_installation "$root" "$build" "$work/short.fasta" 0 2
start_dbprep "$root"
fields=(FORMVER 1.01 DB yeast CLE None PFA 0 ITOL 0.5 ITOLU Da MASS Monoisotopic FORMAT "Tolvex generic"
  INSTRUMENT ESI-TRAP MODS "Carbamidomethyl (C)" IT_MODS "Oxidation (M)" IT_MODS "Phospho (ST)" IT_MODS "Phospho (Y)"
  IT_MODS "Deamidated (NQ)")
real=$(search SEARCH MIS TOL 3 TOLU Da CHARGE 2+ FILE "$mgf")
[ -z "$(warnings "$real")" ] || fail "the search of short entries shows the warnings: $(warnings "$real")"
grep -q '^q[0-9]*_p1=[^-]' "$real" || fail "the search of short entries matched no peptide"
echo "PASSED"
