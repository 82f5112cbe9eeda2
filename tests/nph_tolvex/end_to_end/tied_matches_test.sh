#!/usr/bin/env bash
# Bare masses searched as sequence queries without an enzyme match every
# peptide of their window at score 0: many more than the ten a query lists.
# Which ten are listed, and the proteins each names, depend on the peptides
# alone, never on the entries a search thread met first: the 56 yeast
# proteins searched with one search thread and with three, and again with
# the entries in the reverse order, list the same peptides, each in the
# same proteins (the results files of one and three threads are the same
# file but for the header's times). The same holds for an error-tolerant
# tag query, whose matches give way to related peptides of equal score, on
# a database of two entries written here.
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

# An error-tolerant tag query without fragment ions (the y-ion tag DPR of
# the demonstration spectrum SGVGICATCVLRPDLLFK): every tryptic peptide
# ending in RPDLLFK fits it, the unknown shift on its N-terminal part, and
# scores the same. Entry P0 holds CRPDLLFK, entry P1 DCRPDLLFK and
# WCRPDLLFK (which hold it and give way to it) and nine peptides that hold
# no other, YRPDLLFK last in order: ten are listed, YRPDLLFK among them,
# also when a search thread meets P1 before P0, whose CRPDLLFK then makes
# two listed peptides give way at once.
printf '%s\n' '>P0 short' CRPDLLFK '>P1 long' \
  DCRPDLLFKGRPDLLFKHRPDLLFKMRPDLLFKNRPDLLFKQRPDLLFKSRPDLLFKTRPDLLFKVRPDLLFKWCRPDLLFKYRPDLLFK \
  > "$work/tags.fasta"
reverse_entries "$work/tags.fasta" "$work/reversed-tags.fasta"
printf '%s\n' '1003.84 ETAG(520.4,DPR,888.5)' > "$work/queries.txt"
mapfile -t fields < <(demo_field_pairs | sed -e '/^SEARCH$/{n;s/.*/SQ/}' -e '/^PFA$/{n;s/.*/0/}')
one=$(search "$work/tags.fasta" 1)
[ "$(grep -c '^q1_p[0-9]*=' "$one")" -eq 10 ] || fail "the tag query does not list ten matches: $(grep '^q1_p' "$one")"
grep -q '^q1_p[0-9]*=.*,YRPDLLFK,' "$one" || fail "the tag query does not list YRPDLLFK"
if grep -q '^q1_p[0-9]*=.*,[DW]CRPDLLFK,' "$one"; then fail "the tag query lists a peptide that holds CRPDLLFK"; fi
for threads in 2 3 8; do
  results=$(search "$work/tags.fasta" "$threads")
  cmp -s <(timeless "$one") <(timeless "$results") ||
    fail "the tag query with one search thread and $threads gives different results files:
$(diff <(timeless "$one") <(timeless "$results") | head -20)"
done
reversed=$(search "$work/reversed-tags.fasta" 1)
diff <(listed "$one") <(listed "$reversed") > "$work/diff" ||
  fail "the tag query lists other matches with the entries in the reverse order: $(head -20 "$work/diff")"
echo "PASSED"
