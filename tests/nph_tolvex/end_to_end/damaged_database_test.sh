#!/usr/bin/env bash
# A search never covers less of its database than it says. The BLAST-format
# databases swnew (nine proteins) and emrod (three nucleic acids) of the
# emboss-test package, copied into the installation and damaged there by
# this test, and swnew as a FASTA file compressed by tolvex-dbprep:
#  1. tolvex-dbprep leaves out each damaged BLAST database and names the
#     file and the entry at fault: the sequence file cut to half, a sequence
#     offset past its end, the index's entry count lowered by 3, the header
#     file cut short, a header offset past its end, a nucleic-acid entry's
#     ambiguity offset beyond the next entry; the sound copies are put in
#     use, mapped and read alike. An index of version 4 or 5 (today's
#     formatter's, and ncbi-data's LSU_plastid when it is installed) is
#     left out naming its version and what to configure instead. A sound copy with no FASTA file beside it is put in use and
#     searched whole without a word in the error log.
#  2. A fingerprint search of a sound copy, mapped and read, covers all nine
#     entries and 3601 residues; a search of a left-out database is refused.
#  3. A sequence offset damaged after tolvex-dbprep has prepared the
#     database, the index file's modification time kept (so that only its
#     bytes tell): the search ends with message 524 naming the entry and the
#     file, mapped and read alike, never SUCCESS over the entries before it.
#  4. The compressed sequence piece cut short after tolvex-dbprep has
#     prepared the database: the search ends with message 524 naming the
#     piece, which is not the size tolvex-dbprep recorded, rather than
#     SUCCESS over part of the entries.
#
#   damaged_database_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the emboss-test data is absent.
set -euo pipefail

build=$1
source_dir=$2
emboss=/usr/share/EMBOSS/test/data
[ -f "$emboss/swnew.pin" ] && [ -f "$emboss/emrod.nin" ] ||
  { echo "SKIPPED: the emboss-test BLAST databases are absent ($emboss)"; exit 77; }

fail() { echo "FAILED: $*" >&2; exit 1; }
# shellcheck source=../../../scripts/installation.sh
. "$source_dir/scripts/installation.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_damaged_XXXXXX")
root="$work/install"
trap 'stop_dbprep; rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=0
lay_out_installation "$root" "$build" "$emboss/swnew" 0 1

# Writes the 32-bit big-endian VALUE at byte OFFSET of FILE, in place,
# keeping the file's modification time.
put_word() {
  python3 - "$@" <<'EOF'
import os, struct, sys
path, offset, value = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
before = os.stat(path)
with open(path, "r+b") as f:
    f.seek(offset)
    f.write(struct.pack(">I", value))
os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
EOF
}
# The byte offset of the word in FILE (a BLAST index) that holds offset
# ENTRY of TABLE (0 headers, 1 sequences, 2 ambiguities).
table_word() {
  python3 - "$@" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
table, entry = int(sys.argv[2]), int(sys.argv[3])
title = struct.unpack(">I", data[8:12])[0]
date = struct.unpack(">I", data[12 + title:16 + title])[0]
count_at = 16 + title + date
count = struct.unpack(">I", data[count_at:count_at + 4])[0]
print(count_at + 12 + 4 * (table * (count + 1) + entry))
EOF
}

# A copy of an emboss-test database (FASTA and BLAST files) in its own
# folder; prints the folder.
copy_database() {
  local name=$1 files=$2
  mkdir -p "$root/sequence/$name"
  cp "$emboss/$files" "$emboss/$files".?[hisn][nqr] "$root/sequence/$name/"
  chmod u+w "$root/sequence/$name"/*
  echo "$root/sequence/$name/$files"
}

# NAME FILES TYPE MAPPED BLAST: one line of the Databases section.
database_line() { printf '%s\t../sequence/%s/%s\t%s\t1234\t1\t%s\t%s\t1\t0\t0\t2\t3\t0\n' "$1" "$1" "$2" "$3" "$4" "$5"; }

lines=()
for name in sound soundread psqhalf psqoffset pincount phrshort phroffset version4 version5 nofasta; do
  base=$(copy_database "$name" swnew)
  mapped=1
  [ "$name" = soundread ] && mapped=0
  lines+=("$(database_line "$name" swnew AA "$mapped" 0)")
  case $name in
    psqhalf) truncate -s $(($(stat -c %s "$base.psq") / 2)) "$base.psq" ;;
    psqoffset) put_word "$base.pin" "$(table_word "$base.pin" 1 5)" 99999 ;;
    pincount) put_word "$base.pin" "$(($(table_word "$base.pin" 0 0) - 12))" 6 ;;
    phrshort) truncate -s 500 "$base.phr" ;;
    phroffset) put_word "$base.pin" "$(table_word "$base.pin" 0 3)" 99999 ;;
    version4) put_word "$base.pin" 0 4 ;;
    version5) put_word "$base.pin" 0 5 ;;
    nofasta) rm "$base" ;;
  esac
done
base=$(copy_database ambiguity emrod)
lines+=("$(database_line ambiguity emrod NA 1 0)")
# Entry 0's ambiguity block beyond entry 1's start.
put_word "$base.nin" "$(table_word "$base.nin" 2 0)" 200
# A real version-4 database of Debian's ncbi-data, when it is installed.
ncbi=/usr/share/ncbi/data/LSU_plastid
if [ -f "$ncbi.nin" ]; then
  mkdir -p "$root/sequence/ncbi4"
  cp "$ncbi".n?? "$root/sequence/ncbi4/"
  lines+=("$(database_line ncbi4 LSU_plastid NA 1 0)")
fi
base=$(copy_database pieces swnew)
lines+=("$(database_line pieces swnew AA 0 1)")
python3 - "$root/config/tolvex.dat" "${lines[@]}" <<'EOF'
import sys
path, lines = sys.argv[1], sys.argv[2:]
text = open(path).read()
start = text.index("Databases\n") + len("Databases\n")
end = text.index("end\n", start)
open(path, "w").write(text[:start] + "".join(line + "\n" for line in lines) + text[end:])
EOF

# 1. The damaged databases are left out, each named with its file and entry.
start_dbprep "$root"
log=$(cat "$root/logs/dbprep.out")
left_out() {
  local name=$1 expected=$2
  grep -qF "tolvex-dbprep: database $name is left out: its BLAST-format files are damaged: $expected" <<< "$log" ||
    fail "tolvex-dbprep does not leave out $name with '$expected': $log"
}
seq=../sequence
left_out psqhalf "entry 4: it ends at byte 1945 of $seq/psqhalf/swnew.psq, beyond the file's end (1805 bytes)"
left_out psqoffset "entry 4: it ends at byte 99999 of $seq/psqoffset/swnew.psq, beyond the file's end (3611 bytes)"
left_out pincount "the index file $seq/pincount/swnew.pin holds 24 bytes after the offset tables of the 6 entries"
left_out phrshort "entry 4: it ends at byte 510 of $seq/phrshort/swnew.phr, beyond the file's end (500 bytes)"
left_out phroffset "entry 2: it ends at byte 99999 of $seq/phroffset/swnew.phr, beyond the file's end (935 bytes)"
left_out ambiguity "entry 0: its ambiguity offset 200 in the index file lies outside its bytes 1 to 101 of"
versions=(version4/swnew.pin:4 version5/swnew.pin:5)
[ -f "$ncbi.nin" ] && versions+=(ncbi4/LSU_plastid.nin:4)
for case in "${versions[@]}"; do
  index=${case%:*} version=${case##*:}
  expected="tolvex-dbprep: database ${index%%/*} is left out: its BLAST index $seq/$index is of version $version, \
and only version-3 BLAST files can be read; configure its FASTA file instead (column 7 of its Databases line 1) \
and start tolvex-dbprep again"
  grep -qxF "$expected" <<< "$log" || fail "tolvex-dbprep does not say what to do with ${index%%/*}: $log"
done
[ "$(grep -c 'is left out' <<< "$log")" = $((6 + ${#versions[@]})) ] ||
  fail "not $((6 + ${#versions[@]})) databases left out: $log"
if grep -F nofasta <<< "$log"; then fail "tolvex-dbprep says something of the sound database nofasta: $log"; fi
if grep -F nofasta "$root/logs/errorlog.txt"; then fail "the error log names the sound database nofasta"; fi

# A fingerprint of a few masses against DB; the program's output into $out.
out="$work/output"
search() {
  printf '%s\n' 1000.5 1200.6 1500.7 2100.9 > "$work/masses.txt"
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline FORMVER 1.01 SEARCH PMF COM damaged USERNAME test DB "$1" \
    CLE Trypsin PFA 1 TOL 0.5 TOLU Da MASS Monoisotopic CHARGE 1+ FORMAT "Tolvex generic" REPORT 5 \
    FILE "$work/masses.txt") > "$out" 2>&1
}
header_value() {
  awk -v key="$2" '/^Content-Type/ { inside = index($0, "name=\"header\"") > 0 }
    inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$1"
}

# 2. The sound copies, mapped and read, are searched whole.
for name in sound soundread nofasta; do
  search "$name" || fail "exit code $? from the search of $name: $(cat "$out")"
  [ "$(sed -n 1p "$out")" = SUCCESS ] || fail "the search of $name did not succeed: $(cat "$out")"
  results=$(cd "$root/cgi" && realpath "$(sed -n 2p "$out")")
  [ "$(header_value "$results" sequences)" = 9 ] && [ "$(header_value "$results" residues)" = 3601 ] ||
    fail "the search of $name covered $(header_value "$results" sequences) sequences and" \
      "$(header_value "$results" residues) residues, not 9 and 3601"
done
if search psqhalf || grep -q '^SUCCESS' "$out"; then fail "a left-out database was searched: $(cat "$out")"; fi

# 3. A sequence offset damaged after preparation ends the search, naming
# the entry and the file.
for name in sound soundread; do
  put_word "$root/sequence/$name/swnew.pin" "$(table_word "$root/sequence/$name/swnew.pin" 1 5)" 99999
  if search "$name"; then fail "the search of the damaged $name ended with exit code 0: $(cat "$out")"; fi
  ! grep -q '^SUCCESS' "$out" &&
    grep -qF "Entry 5 of database $name cannot be read from $seq/$name/swnew.psq: its residues lie beyond" "$out" ||
    fail "the search of the damaged $name does not name entry 4 of swnew.psq: $(cat "$out")"
done

# 4. A walk that ends early: the compressed sequence piece cut short.
piece="$root/sequence/pieces/swnew.s00"
[ -f "$piece" ] || fail "no sequence piece $piece"
truncate -s $(($(stat -c %s "$piece") / 2)) "$piece"
if search pieces; then fail "the search of the cut piece ended with exit code 0: $(cat "$out")"; fi
! grep -q '^SUCCESS' "$out" &&
  grep -q "Entry 1 of database pieces cannot be read from .*/swnew.s00: the sequences file is not the one tolvex-dbprep prepared" \
    "$out" || fail "the search of the cut piece does not name the piece: $(cat "$out")"
echo "PASSED"
