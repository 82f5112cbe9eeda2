#!/usr/bin/env bash
# Bare masses searched as sequence queries without an enzyme match every
# peptide of their window at score 0: many more than the ten a query lists.
# Which ten are listed, and the proteins each names, depend on the peptides
# alone, never on the entries a search thread met first: the 56 yeast
# proteins searched with one search thread and with three, and again with
# the entries in the reverse order, list the same peptides, each in the
# same proteins (the results files of one and three threads are the same
# file but for the header's times). The same holds for an error-tolerant
# tag query, whose matches give way to related peptides of equal score.
#
#   tied_matches_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation tied_matches "$shared/yeast/small-yeast.fasta" 1
proteome=$shared/yeast/yeast-proteome.fasta
[ -f "$proteome" ] || { echo "SKIPPED: the shared test data is absent ($proteome)"; exit 77; }

printf '%s\n' 1000.0 1500.5 '1200.0 seq(X)' > "$work/queries.txt"
mapfile -t fields < <(demo_field_pairs |
  sed -e '/^SEARCH$/{n;s/.*/SQ/}' -e '/^CLE$/{n;s/.*/None/}' -e '/^TOL$/{n;s/.*/2/}')
# Writes the entries of FASTA in the reverse order to REVERSED.
reverse_entries() {
  awk '/^>/ { n++ } { entry[n] = entry[n] $0 "\n" } END { for (i = n; i >= 1; i--) printf "%s", entry[i] }' \
    "$1" > "$2"
}
reverse_entries "$fasta" "$work/reversed.fasta"

# Searches the queries on the database FASTA with THREADS search threads;
# prints the results file's path.
search() {
  stop_dbprep
  lay_out_installation "$root" "$build" "$1" 0 "$2"
  start_dbprep "$root"
  local output
  output=$(mktemp "$work/out_XXXXXX")
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$work/queries.txt") > "$output" ||
    fail "exit code $? from the search: $(cat "$output")"
  results_of "$output"
}

# Each listed match of FILE as its query, peptide and score with each of
# its proteins (accession and start), one a line, sorted.
listed() {
  awk -F ';' '/^q[0-9]+_p[0-9]+=/ {
      split($1, m, ","); split($1, key, "_")
      n = split($2, proteins, ",")
      for (i = 1; i <= n; i++) { split(proteins[i], p, ":"); print key[1], m[5], m[8], p[1], p[3] }
    }' "$1" | sort
}

one=$(search "$fasta" 1)
three=$(search "$fasta" 3)
reversed=$(search "$work/reversed.fasta" 3)
for q in 1 2 3; do
  grep -q "^q${q}_p10=" "$one" || fail "query $q does not list ten matches"
done
[ "$(grep -c '^q[0-9]*_p[0-9]*=.*,0\.00,' "$one")" -eq 30 ] || fail "the matches do not all score 0"
cmp -s <(timeless "$one") <(timeless "$three") ||
  fail "one search thread and three give different results files:
$(diff <(timeless "$one") <(timeless "$three") | head -20)"
diff <(listed "$one") <(listed "$reversed") > "$work/diff" ||
  fail "the entries in the reverse order list other matches: $(head -20 "$work/diff")"

# An error-tolerant tag query without fragment ions: every tryptic peptide
# (three missed cleavages) of the yeast proteome that holds IE after 332.20
# Da or before 574.32 Da, the unknown shift on the other side, scores
# 35.80. A peptide that holds, or is held in, one listed before it gives
# way; the list of the first peptides in order that do not is the same
# with one search thread, with three and eight, and with the entries
# reversed.
printf '%s\n' '992.5178 FROM(497.2662,2+) etag(332.20,IE,574.32)' > "$work/queries.txt"
mapfile -t fields < <(demo_field_pairs | sed -e '/^SEARCH$/{n;s/.*/SQ/}' -e '/^PFA$/{n;s/.*/3/}')
reverse_entries "$proteome" "$work/reversed-proteome.fasta"
one=$(search "$proteome" 1)
grep -q '^q1_p10=' "$one" || fail "the tag query does not list ten matches"
[ "$(grep -c '^q1_p[0-9]*=.*,35\.80,' "$one")" -eq 10 ] || fail "the tag query's matches do not all score 35.80"
for threads in 3 8; do
  results=$(search "$proteome" "$threads")
  cmp -s <(timeless "$one") <(timeless "$results") ||
    fail "the tag query with one search thread and $threads gives different results files:
$(diff <(timeless "$one") <(timeless "$results") | head -20)"
done
reversed=$(search "$work/reversed-proteome.fasta" 3)
diff <(listed "$one") <(listed "$reversed") > "$work/diff" ||
  fail "the tag query lists other matches with the entries in the reverse order: $(head -20 "$work/diff")"
echo "PASSED"
