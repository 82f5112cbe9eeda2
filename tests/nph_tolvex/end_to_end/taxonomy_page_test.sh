#!/usr/bin/env bash
# docs/taxonomy.md end to end, and what the report says of a restricted or
# quantitation search:
#  1. the page's commands, taken from the page as they stand (its indented
#     blocks, in order) and run from a clone whose build/demo is an
#     installation of the demonstration, lay out the taxonomy files, rules
#     and choices for a FASTA file of two species (the reviewed yeast
#     proteome and emboss-test's puffer-fish proteins) and search it
#     restricted to yeast: every entry's species is found, and
#     tolvex-results prints the line the page says it prints;
#  2. with the choice file gone, TAXONOMY is refused with message 580,
#     which names the file and why, typed with '_' too (never blaming the
#     '_'); with a choice file that holds no choice, likewise;
#  3. a quantitation search's report names its method in its heading, and
#     a search without either says neither.
#
#   taxonomy_page_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data or Debian's emboss-test is
# absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
fish=/usr/share/EMBOSS/test/data/swsplit
[ -f "$fish" ] || { echo "SKIPPED: Debian's emboss-test is not installed ($fish)"; exit 77; }
[ -f "$shared/yeast/yeast-proteome.fasta" ] || { echo "SKIPPED: the shared test data is absent ($shared/yeast)"; exit 77; }
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation taxonomy_page "$shared/yeast/small-yeast.fasta"
page=$source_dir/docs/taxonomy.md
# The tolvex-dbprep the page starts ends with the test, however the page's
# commands end.
cleanup_test() {
  local pid
  pid=$(cat "$root/logs/dbprep.pid" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null || true
}
report() { "$build/tools/tolvex-results" "$@"; }

# 1. The page, with tolvex-dbprep stopped as it asks.
stop_dbprep
clone=$work/clone
mkdir -p "$clone/build"
ln -s "$root" "$clone/build/demo"
ln -s "$source_dir/data" "$clone/data"
awk '/^    / { print substr($0, 5); next } { print "" }' "$page" > "$work/page.sh"
grep -q 'tolvex-results' "$work/page.sh" || fail "no commands taken from $page"
(cd "$clone" && TOLVEX_SHARED_DATA=$shared bash -e "$work/page.sh") > "$work/page.out" 2> "$work/page.err" ||
  fail "exit code $? from the commands of $page: $(cat "$work/page.out" "$work/page.err")"
[ "$(sed -n 1p "$work/page.out")" = 0 ] ||
  fail "entries whose species was not found: $(head -3 "$root/sequence/mixed/mixed.NoTaxonomyMatch.txt")"
said=$(python3 -c '
import re, sys
text = " ".join(open(sys.argv[1]).read().split())
print(re.search(r"It prints `([^`]*)`", text).group(1))' "$page")
printed=$(sed -n 2p "$work/page.out")
[ "$printed" = "$said" ] || fail "the page says the report prints \"$said\"; it printed \"$printed\""
results=$(cd "$root/cgi" && realpath "$(sed -n 2p ../logs/taxonomy.out)")
grep -qx 'TAXONOMY=Saccharomyces cerevisiae' "$results" || fail "the results file records no TAXONOMY"

# 2. No choice to take.
start_dbprep "$root"
mapfile -t demo < <(demo_field_pairs)
refused() {
  local typed=$1 why=$2
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${demo[@]}" TAXONOMY "$typed" FILE "$mgf") > "$work/out" 2>&1 &&
    fail "TAXONOMY $typed was searched without choices: $(cat "$work/out")"
  grep -qF "TAXONOMY Saccharomyces cerevisiae cannot be searched: the taxonomy choice file ../config/taxonomy $why" \
    "$work/out" || fail "TAXONOMY $typed is not refused saying $why: $(cat "$work/out")"
  grep -qF '[M00580]' "$work/out" || fail "the refusal of TAXONOMY $typed is not message 580: $(cat "$work/out")"
  ! grep -qF '[M00535]' "$work/out" || fail "the refusal of TAXONOMY $typed blames the '_': $(cat "$work/out")"
}
mv "$root/config/taxonomy" "$work/choices"
for typed in "Saccharomyces cerevisiae" Saccharomyces_cerevisiae; do
  refused "$typed" "cannot be read (No such file or directory)"
done
printf 'Title:Saccharomyces cerevisiae\nInclude: 4932\n' > "$root/config/taxonomy"
refused Saccharomyces_cerevisiae "holds no choice"
mv "$work/choices" "$root/config/taxonomy"

# 3. The heading of a quantitation search, and of a plain one.
report "$(demo_search QUANTITATION 'SILAC K+8 R+10')" > "$work/silac.txt" || fail "tolvex-results failed"
head -1 "$work/silac.txt" | grep -qF ': MS/MS ion search with quantitation SILAC K+8 R+10 "' ||
  fail "the heading names no quantitation method: $(head -1 "$work/silac.txt")"
report "$(demo_search)" > "$work/plain.txt" || fail "tolvex-results failed"
! grep -q 'with quantitation\|^Taxonomy' "$work/plain.txt" ||
  fail "a plain search is reported as quantitation or restricted: $(head -3 "$work/plain.txt")"
echo "PASSED"
