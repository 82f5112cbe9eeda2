#!/usr/bin/env bash
# Query lines of many error-tolerant tags that each stand for any one
# residue, ETAG(300.0,[ACDEFGHIKLMNPQRSTVWY],357.02): 100 of them, then 10,
# searched as sequence queries of small-yeast with a fragment tolerance of
# 1000 Da, so that every tag fits everywhere in every peptide, and 10 of
# them at 0.5 Da, where they fit a G after 300 Da of residues. Such lines
# once kept a search busy for hours; they must end like any other (the
# test's time-out bounds them), each results file sound: a listed best
# peptide is one of the database's, its tag matches and shift range lie
# inside it, and at 0.5 Da one is listed.
#
#   many_tags_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation many_tags "$shared/yeast/small-yeast.fasta"

# The line of count wildcard tags for a precursor of 1003.84 Da.
tag_line() {
  local line=1003.84 i
  for ((i = 0; i < $1; i++)); do line+=" ETAG(300.0,[ACDEFGHIKLMNPQRSTVWY],357.02)"; done
  echo "$line TITLE(wildcards_$1)"
}

for search in "100 1000" "10 1000" "10 0.5"; do
  read -r count tolerance <<< "$search"
  name="${count}_$tolerance"
  tag_line "$count" > "$work/queries_$name.txt"
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline SEARCH SQ DB yeast CLE Trypsin PFA 1 TOL 3 TOLU Da \
    ITOL "$tolerance" ITOLU Da CHARGE 2+ MASS Monoisotopic FORMAT "Tolvex generic" INSTRUMENT ESI-TRAP \
    FILE "$work/queries_$name.txt") > "$work/search_$name.out" 2> "$work/search_$name.err" ||
    fail "$count tags at $tolerance Da: exit code $?: $(cat "$work/search_$name.out")"
  results=$(results_of "$work/search_$name.out")
  "$build/tools/tolvex-results" "$results" > "$work/report_$name.txt" ||
    fail "$count tags at $tolerance Da: tolvex-results: $(cat "$work/report_$name.txt")"
  PYTHONPATH="$source_dir/tests/nph_tolvex/end_to_end" python3 - "$results" "$fasta" "$count" "$tolerance" <<'EOF' ||
import sys
from results_sections import read_sections
results, fasta, count, tolerance = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
sections = read_sections(results)
assert sections["query1"].get("title") == f"wildcards_{count}", sections.get("query1")
assert int(sections["summary"]["qmatch1"]) > 0, "no peptide was compared"
best = sections.get("peptides", {}).get("q1_p1", "-1")
assert best != "-1" or tolerance == "1000", "no peptide listed"
if best != "-1":
    peptides = sections["peptides"]
    peptide = best.split(",")[4]
    proteins = "".join(l.strip() for l in open(fasta) if not l.startswith(">"))
    assert peptide in proteins, f"{peptide} is not in the database"
    for match in filter(None, peptides["q1_p1_tag"].split(",")):
        tag, first, last, ion = map(int, match.split(":"))
        assert 1 <= tag <= count and 1 <= min(first, last) and max(first, last) <= len(peptide), match
    low, high = map(int, peptides["q1_p1_drange"].split(","))
    assert 1 <= min(low, high) and max(low, high) <= len(peptide), peptides["q1_p1_drange"]
EOF
    fail "$count tags at $tolerance Da: unsound results in $results"
done
echo "many tags: OK"
