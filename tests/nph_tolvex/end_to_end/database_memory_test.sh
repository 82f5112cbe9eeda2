#!/usr/bin/env bash
# The demonstration search refused memory for one database file (the
# preloaded no_memory_for.c fails every mapping of and read from it with
# ENOMEM): for the index mapped as the search opens the database, for the
# residues mapped in windows as it walks, and, with the database not mapped
# in memory, for the residues read as it walks. Each run ends as one that
# ran out of memory does, with "FATAL_ERROR: M00432" and exit code 255, and
# never blames the database (an entry that cannot be read, a database
# prepared anew) or leaves a results file. tolvex-dbprep refused memory
# for a BLAST-format database's sequence file stops with a message.
#
#   database_memory_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation database_memory "$shared/yeast/small-yeast.fasta"
mapfile -t demo < <(demo_field_pairs)
shim="$build/tests/nph_tolvex/libno_memory_for.so"

# refused FILE_ENDING WHAT: the demonstration search without memory for
# that file ends on the out-of-memory path.
refused() {
  local ending=$1 what=$2 status=0
  (cd "$root/cgi" && TOLVEX_NO_MEMORY_FOR="$ending" ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 \
    LD_PRELOAD="$shim" exec ./nph-tolvex1 1 -commandline "${demo[@]}" FILE "$mgf") > "$work/out" 2>&1 || status=$?
  grep -q '^FATAL_ERROR: M00432$' "$work/out" && [ "$status" -eq 255 ] ||
    fail "$what: exit code $status, not the out-of-memory end: $(head -c 600 "$work/out")"
  ! grep -q 'M00524\|M00012' "$work/out" || fail "$what: the database is blamed: $(head -c 600 "$work/out")"
  [ -z "$(find "$root/data" -name 'F*.dat')" ] || fail "$what: a results file was left"
  echo "$what: out of memory"
}

refused .i00 "the index, mapped as the search opens the database"
refused .s00 "the residues, mapped as the search walks"

# Column 6 of the database's line: 0, its files are read, not mapped.
stop_dbprep
awk -F'\t' 'BEGIN { OFS = "\t" } $1 == "yeast" { $6 = 0 } { print }' "$root/config/tolvex.dat" > "$work/tolvex.dat"
cp "$work/tolvex.dat" "$root/config/tolvex.dat"
start_dbprep "$root"
refused .s00 "the residues, read as the search walks"

# tolvex-dbprep refused memory for the sequence file of a BLAST-format
# database as it measures its entries: it says so and stops, and is not
# aborted.
stop_dbprep
mkdir -p "$root/sequence/blast"
python3 "$source_dir/tests/support/write_blast_v3.py" "$fasta" "$root/sequence/blast/yeast" --protein
printf 'Databases\nblast\t../sequence/blast/yeast\tAA\t1234\t1\t1\t0\t1\t0\t0\t2\t3\t0\n' > "$work/blast.dat"
sed -n '/^end$/,$p' "$root/config/tolvex.dat" >> "$work/blast.dat"
status=0
(cd "$root/cgi" && TOLVEX_NO_MEMORY_FOR=.psq ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 \
  LD_PRELOAD="$shim" timeout 120 ../bin/tolvex-dbprep -c "$work/blast.dat") > "$work/out" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q '^tolvex-dbprep: memory ran out; stopped$' "$work/out" ||
  fail "tolvex-dbprep without memory for a BLAST sequence file: exit code $status: $(head -c 600 "$work/out")"
echo "tolvex-dbprep: memory ran out; stopped"
start_dbprep "$root"

# The shim refuses nothing unasked: preloaded with no file named, the same
# search succeeds.
ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 LD_PRELOAD="$shim" demo_search > /dev/null
echo "PASSED"
