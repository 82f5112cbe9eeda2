#!/usr/bin/env bash
# Taxonomy rules that find an entry's species by other means than a name in
# its title, each restricting the demonstration search to one species. The
# databases hold the 56 yeast proteins of the shared data, every other one
# given to Candida albicans (taxonomy id 5476), the others to Saccharomyces
# cerevisiae (4932), each in its own way:
#   names     "[Saccharomyces cerevisiae]" in the title, read by a default
#             rule looking names up in names.dmp: what the other two must
#             match
#   gis       "gi|N|" in the title, read by a GI2TAXID rule looking N up in a
#             GI-to-taxonomy file (gi_taxid.dmp: "N<TAB>taxonomy id")
#   words     the species' name inside the description, without brackets:
#             the default rule (a name in brackets) finds none, and the
#             StrStrRule finds a name of its StrStrFiles inside the text
# Searched with TAXONOMY "Saccharomyces cerevisiae", gis and words search
# 28 of the 56 entries and give the peptide matches of names; searched
# whole, gis gives a match of a Candida entry too, so the restriction is
# seen to leave entries out.
#
#   chopless  the names database with its rule written without "CHOP:":
#             the rule cannot be read, and tolvex-dbprep names the database,
#             its section and the line and leaves it out, instead of
#             preparing it with no entry of any species; a search of it is
#             refused. The other databases are prepared beside it.
#
#   taxonomy_rules_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
tools="$source_dir/tests/nph_tolvex/end_to_end"
# shellcheck source=installed_search.sh
. "$tools/installed_search.sh"
open_installation taxonomy_rules "$shared/yeast/small-yeast.fasta"
stop_dbprep

# The four FASTA files: entry n (from 1) of Saccharomyces cerevisiae when n
# is odd, else of Candida albicans; its GI is 1000 + n.
awk -v folder="$work" '
  /^>/ {
    n++
    odd = n % 2
    name = odd ? "Saccharomyces cerevisiae" : "Candida albicans"
    accession = substr($1, 2)
    rest = substr($0, length($1) + 2)
    print $0 " [" name "]" > (folder "/names.fasta")
    print ">" accession " gi|" 1000 + n "| " rest > (folder "/gis.fasta")
    print ">" accession " a protein of " name ": " rest > (folder "/words.fasta")
    print (1000 + n) "\t" (odd ? 4932 : 5476) > (folder "/gi_taxid.dmp")
    next
  }
  { print > (folder "/names.fasta"); print > (folder "/gis.fasta"); print > (folder "/words.fasta") }' "$fasta"
cp "$work/names.fasta" "$work/chopless.fasta"
[ "$(grep -c '^>' "$work/gis.fasta")" = 56 ] || fail "the shared FASTA file does not hold 56 entries"

mkdir -p "$root/taxonomy"
cp "$work/gi_taxid.dmp" "$root/taxonomy/gi_taxid.dmp"
printf '%s\t|\t%s\t|\t\t|\tscientific name\t|\n' 4932 'Saccharomyces cerevisiae' 5476 'Candida albicans' \
  > "$root/taxonomy/names.dmp"
printf '%s\t|\t%s\t|\n' 1 1 2759 1 4751 2759 4932 4751 5476 4751 > "$root/taxonomy/nodes.dmp"
printf 'Title:Saccharomyces cerevisiae\nInclude: 4932\n*\n' > "$root/config/taxonomy"

# Adds the databases named, each with its taxonomy rules section (number n
# for the n-th of names, gis, words, chopless).
config=$root/config/tolvex.dat
add_databases() {
  local database
  for database in "$@"; do
    mkdir -p "$root/sequence/$database"
    cp "$work/$database.fasta" "$root/sequence/$database/"
  done
  python3 - "$config" "$@" <<'EOF'
import sys
path, added = sys.argv[1], sys.argv[2:]
bracketed = r'"\[\(.*\)\]"'
sections = {
    "names": [f"DefaultRule\tNCBI, CHOP: {bracketed}", "SpeciesFiles\tNCBI:names.dmp"],
    "gis": ['DefaultRule\tGI2TAXID, CHOP: "gi|\\([0-9]*\\)|"', "SpeciesFiles\tGI2TAXID:gi_taxid.dmp"],
    "words": [f"DefaultRule\tNCBI, CHOP: {bracketed}", "SpeciesFiles\tNCBI:names.dmp",
              'StrStrRule\tNCBI, CHOP: "\\(.*\\)"', "StrStrFiles\tNCBI:names.dmp"],
    "chopless": [f"DefaultRule\tNCBI {bracketed}", "SpeciesFiles\tNCBI:names.dmp"],
}
number = {name: n for n, name in enumerate(sections, 1)}
text = open(path).read().replace("Databases\n", "Databases\n" + "".join(
    f"{name}\t../sequence/{name}/{name}.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t2\t3\t0\t{number[name]}\n"
    for name in added), 1)
for name in added:
    text += f"\nTaxonomy_{number[name]}\nEnabled\t1\n" + "".join(line + "\n" for line in sections[name]) + \
        "NodesFiles\tNCBI:nodes.dmp\nend\n"
open(path, "w").write(text)
EOF
}
add_databases names gis words
start_dbprep "$root"
for database in names gis words; do
  unmatched="$root/sequence/$database/$database.NoTaxonomyMatch.txt"
  [ ! -s "$unmatched" ] || fail "database $database has entries without a species: $(head -3 "$unmatched")"
done

# Runs the demonstration search of DB with further fields into the file
# OUTPUT; its exit code.
run_search() {
  local output=$1 database=$2 fields
  shift 2
  mapfile -t fields < <(demo_field_pairs | sed "/^DB\$/{n;s/.*/$database/}")
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" "$@" FILE "$mgf") > "$output" 2>&1
}
# The same; prints its results file.
search_of() {
  local output status=0
  output=$(mktemp "$work/out_XXXXXX")
  run_search "$output" "$@" || status=$?
  [ "$status" = 0 ] || fail "exit code $status from the search of $*: $(cat "$output")"
  results_of "$output"
}
# What the results file $1 says of the entries searched: "AFTER of ALL".
entries_searched() {
  python3 - "$tools" "$1" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
from results_sections import read_sections
header = read_sections(sys.argv[2])["header"]
print(f"{header['sequences_after_tax']} of {header['sequences']}")
EOF
}
# The accessions of every peptide match of the results file $1, one a line.
matched_accessions() {
  peptides "$1" | grep -o '"[^"]*":[0-9]' | cut -d'"' -f2 | sort -u
}
# The peptides section of the results file $1.
peptides() { sed -n '/name="peptides"/,/^--/p' "$1"; }

cerevisiae=(TAXONOMY "Saccharomyces cerevisiae")
names=$(search_of names "${cerevisiae[@]}")
candida=$(awk '/^>/ { n++; if (n % 2 == 0) print substr($1, 2) }' "$fasta" | sort)
[ -n "$(peptides "$names")" ] || fail "the search of names restricted to Saccharomyces cerevisiae matches nothing"
for database in gis words; do
  restricted=$(search_of "$database" "${cerevisiae[@]}")
  searched=$(entries_searched "$restricted")
  [ "$searched" = "28 of 56" ] ||
    fail "the search of $database restricted to Saccharomyces cerevisiae searched $searched entries, not 28 of 56"
  diff <(peptides "$names") <(peptides "$restricted") > "$work/$database.diff" ||
    fail "the search of $database restricted to Saccharomyces cerevisiae matches other peptides than that of" \
      "names: $(head -20 "$work/$database.diff")"
done
whole=$(search_of gis)
[ "$(entries_searched "$whole")" = "56 of 56" ] || fail "the whole search of gis searched $(entries_searched "$whole")"
[ -n "$(comm -12 <(matched_accessions "$whole") <(echo "$candida"))" ] ||
  fail "the whole search of gis matches no Candida entry: the restriction would leave out nothing"

# A rule without "CHOP:": tolvex-dbprep names it, with its database,
# section and line, and leaves the database out; the others are prepared
# beside it. A search of the database left out is refused.
stop_dbprep
add_databases chopless
start_dbprep "$root"
log=$root/logs/dbprep.out
# (A tab of the line is shown as \t.)
chopless_line='tolvex-dbprep: database chopless is left out: its taxonomy rules, section Taxonomy_4 of'
chopless_line+=' ../config/tolvex.dat, cannot be read at the line "DefaultRule\tNCBI "\[\(.*\)\]""'
grep -qF "$chopless_line" "$log" ||
  fail "tolvex-dbprep does not name the taxonomy rule without CHOP: of database chopless; it said: $(cat "$log")"
[ ! -e "$root/sequence/chopless/chopless.NoTaxonomyMatch.txt" ] ||
  fail "database chopless was prepared with a rule that cannot be read ($(wc -l < \
    "$root/sequence/chopless/chopless.NoTaxonomyMatch.txt") entries without a species)"
status=0
run_search "$work/chopless.out" chopless "${cerevisiae[@]}" || status=$?
[ "$status" != 0 ] && [ "$(sed -n 1p "$work/chopless.out")" != SUCCESS ] ||
  fail "the search of the database left out succeeded: $(head -5 "$work/chopless.out")"
echo "PASSED"
