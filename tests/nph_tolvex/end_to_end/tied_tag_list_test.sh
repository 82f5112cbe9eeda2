#!/usr/bin/env bash
# An error-tolerant tag query whose matches all tie, over a small database
# written here: WGGK, peptides that hold it (WGGKP and one or two residues
# more, then K) and the unrelated WGGLLLK after them in order, each an
# entry of its own, all explained alike by the tag GG of b1 to b3. A
# peptide that holds, or is held in, a reported one of equal score gives
# way, and the report is chosen from the first twenty peptides.
#  1. Eighteen related peptides: the first twenty hold WGGLLLK, and the
#     query reports WGGK and WGGLLLK, tied, with no warning.
#  2. Nineteen: WGGLLLK lies past the twenty, so the query reports WGGK
#     alone, and the results file names the query as one whose report may
#     be incomplete (the warning of a bounded query).
#  3. Search 2 with two, three and eight search threads: the same results
#     file but for the header's times.
#
#   tied_tag_list_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation tied_tags "$shared/yeast/small-yeast.fasta" 1

# Writes the database of RELATED related peptides and lays the installation
# out for it with THREADS search threads.
tied_database() {
  local related=$1 threads=$2
  python3 - "$related" > "$work/tied.fasta" <<'PY'
import sys
related = int(sys.argv[1])
suffixes = [x for x in "ACDEFGHILMNQSTVWY"] + [x + x for x in "ACDEFGHILMNQSTVWY"]
peptides = ["WGGK"] + ["WGGKP" + s + "K" for s in suffixes[:related]] + ["WGGLLLK"]
for i, peptide in enumerate(peptides):
    print(f">TIED{i:02d} tied peptide {i}\n{peptide}")
PY
  stop_dbprep
  lay_out_installation "$root" "$build" "$work/tied.fasta" 0 "$threads"
  start_dbprep "$root"
}

# The precursor leaves every peptide a shift within the modifications'
# range.
echo '1301.0 etag(187.09,GG,301.13)' > "$work/query.txt"
fields=(FORMVER 1.01 DB yeast SEARCH SQ CLE Trypsin PFA 0 MASS Monoisotopic CHARGE 1+ FORMAT "Tolvex generic"
  TOL 1 TOLU Da ITOL 0.5 ITOLU Da INSTRUMENT Default FILE "$work/query.txt")
search() {
  local output
  output=$(mktemp "$work/out_XXXXXX")
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}") > "$output" ||
    fail "exit code $? from the search: $(cat "$output")"
  results_of "$output"
}
# The peptides the query reports, in order, and the warnings naming it.
reported() { sed -n 's/^q1_p[0-9]*=[^,]*,[^,]*,[^,]*,[^,]*,\([A-Z]*\),.*/\1/p' "$1" | tr '\n' ' '; }
bounded() { grep '^Warn[0-9]*=Query 1 was not searched in full' "$1" || true; }
scores() { sed -n 's/^q1_p[0-9]*=[^,]*,[^,]*,[^,]*,[^,]*,[A-Z]*,[^,]*,[^,]*,\([^,]*\),.*/\1/p' "$1" | sort -u; }

# 1. Eighteen related peptides: both unrelated ones reported, no warning.
tied_database 18 1
eighteen=$(search)
[ "$(reported "$eighteen")" = "WGGK WGGLLLK " ] ||
  fail "with eighteen related peptides the query reports $(reported "$eighteen")"
[ "$(scores "$eighteen" | wc -l)" -eq 1 ] || fail "the matches do not tie: $(scores "$eighteen" | tr '\n' ' ')"
[ -z "$(bounded "$eighteen")" ] || fail "with eighteen related peptides the query is named: $(bounded "$eighteen")"

# 2. Nineteen: WGGK alone, and the query named.
tied_database 19 1
one=$(search)
[ "$(reported "$one")" = "WGGK " ] || fail "with nineteen related peptides the query reports $(reported "$one")"
[ -n "$(bounded "$one")" ] || fail "the query that lost WGGLLLK to the list's bound is not named"

# 3. The same results file at any number of threads.
for threads in 2 3 8; do
  tied_database 19 "$threads"
  results=$(search)
  cmp -s <(timeless "$one") <(timeless "$results") ||
    fail "$threads threads give another results file than one: $(diff <(timeless "$one") <(timeless "$results") | head -20)"
done
echo "PASSED"
