#!/usr/bin/env bash
# BLAST-format databases written from FASTA text (by the test writer
# tests/support/write_blast_v3.py) are searched as their FASTA form is: the
# whole results files are the same but for the lines that name the
# database, its file and its release, with one search thread and with
# three. The databases, from Debian's emboss-test data:
#   pc  the nine proteins of swsplit, a tenth of 60,000 residues, longer
#       than MaxSequenceLen (50,000), and an eleventh of 50,000 residues
#       and a final stop '*', which is no residue, compressed
#   pb  the same eleven in BLAST format, its index giving 400,000,000 residues
#       as the length of its longest entry
#   nc  the three nucleic-acid entries of emrod that emrod.n* holds, with
#       runs of ambiguous bases added (a run of 4 N at base 600, of 40 at
#       100, an R, a Y at the end, 20 N at the start of another), compressed
#   n1  the same three in BLAST format, one word an ambiguity run
#   n2  the same three in BLAST format, two words an ambiguity run
#   pl  swsplit's nine proteins in BLAST format, the last spanning
#       1,500,000,000 residues of a sparse sequence file
# Both forms of the proteins leave out the long protein and say so (252,
# and the preparation with the first's place);
# the preparation says that it measured pb's longest entry rather than take
# its index's field; pl is prepared without reading the long entry (the
# preparation's peak memory stays far below its size) and searched without
# it.
#
#   blast_written_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data or emboss-test is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
emboss=/usr/share/EMBOSS/test/data
for file in swsplit emrod; do
  [ -f "$emboss/$file" ] || { echo "SKIPPED: Debian's emboss-test is not installed ($emboss/$file)"; exit 77; }
done
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation blast_written "$emboss/swsplit" 1
writer="$source_dir/tests/support/write_blast_v3.py"
masses_of="$source_dir/tests/nph_tolvex/end_to_end/tryptic_masses.py"

# The FASTA texts.
python3 - "$emboss/swsplit" "$emboss/emrod" "$work/proteins" "$work/nucleic" <<'EOF'
import sys
def read(path):
    entries = []
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith(">"):
            entries.append([line, ""])
        else:
            entries[-1][1] += line.strip().upper()
    return entries
def write(path, entries):
    with open(path, "w") as out:
        for title, residues in entries:
            out.write(title + "\n")
            for at in range(0, len(residues), 60):
                out.write(residues[at:at + 60] + "\n")
proteins = read(sys.argv[1])
proteins.insert(4, [">LONG_FUGRU Q99999 A PROTEIN LONGER THAN THE MAXIMUM", (proteins[0][1] * 200)[:60000]])
proteins.insert(7, [">STOP_FUGRU Q99998 A PROTEIN AS LONG AS THE MAXIMUM AND A STOP", (proteins[1][1] * 300)[:50000] + "*"])
write(sys.argv[3], proteins)
nucleic = [e for e in read(sys.argv[2]) if e[0].split()[0] in (">L48662", ">Z46957", ">U68037")]
assert len(nucleic) == 3
second = list(nucleic[1][1])
second[600:604] = "NNNN"
second[100:140] = "N" * 40
second[10] = "R"
second[-1] = "Y"
nucleic[1][1] = "".join(second)
nucleic[0][1] = "N" * 20 + nucleic[0][1][20:]
write(sys.argv[4], nucleic)
EOF

seq=$root/sequence
for db in pc pb nc n1 n2 pl; do mkdir -p "$seq/$db"; done
cp "$work/proteins" "$seq/pc/proteins"
cp "$work/proteins" "$seq/pb/proteins"
python3 "$writer" "$work/proteins" "$seq/pb/proteins" --protein --longest 400000000
cp "$work/nucleic" "$seq/nc/nucleic"
cp "$work/nucleic" "$seq/n1/nucleic"
python3 "$writer" "$work/nucleic" "$seq/n1/nucleic" --nucleic
cp "$work/nucleic" "$seq/n2/nucleic"
python3 "$writer" "$work/nucleic" "$seq/n2/nucleic" --nucleic --two-word-runs
cp "$emboss/swsplit" "$seq/pl/swsplit"
python3 "$writer" "$emboss/swsplit" "$seq/pl/swsplit" --protein --last-length 1500000000
config=$root/config/tolvex.dat
python3 - "$config" <<'EOF'
import sys
path = sys.argv[1]
text = open(path).read()
databases = (
    "pc\t../sequence/pc/proteins\tAA\t1234\t1\t1\t1\t1\t0\t0\t10\t6\t0\n"
    "pb\t../sequence/pb/proteins\tAA\t1234\t1\t1\t0\t1\t0\t0\t7\t8\t0\n"
    "nc\t../sequence/nc/nucleic\tNA\t1234\t1\t1\t1\t1\t0\t0\t2\t6\t0\n"
    "n1\t../sequence/n1/nucleic\tNA\t1234\t1\t1\t0\t1\t0\t0\t11\t8\t0\n"
    "n2\t../sequence/n2/nucleic\tNA\t1234\t1\t1\t0\t1\t0\t0\t11\t8\t0\n"
    "pl\t../sequence/pl/swsplit\tAA\t1234\t1\t1\t0\t1\t0\t0\t7\t8\t0\n")
rules = ('RULE_6\t">[^ ]* [^ ]* \\(.*\\)"\n'
         'RULE_7\t">gnl|BL_ORD_ID|[0-9]* [^ ]* \\([^ ]*\\)"\n'
         'RULE_8\t">gnl|BL_ORD_ID|[0-9]* [^ ]* [^ ]* \\(.*\\)"\n'
         'RULE_10\t">[^ ]* \\([^ ]*\\)"\n'
         'RULE_11\t">gnl|BL_ORD_ID|[0-9]* \\([^ ]*\\)"\n')
text = text.replace("Databases\n", "Databases\n" + databases, 1)
text = text.replace("PARSE\n", "PARSE\n" + rules, 1)
open(path, "w").write(text)
EOF
mkdir -p "$root/taxonomy"
printf '1\t|\tSGC0\t|\tStandard\t|\t%s\t|\t%s\t|\n' \
  FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG \
  ---M------**--*----M---------------M---------------------------- > "$root/taxonomy/gencode.dmp"

# Four tryptic peptides of each protein of swsplit; twelve of the
# translated nucleic-acid entries.
for name in $(grep '^>' "$emboss/swsplit" | cut -c2- | cut -d' ' -f1); do
  python3 "$masses_of" "$emboss/swsplit" --proteins "$name" --masses 800-3000 --count 4
done > "$work/proteins.txt"
python3 "$source_dir/tests/nph_tolvex/end_to_end/six_frames.py" "$work/nucleic" > "$work/frames.fasta"
python3 "$masses_of" "$work/frames.fasta" --masses 900-2500 --count 12 > "$work/translated.txt"

# Runs a fingerprint of MASSES against DB with further fields; prints the
# results file's path.
search() {
  local database=$1 masses=$2 output
  shift 2
  output=$(mktemp "$work/out_XXXXXX")
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline FORMVER 1.01 SEARCH PMF COM "blast written" USERNAME test \
    DB "$database" CLE Trypsin PFA 1 TOL 0.2 TOLU Da MASS Monoisotopic CHARGE 1+ FORMAT "Tolvex generic" \
    REPORT 20 "$@" FILE "$work/$masses") > "$output" ||
    fail "exit code $? from the search of $database $*: $(cat "$output")"
  results_of "$output"
}

# Sets every database's number of search threads and prepares them anew.
use_threads() {
  stop_dbprep
  sed -i -E "s/^((pc|pb|nc|n1|n2|pl)(\t[^\t]*){6}\t)[0-9]+\t/\1$1\t/" "$config"
  start_dbprep "$root"
}

database_named() { grep -v -E '^(DB|fastafile|release)='; }
too_long="1 sequences ignored because length greater than maximum configured"
# The FASTA form's search, then the BLAST forms' that must give its results.
pairs=(
  "pc proteins.txt|pb proteins.txt"
  "pc proteins.txt DECOY 1|pb proteins.txt DECOY 1"
  "nc translated.txt|n1 translated.txt|n2 translated.txt"
)
use_threads 1
grep -q "^tolvex-dbprep: database pb: its index file .*/pb/proteins.pin gives 400000000 residues as the length of its longest entry, but that entry holds 60000: the measured length is used$" \
  "$root/logs/dbprep.out" || fail "the preparation does not say that it measured pb's longest entry: $(cat "$root/logs/dbprep.out")"
# Both forms of the proteins say on the preparation's output that the long
# protein is left out, and where it is.
for left_out in "pc: 1 entry of .* is longer than MaxSequenceLen (50000 residues) and left out, so that no search finds them (the first: line [0-9]* of the FASTA file, accession " \
  "pb: 1 entry of .* is longer than MaxSequenceLen (50000 residues) and left out, so that no search finds them (the first: entry 5, accession "; do
  grep -q "^tolvex-dbprep: database $left_out" "$root/logs/dbprep.out" ||
    fail "the preparation does not say ${left_out%%:*}'s long entry is left out: $(cat "$root/logs/dbprep.out")"
done
# The preparation read none of pl's long entry (a protein code a byte).
peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$dbprep_pid/status")
[ "$peak" -lt 1000000 ] || fail "tolvex-dbprep's peak memory is ${peak} kB after preparing a sparse entry of 1.5e9 residues"
for threads in 1 3; do
  [ "$threads" = 1 ] || use_threads "$threads"
  for pair in "${pairs[@]}"; do
    IFS='|' read -r -a searches <<< "$pair"
    # shellcheck disable=SC2086
    first=$(search ${searches[0]})
    grep -q '^h1=' "$first" || fail "'${searches[0]}' found nothing"
    for other in "${searches[@]:1}"; do
      # shellcheck disable=SC2086
      results=$(search $other)
      diff <(timeless "$first" | database_named) <(timeless "$results" | database_named) > "$work/diff" ||
        fail "'$other' differs from '${searches[0]}' with $threads threads: $(cut -c1-200 "$work/diff" | head -20)"
    done
    case ${searches[0]} in
      pc*) grep -q "$too_long" "$first" || fail "'${searches[0]}' does not say that the long protein is left out" ;;
    esac
  done
  # pl is searched without its long entry, and says so.
  results=$(search pl proteins.txt)
  grep -q "$too_long" "$results" || fail "the search of pl does not say that its long entry is left out"
  grep -q '^h1=' "$results" || fail "the search of pl found nothing"
done
echo "PASSED"
