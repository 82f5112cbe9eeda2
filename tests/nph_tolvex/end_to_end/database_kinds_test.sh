#!/usr/bin/env bash
# Every kind of database the search reads gives the same results file with
# one, two, three and eight search threads: each entry is searched once per
# frame and per mass component whatever the number of threads. The
# databases hold Debian's emboss-test data:
#   swc  the nine proteins of swsplit, compressed, every entry of taxonomy
#        4932 (Saccharomyces cerevisiae)
#   swb  the same nine proteins in BLAST format (swnew.p*)
#   emc  the three nucleic-acid entries of emrod that emrod.n* holds,
#        compressed
#   emb  those three in BLAST format (emrod.n*)
# The searches: a fingerprint of four tryptic peptides of each of the nine
# proteins against swc (plain, with a decoy search, with the taxonomy
# choice Fungi, with SILAC's light and heavy components) and against swb
# (plain, with a decoy search, with SILAC); a fingerprint of tryptic
# peptides of the translated nucleic-acid entries against emc and emb, in
# all six frames, in frames 2 and 4 alone and with a decoy search; and the
# protein fingerprint limited by an ACCESSION list against swc and swb.
#
# swx is swb with an accession rule that matches none of its headers: the
# preparation names the rule.
#
# The accession and description rules of the BLAST-format databases take
# from their headers ("gnl|BL_ORD_ID|N NAME ...") what the compressed
# databases' rules take from the FASTA titles, so that each search of a
# BLAST-format database writes the results file of the same search of the
# compressed one but for the lines that name the database, its file and its
# release (DB, fastafile, release); but for a nucleic-acid database's decoys,
# which are drawn from the entries' stored bytes (two bases a byte
# compressed, four in BLAST format). Every protein hit names its accession.
#
#   database_kinds_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data or emboss-test is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
emboss=/usr/share/EMBOSS/test/data
for file in swsplit swnew.pin swnew.psq swnew.phr emrod emrod.nin emrod.nsq emrod.nhr; do
  [ -f "$emboss/$file" ] || { echo "SKIPPED: Debian's emboss-test is not installed ($emboss/$file)"; exit 77; }
done
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation database_kinds "$emboss/swsplit" 1
masses_of="$source_dir/tests/nph_tolvex/end_to_end/tryptic_masses.py"

# The nucleic-acid entries of emrod that emrod.n* holds, in its order.
awk '/^>/ { keep = ($1 == ">L48662" || $1 == ">Z46957" || $1 == ">U68037") } keep' "$emboss/emrod" > "$work/emrod3"
[ "$(grep -c '^>' "$work/emrod3")" = 3 ] || fail "emrod does not hold the three entries of emrod.n*"

# The databases beside the installation's own, and their rules.
seq=$root/sequence
mkdir -p "$seq/swc" "$seq/swb" "$seq/emc" "$seq/emb" "$seq/swx"
cp "$emboss/swsplit" "$seq/swc/swsplit"
for folder in swb swx; do
  cp "$emboss/swsplit" "$seq/$folder/swnew"
  cp "$emboss"/swnew.p?? "$seq/$folder/"
done
cp "$work/emrod3" "$seq/emc/emrod"
cp "$work/emrod3" "$seq/emb/emrod"
cp "$emboss"/emrod.n?? "$seq/emb/"
chmod u+w "$seq"/*/*
config=$root/config/tolvex.dat
python3 - "$config" <<'EOF'
import sys
path = sys.argv[1]
text = open(path).read()
databases = (
    "swc\t../sequence/swc/swsplit\tAA\t1234\t1\t1\t1\t1\t0\t0\t10\t6\t0\t1\n"
    "swb\t../sequence/swb/swnew\tAA\t1234\t1\t1\t0\t1\t0\t0\t7\t8\t0\n"
    "emc\t../sequence/emc/emrod\tNA\t1234\t1\t1\t1\t1\t0\t0\t2\t6\t0\n"
    "emb\t../sequence/emb/emrod\tNA\t1234\t1\t1\t0\t1\t0\t0\t7\t8\t0\n"
    "swx\t../sequence/swx/swnew\tAA\t1234\t1\t1\t0\t1\t0\t0\t9\t3\t0\n")
rules = ('RULE_6\t">[^ ]* [^ ]* \\(.*\\)"\n'
         'RULE_7\t">gnl|BL_ORD_ID|[0-9]* [^ ]* \\([^ ]*\\)"\n'
         'RULE_8\t">gnl|BL_ORD_ID|[0-9]* [^ ]* [^ ]* \\(.*\\)"\n'
         'RULE_9\t">sp|\\([^|]*\\)|"\n'
         'RULE_10\t">[^ ]* \\([^ ]*\\)"\n')
text = text.replace("Databases\n", "Databases\n" + databases, 1)
text = text.replace("PARSE\n", "PARSE\n" + rules, 1)
text += "\nTaxonomy_1\nEnabled\t1\nNodesFiles\tNCBI:nodes.dmp\nTaxID\t4932\nend\n"
open(path, "w").write(text)
EOF
mkdir -p "$root/taxonomy"
printf '%s\t|\t%s\t|\n' 1 1 2759 1 4751 2759 33208 2759 4932 4751 > "$root/taxonomy/nodes.dmp"
# The standard genetic code, which translates the nucleic acids.
printf '1\t|\tSGC0\t|\tStandard\t|\t%s\t|\t%s\t|\n' \
  FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG \
  ---M------**--*----M---------------M---------------------------- > "$root/taxonomy/gencode.dmp"
printf 'Title:Fungi\nInclude: 4751\n*\nTitle:Metazoa\nInclude: 33208\n*\n' > "$root/config/taxonomy"

# The fingerprints: four tryptic peptides of each protein; twelve of the
# translated nucleic-acid entries (frames 1 to 3 and, reversed, 4 to 6).
for name in $(grep '^>' "$emboss/swsplit" | cut -c2- | cut -d' ' -f1); do
  python3 "$masses_of" "$emboss/swsplit" --proteins "$name" --masses 800-3000 --count 4
done > "$work/proteins.txt"
python3 "$source_dir/tests/nph_tolvex/end_to_end/six_frames.py" "$work/emrod3" > "$work/frames.fasta"
python3 "$masses_of" "$work/frames.fasta" --masses 900-2500 --count 12 > "$work/translated.txt"

# Runs a search of DB with the peak list or masses (demo: the demonstration
# spectra) and further fields; KIND PMF is a fingerprint, MIS the
# demonstration search. Prints the results file's path.
search() {
  local database=$1 masses=$2 kind=$3 output fields
  shift 3
  [ "$masses" = demo ] && masses=$mgf || masses=$work/$masses
  if [ "$kind" = MIS ]; then
    mapfile -t fields < <(demo_field_pairs | sed "/^DB\$/{n;s/.*/$database/}")
  else
    fields=(FORMVER 1.01 SEARCH PMF COM "database kinds" USERNAME test DB "$database" CLE Trypsin PFA 1 TOL 0.2
      TOLU Da MASS Monoisotopic CHARGE 1+ FORMAT "Tolvex generic" REPORT 10)
  fi
  output=$(mktemp "$work/out_XXXXXX")
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" "$@" FILE "$masses") > "$output" ||
    fail "exit code $? from the search of $database $*: $(cat "$output")"
  results_of "$output"
}

# The searches: database, masses, kind, further fields (one word list).
searches=(
  "swc proteins.txt PMF"
  "swc proteins.txt PMF DECOY 1"
  "swc proteins.txt PMF TAXONOMY Fungi"
  "swc demo MIS QUANTITATION 'SILAC K+8 R+10'"
  "swb proteins.txt PMF"
  "swb proteins.txt PMF DECOY 1"
  "swb demo MIS QUANTITATION 'SILAC K+8 R+10'"
  "emc translated.txt PMF"
  "emc translated.txt PMF FRAMES 2,4"
  "emb translated.txt PMF"
  "emb translated.txt PMF FRAMES 2,4"
  "emc translated.txt PMF DECOY 1"
  "emb translated.txt PMF DECOY 1"
  "swc proteins.txt PMF ACCESSION O42499"
  "swb proteins.txt PMF ACCESSION O42499"
)
# Runs search I of the table; prints the results file's path.
search_of() {
  local words
  mapfile -t words < <(printf '%s' "${searches[$1]}" | xargs -n 1 printf '%s\n')
  search "${words[@]}"
}

# Fails (printing the line) unless the peptide of each match a protein hit
# lists (target and decoy) has the match's mass: it is read from the entry
# searched, the decoy of a decoy hit, in the frame of a nucleic-acid one.
peptides_fit() {
  python3 - "$1" <<'EOS'
import re, sys
mono = dict(G=57.02146, A=71.03711, S=87.03203, P=97.05276, V=99.06841, T=101.04768, C=103.00919, L=113.08406,
            I=113.08406, N=114.04293, D=115.02694, Q=128.05858, K=128.09496, E=129.04259, M=131.04049,
            H=137.05891, F=147.06841, R=156.10111, Y=163.06333, W=186.07931)
for line in open(sys.argv[1], errors="replace"):
    match = re.match(r"h\d+_q\d+=\d+,([\d.]+),[^,]*,[^,]*,[^,]*,[^,]*,([^,]*),", line)
    if match and abs(sum(mono.get(c, 1e6) for c in match.group(2)) + 18.010565 - float(match.group(1))) > 0.01:
        print(line.strip())
        sys.exit(1)
EOS
}

# Sets every database's number of search threads and prepares them anew.
use_threads() {
  stop_dbprep
  sed -i -E "s/^((swc|swb|emc|emb|swx)(\t[^\t]*){6}\t)[0-9]+\t/\1$1\t/" "$config"
  start_dbprep "$root"
}

use_threads 1
# swx, in BLAST format, has an accession rule that takes nothing from its
# headers: the preparation says so, as it does of a FASTA file's titles.
grep -q '^tolvex-dbprep: database swx: its accession rule 9 .* matched 0 of the 9 titles' "$root/logs/dbprep.out" ||
  fail "the preparation does not name swx's accession rule: $(cat "$root/logs/dbprep.out")"
one=()
for i in "${!searches[@]}"; do
  one[i]=$(search_of "$i")
  grep -q -E "^(h1|q[0-9]+_p1)=" "${one[i]}" || fail "'${searches[i]}' found nothing"
  grep -q '^h[0-9]*=,' "${one[i]}" && fail "'${searches[i]}' names a protein by an empty accession: $(grep -m1 '^h[0-9]*=,' "${one[i]}")"
  peptides_fit "${one[i]}" > "$work/peptide" || fail "'${searches[i]}' lists a peptide that is not the match's: $(cat -v "$work/peptide")"
done
# An ACCESSION list selects its protein of the BLAST-format database.
[ "$(grep -c '^h[0-9]*=' "${one[14]}")" = 1 ] && grep -q '^h1=O42499,' "${one[14]}" ||
  fail "the ACCESSION list of '${searches[14]}' did not select O42499 alone: $(grep '^h[0-9]*=' "${one[14]}")"
for threads in 2 3 8; do
  use_threads "$threads"
  for i in "${!searches[@]}"; do
    results=$(search_of "$i")
    cmp -s <(timeless "${one[i]}") <(timeless "$results") ||
      fail "'${searches[i]}' with $threads threads differs from one thread:
$(diff <(timeless "${one[i]}") <(timeless "$results") | cut -c1-200 | head -20)"
  done
done

# A BLAST-format search writes the compressed search's results file.
database_named() { grep -v -E '^(DB|fastafile|release)='; }
for pair in "0 4" "1 5" "3 6" "7 9" "8 10" "13 14"; do
  read -r compressed blast <<< "$pair"
  diff <(timeless "${one[compressed]}" | database_named) <(timeless "${one[blast]}" | database_named) > "$work/diff" ||
    fail "'${searches[blast]}' differs from '${searches[compressed]}': $(cut -c1-200 "$work/diff" | head -20)"
done
echo "PASSED"
