#!/usr/bin/env bash
# A search that says SUCCESS wrote its results from one generation of its
# database. The database "yeast" is the first 2000 entries of the yeast
# proteome (generation A); generation B is the next 2000 (as many entries,
# other ones); generation C is A's entries in the reverse order (pieces of
# the same sizes). The demonstration spectra, 40 queries a block:
#  1. A search of 150 spectra (four blocks) and an error-tolerant search of
#     30 (one block, two stages) are each held (hold_at_open.c) once the
#     first block has mapped the pieces and opened the FASTA file; the
#     database is then prepared anew as docs/databases.md says (B's FASTA file put
#     in place, tolvex-dbprep stopped and started again) and the search
#     continued. It ends with message 524 naming the database, or with
#     SUCCESS and the peptide matches of an undisturbed search of A; never
#     SUCCESS with other matches.
#  2. C's sequence piece copied over A's prepared one (in place) and C's
#     accession piece moved over A's: each search ends with message 524
#     naming the piece, never SUCCESS.
#  3. B's FASTA file put in place and tolvex-dbprep not started again: a
#     search ends with message 524 naming the FASTA file, never SUCCESS with
#     B's titles beside A's entries.
#  4. Generation D (1000 entries from the 2000th) prepared; a search held as
#     it takes its job entry (its second open of the job number file: the
#     control file is mapped, the record not yet read), A (2000 entries)
#     prepared anew in a new control file, the search continued: message
#     524 naming the database, or SUCCESS with the matches of an undisturbed
#     search of D; never SUCCESS over A's files at D's 1000 entries.
#  5. A named pipe in place of tolvex-dbprep's record: the search ends at
#     once (and with it its job) with message 524 naming the record and why,
#     never held in open for ever.
#  6. tolvex-dbprep held as it opens A's FASTA file, and D's moved over it:
#     it prepares D, and a search gives D's matches.
#  7. B's entries added to A's FASTA file once tolvex-dbprep has read it and
#     before it records it: it prepares the file again, 4000 entries.
#
#   database_generation_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
proteome="$shared/yeast/yeast-proteome.fasta"
spectra="$shared/yeast/demo.mgf"
[ -f "$proteome" ] && [ -f "$spectra" ] || { echo "SKIPPED: the shared yeast data is absent ($shared)"; exit 77; }
hold="$build/tests/nph_tolvex/libhold_at_open.so"
[ -f "$hold" ] || { echo "FAILED: $hold is not built" >&2; exit 1; }

fail() { echo "FAILED: $*" >&2; exit 1; }
# shellcheck source=../../../scripts/installation.sh
. "$source_dir/scripts/installation.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_generation_XXXXXX")
root="$work/install"
held=
trap '[ -z "$held" ] || { kill -KILL "$held" 2>/dev/null; wait "$held" 2>/dev/null; }; stop_dbprep; rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=0

# FIRST COUNT [reverse]: COUNT entries of the proteome from entry FIRST.
entries() {
  python3 - "$proteome" "$@" <<'EOF'
import sys
text = open(sys.argv[1]).read()
entries = [">" + e for e in text.split("\n>")]
entries[0] = entries[0][1:]
chosen = entries[int(sys.argv[2]):int(sys.argv[2]) + int(sys.argv[3])]
if sys.argv[4:] == ["reverse"]:
    chosen.reverse()
sys.stdout.write("".join(e if e.endswith("\n") else e + "\n" for e in chosen))
EOF
}
entries 0 2000 > "$work/A.fasta"
entries 2000 2000 > "$work/B.fasta"
entries 0 2000 reverse > "$work/C.fasta"
entries 2000 1000 > "$work/D.fasta"
awk '/^BEGIN IONS/ { n++ } n <= 30' "$spectra" > "$work/thirty.mgf"

lay_out_installation "$root" "$build" "$work/A.fasta" 0 2
sed -i 's/^MaxConcurrentSearches\t10$/&\nSplitNumberOfQueries\t40/' "$root/config/tolvex.dat"
grep -q '^SplitNumberOfQueries' "$root/config/tolvex.dat" || fail "no SplitNumberOfQueries in the configuration"
fasta="$root/sequence/yeast/A.fasta"
pieces="$root/sequence/yeast"
mapfile -t fields < <(demo_field_pairs)

# Puts the FASTA file of generation GEN in place, as an administrator
# would (a new file moved over the old), and prepares it anew.
prepare() {
  cp "$work/$1.fasta" "$fasta.new" && mv "$fasta.new" "$fasta"
  stop_dbprep
  start_dbprep "$root"
}

# NAME SPECTRA [FIELD VALUE]...: a search; its output into $work/NAME.out,
# its exit code into $work/NAME.code. With TOLVEX_HOLD_AT_OPEN set it runs
# in the background, its process id in $held.
search() {
  local name=$1 peaks=$2
  shift 2
  if [ -n "${TOLVEX_HOLD_AT_OPEN:-}" ]; then
    (cd "$root/cgi" && ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 LD_PRELOAD="$hold" \
      TOLVEX_HOLD_AT_OPEN_TIME="${TOLVEX_HOLD_AT_OPEN_TIME:-1}" exec ./nph-tolvex1 1 -commandline "${fields[@]}" "$@" FILE "$peaks") > "$work/$name.out" 2>&1 &
    held=$!
  else
    local code=0
    (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" "$@" FILE "$peaks") > "$work/$name.out" 2>&1 ||
      code=$?
    echo "$code" > "$work/$name.code"
  fi
}

# The peptide matches of the results file a SUCCESS output names, each
# query's line as the file gives it.
matches() {
  local results
  results=$(cd "$root/cgi" && realpath "$(sed -n 2p "$work/$1.out")")
  awk '/^Content-Type/ { inside = index($0, "name=\"peptides\"") > 0 || index($0, "name=\"proteins\"") > 0 }
    inside && /^(q[0-9]+_p[0-9]+|"?[A-Za-z0-9_|.-]+"?)=/' "$results"
}

# Waits until the held search has stopped itself; fails when it ended, or
# has not stopped within 10 minutes (a deadline, not a measure).
wait_for_hold() {
  local state tries=0
  while [ "$tries" -lt 6000 ]; do
    state=$(awk '{ print $3 }' "/proc/$held/stat" 2>/dev/null) || fail "the held search ended: $(cat "$work/$1.out")"
    [ "$state" = T ] && return 0
    sleep 0.1
    tries=$((tries + 1))
  done
  fail "the held search $1 never opened the file it is held at: $(cat "$work/$1.out")"
}

# NAME: the outcome of a search disturbed by a new generation: 524 naming
# the database, or SUCCESS with the undisturbed search's matches.
outcome_of() {
  local name=$1 sound=$2 code=$3
  if [ "$(sed -n 1p "$work/$name.out")" = SUCCESS ]; then
    [ "$code" = 0 ] || fail "$name: SUCCESS with exit code $code"
    diff <(matches "$sound") <(matches "$name") > "$work/$name.diff" ||
      fail "$name: SUCCESS over two generations of the database:" \
        "$(grep -c '^>' "$work/$name.diff") of $(matches "$name" | wc -l) lines differ from the undisturbed search's"
    echo "$name: SUCCESS with the first generation's matches"
  else
    [ "$code" != 0 ] || fail "$name: exit code 0 without SUCCESS: $(cat "$work/$name.out")"
    grep -q 'M00524' "$work/$name.out" && grep -q 'of database yeast cannot be read from' "$work/$name.out" ||
      fail "$name: not ended with message 524 naming the database: $(cat "$work/$name.out")"
    echo "$name: $(grep -m1 'of database yeast' "$work/$name.out")"
  fi
}

# 1. Undisturbed searches of A, then the same searches held and A prepared
# anew as B.
start_dbprep "$root"
search sound_blocks "$spectra"
search sound_et "$work/thirty.mgf" ERRORTOLERANT 1
for name in sound_blocks sound_et; do
  [ "$(cat "$work/$name.code")" = 0 ] && [ "$(sed -n 1p "$work/$name.out")" = SUCCESS ] ||
    fail "the undisturbed search $name did not succeed: $(cat "$work/$name.out")"
  [ "$(matches "$name" | wc -l)" -gt 10 ] || fail "the undisturbed search $name found too little: $(matches "$name")"
done

for kind in blocks et; do
  prepare A
  if [ "$kind" = blocks ]; then
    TOLVEX_HOLD_AT_OPEN=/A.fasta search "held_$kind" "$spectra"
  else
    TOLVEX_HOLD_AT_OPEN=/A.fasta search "held_$kind" "$work/thirty.mgf" ERRORTOLERANT 1
  fi
  wait_for_hold "held_$kind"
  grep -q "$pieces/A.s00" "/proc/$held/maps" || fail "held_$kind: held before it mapped its sequence piece"
  prepare B
  kill -CONT "$held"
  code=0
  wait "$held" || code=$?
  held=
  outcome_of "held_$kind" "sound_$kind" "$code"
done

# 2. A piece of another prepared database (C: A's entries in reverse order)
# put in place of A's.
prepare C
cp "$pieces/A.s00" "$work/C.s00"
cp "$pieces/A.a00" "$work/C.a00"
prepare A
cmp -s "$work/C.s00" "$pieces/A.s00" && fail "C's sequence piece is A's"
[ "$(stat -c %s "$work/C.s00")" = "$(stat -c %s "$pieces/A.s00")" ] || fail "C's sequence piece is not A's size"
cp "$work/C.s00" "$pieces/A.s00"
for piece in s00 a00; do
  search "other_$piece" "$work/thirty.mgf"
  code=$(cat "$work/other_$piece.code")
  [ "$(sed -n 1p "$work/other_$piece.out")" != SUCCESS ] ||
    fail "the search of A with C's .$piece in place ended SUCCESS: $(matches "other_$piece" | head -3)"
  [ "$code" != 0 ] && grep -q "M00524" "$work/other_$piece.out" &&
    grep -q "of database yeast cannot be read from .*/A.$piece: the [a-z]* file is not the one tolvex-dbprep prepared" \
      "$work/other_$piece.out" || fail "the search with C's .$piece is not refused naming it: $(cat "$work/other_$piece.out")"
  echo "other_$piece: $(grep -m1 'of database yeast' "$work/other_$piece.out")"
  [ "$piece" = s00 ] && { prepare A; mv "$work/C.a00" "$pieces/A.a00"; }
done

# 3. B's FASTA file put in place and tolvex-dbprep not yet started again:
# A's pieces with B's titles.
prepare A
cp "$work/B.fasta" "$fasta.new" && mv "$fasta.new" "$fasta"
search new_fasta "$work/thirty.mgf"
[ "$(sed -n 1p "$work/new_fasta.out")" != SUCCESS ] ||
  fail "the search of A's pieces with B's FASTA file in place ended SUCCESS: $(matches new_fasta | head -3)"
[ "$(cat "$work/new_fasta.code")" != 0 ] &&
  grep -q "of database yeast cannot be read from .*/A.fasta: the fasta file is not the one tolvex-dbprep prepared" \
    "$work/new_fasta.out" || fail "the search with B's FASTA file is not refused naming it: $(cat "$work/new_fasta.out")"
# And it says what to do: have tolvex-dbprep prepare the file now in place.
grep -q 'tolvex-dbprep must prepare them before the database is searched again: stop it, start it again' \
  "$work/new_fasta.out" || fail "the refusal of B's FASTA file does not say how to prepare it: $(cat "$work/new_fasta.out")"
echo "new_fasta: $(grep -m1 'of database yeast' "$work/new_fasta.out")"

# 4. The half of D's control file taken, and A prepared anew before the
# search reads tolvex-dbprep's record.
prepare D
search sound_job "$work/thirty.mgf"
[ "$(cat "$work/sound_job.code")" = 0 ] && [ "$(sed -n 1p "$work/sound_job.out")" = SUCCESS ] ||
  fail "the undisturbed search of D did not succeed: $(cat "$work/sound_job.out")"
TOLVEX_HOLD_AT_OPEN=/tolvex.job TOLVEX_HOLD_AT_OPEN_TIME=2 search held_job "$work/thirty.mgf"
wait_for_hold held_job
grep -q "/tolvex.control" "/proc/$held/maps" ||
  fail "held_job: held before it mapped the control file"
prepare A
kill -CONT "$held"
code=0
wait "$held" || code=$?
held=
outcome_of held_job sound_job "$code"

# 5. A named pipe at the record's name: refused at once, not waited on (the
# bound is a deadline for a search that would otherwise wait for ever).
record="$pieces/A.prepared"
[ -f "$record" ] || fail "no record $record"
mv "$record" "$work/A.prepared"
mkfifo "$record"
code=0
(cd "$root/cgi" && timeout 600 ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$work/thirty.mgf") \
  > "$work/fifo.out" 2>&1 || code=$?
[ "$code" != 124 ] || fail "the search with a named pipe as its record waited in open"
[ "$code" != 0 ] && grep -q "M00524" "$work/fifo.out" &&
  grep -q "of database yeast cannot be read from .*/A.prepared: tolvex-dbprep's record of the prepared files: it cannot be read: is not a plain file" \
    "$work/fifo.out" || fail "the search with a named pipe as its record is not refused naming it: $(cat "$work/fifo.out")"
grep -q "prepared anew" "$work/fifo.out" && fail "a record that cannot be read is called prepared anew: $(cat "$work/fifo.out")"
echo "fifo: $(grep -m1 'of database yeast' "$work/fifo.out")"
rm "$record"
mv "$work/A.prepared" "$record"

# tolvex-dbprep started held at the open of the file ENDING (the first);
# its output in $work/NAME.out, its process id in $held.
start_held_dbprep() {
  local name=$1 ending=$2
  stop_dbprep
  (cd "$root/cgi" && ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 LD_PRELOAD="$hold" \
    TOLVEX_HOLD_AT_OPEN="$ending" exec ../bin/tolvex-dbprep -c ../config/tolvex.dat) > "$work/$name.out" 2>&1 &
  held=$!
  wait_for_hold "$name"
}

# Continues the held tolvex-dbprep and waits for its "ready" (a deadline of
# 10 minutes, not a measure); it is then the one stop_dbprep stops.
continue_held_dbprep() {
  local name=$1 tenths=0
  kill -CONT "$held"
  until grep -q '^ready$' "$work/$name.out"; do
    kill -0 "$held" 2>/dev/null && [ "$tenths" -lt 6000 ] || fail "$name: tolvex-dbprep did not get ready: $(cat "$work/$name.out")"
    sleep 0.1
    tenths=$((tenths + 1))
  done
  dbprep_pid=$held
  held=
}
sequences() { sed -n 's/^Number of sequences *:\t//p' "$pieces/A.stats"; }

# 6. D's FASTA file moved over A's as tolvex-dbprep opens A's to read it:
# it prepares D (the file its record names), and a search gives D's
# matches.
start_held_dbprep moved_dbprep /A.fasta
cp "$work/D.fasta" "$fasta.new" && mv "$fasta.new" "$fasta"
continue_held_dbprep moved_dbprep
grep -q "A.fasta was replaced while it was read" "$work/moved_dbprep.out" ||
  fail "moved_dbprep: the file replaced is not named: $(cat "$work/moved_dbprep.out")"
[ "$(sequences)" = 1000 ] || fail "moved_dbprep: $(sequences) sequences prepared, not D's 1000"
search moved "$work/thirty.mgf"
[ "$(cat "$work/moved.code")" = 0 ] && [ "$(sed -n 1p "$work/moved.out")" = SUCCESS ] ||
  fail "the search of D prepared while it was moved in did not succeed: $(cat "$work/moved.out")"
diff <(matches sound_job) <(matches moved) > /dev/null || fail "the search of D moved in gives other matches than D's"
echo "moved: D prepared, its matches"

# 7. B's entries added to A's FASTA file in place once tolvex-dbprep has
# read it, before it records the file (as it opens the sequence piece): it
# prepares the file again, with the added entries.
prepare A
start_held_dbprep added_dbprep /A.s00
cat "$work/B.fasta" >> "$fasta"
continue_held_dbprep added_dbprep
grep -q "A.fasta was replaced or written after it was read" "$work/added_dbprep.out" ||
  fail "added_dbprep: the file written is not named: $(cat "$work/added_dbprep.out")"
[ "$(sequences)" = 4000 ] || fail "added_dbprep: $(sequences) sequences prepared, not A's and B's 4000"
echo "added: prepared again with the added entries"
echo "PASSED"
