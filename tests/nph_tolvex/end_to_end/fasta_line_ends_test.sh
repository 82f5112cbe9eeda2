#!/usr/bin/env bash
# The 56-protein yeast database as older programs write FASTA files: its
# lines ended by CR alone, or by CR LF without one after the last line. For
# each, tolvex-dbprep prepares the 56 entries without naming a line, and
# the demonstration search gives the matches and proteins of the search of
# the file as it is. Then the file with a title line given twice: the
# preparation names the line and the file on its output, and the search
# still gives the same matches. Last, a second database whose line cannot
# be read: tolvex-dbprep names it as it starts, and a search of yeast ends
# with SUCCESS all the same.
#
#   fasta_line_ends_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation line_ends "$shared/yeast/small-yeast.fasta"
installed="$root/sequence/yeast/small-yeast.fasta"
log="$root/logs/dbprep.out"

# The peptide matches and the proteins' lines of a results file.
matches() {
  awk '/^Content-Type/ { inside = index($0, "name=\"peptides\"") > 0 || index($0, "name=\"proteins\"") > 0 }
    inside && /^(q[0-9]+_p[0-9]+|"?[A-Za-z0-9_|.-]+"?)=/' "$1"
}

# What tolvex-dbprep wrote since its last start.
last_start() { awk '/^--- tolvex-dbprep started/ { text = "" } { text = text $0 "\n" } END { printf "%s", text }' "$log"; }

# Puts TEXT (a file) in place of the database's file and prepares it anew.
prepare_from() {
  cp "$1" "$installed.new" && mv "$installed.new" "$installed"
  stop_dbprep
  start_dbprep "$root"
}

matches "$(demo_search)" > "$work/sound.matches"
[ "$(wc -l < "$work/sound.matches")" -gt 20 ] || fail "the search of the sound file found too little"
stats="$root/sequence/yeast/small-yeast.stats"
sequences() { sed -n 's/^Number of sequences *:\t//p' "$stats"; }
[ "$(sequences)" = 56 ] || fail "the sound file gives $(sequences) sequences, not 56"

tr '\n' '\r' < "$shared/yeast/small-yeast.fasta" > "$work/cr.fasta"
python3 -c 'import sys; t = open(sys.argv[1], "rb").read().split(b"\n"); open(sys.argv[2], "wb").write(b"\r\n".join(l for l in t if l))' \
  "$shared/yeast/small-yeast.fasta" "$work/crlf.fasta"
for ends in cr crlf; do
  prepare_from "$work/$ends.fasta"
  [ "$(sequences)" = 56 ] || fail "$ends line ends: $(sequences) sequences prepared, not 56: $(last_start)"
  last_start | grep -q 'cannot be taken as written' && fail "$ends line ends: a line is named: $(last_start)"
  matches "$(demo_search)" > "$work/$ends.matches"
  diff "$work/sound.matches" "$work/$ends.matches" > /dev/null ||
    fail "$ends line ends: the search's matches differ from the sound file's"
  echo "$ends line ends: 56 entries, the same matches"
done

# The title line of the third entry given twice: its first copy is named.
awk 'NR == 7 { print } { print }' "$shared/yeast/small-yeast.fasta" > "$work/twice.fasta"
prepare_from "$work/twice.fasta"
last_start | grep -q "^tolvex-dbprep: database yeast: 1 line of .*/small-yeast.fasta cannot be taken as written .* the first, line 7: it is a title line whose entry holds no residues" ||
  fail "the title line given twice is not named: $(last_start)"
last_start | grep -q "^tolvex-dbprep: database yeast: 1 entry of .* bears the accession of an earlier entry (the first: $(sed -n '7s/^>\([^ ]*\).*/\1/p' "$shared/yeast/small-yeast.fasta"))" ||
  fail "the accession given twice is not named: $(last_start)"
matches "$(demo_search)" > "$work/twice.matches"
diff "$work/sound.matches" "$work/twice.matches" > /dev/null ||
  fail "the title given twice: the search's matches differ from the sound file's"
echo "a title line twice: named, the same matches"

# A second database whose line cannot be read (its path holds a blank): named
# by tolvex-dbprep as it starts; a search of yeast gives the same matches.
sed -i 's|^end$|other\t../sequence/yeast/small yeast.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t2\t3\t0\n&|; t done; b; :done; n; b done' \
  "$root/config/tolvex.dat"
grep -q '^other' "$root/config/tolvex.dat" || fail "no line for the database other in the configuration"
stop_dbprep
start_dbprep "$root"
last_start | grep -q "^tolvex-dbprep: .*database other doesn't have enough parameters" ||
  fail "the line that cannot be read is not named: $(last_start)"
matches "$(demo_search)" > "$work/other.matches"
diff "$work/twice.matches" "$work/other.matches" > /dev/null ||
  fail "with a line that cannot be read: the search's matches differ"
# The search of yeast says nothing of the other database's line: it searches
# no database of that line.
mapfile -t demo < <(demo_field_pairs)
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${demo[@]}" FILE "$mgf") > "$work/other.out" 2> "$work/other.err" ||
  fail "exit code $? from the search of yeast: $(cat "$work/other.out" "$work/other.err")"
! grep -q 'M00412' "$work/other.out" "$work/other.err" ||
  fail "the search of yeast names the other database's line: $(cat "$work/other.err")"
echo "a line that cannot be read: named by tolvex-dbprep, not by a search of another database, the same matches"
echo "PASSED"
