#!/usr/bin/env bash
# A BLAST-format database searched over a master and three loopback nodes
# (scripts/loopback_cluster.sh): the nine proteins of Debian's emboss-test
# (swsplit) and a tenth longer than MaxSequenceLen, which every walk leaves
# out, written in BLAST format by the test writer; each node searches its
# part of them with the threads its processors give. The master's results file is the one computer's but for
# the lines that name the run: a fingerprint of four tryptic peptides of
# each protein, and the demonstration search with SILAC's light and heavy
# components. Every protein hit names its accession.
#
#   cluster_blast_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
# shellcheck source=cluster_test_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_test_start.sh" tolvex_cluster_blast "$@"

emboss=/usr/share/EMBOSS/test/data
for file in swsplit; do
  [ -f "$emboss/$file" ] || { echo "SKIPPED: Debian's emboss-test is not installed ($emboss/$file)"; exit 77; }
done
# The FASTA file the BLAST files are written from, under their name.
fasta=$work/swnew
python3 - "$emboss/swsplit" "$fasta" <<'EOF'
import sys
text = open(sys.argv[1]).read()
first = "".join(text.split(">")[1].splitlines()[1:])
long_protein = (first * 200)[:60000]
entries = text.split("\n>")
entries.insert(4, "LONG_FUGRU Q99999 A PROTEIN LONGER THAN THE MAXIMUM\n" +
               "\n".join(long_protein[at:at + 60] for at in range(0, 60000, 60)))
open(sys.argv[2], "w").write("\n>".join(entries))
EOF
python3 "$source_dir/tests/support/write_blast_v3.py" "$fasta" "$fasta" --protein

# The database is in BLAST format, its files beside the FASTA file.
configure_loopback_installation() {
  cp "$work"/swnew.p?? "$1/sequence/yeast/"
  sed -i -E 's/^(yeast(\t[^\t]*){5}\t)1\t/\10\t/' "$1/config/tolvex.dat"
  grep -qP '^yeast(\t[^\t]*){5}\t0\t' "$1/config/tolvex.dat"
}

# The search of the installation DEST with the fields given after OUTPUT;
# the results file's path.
search() {
  local dest=$1 output=$2
  shift 2
  (cd "$dest/cgi" && ./nph-tolvex1 1 -commandline "$@") > "$output" || fail "the search of $dest failed: $(cat "$output")"
  [ "$(sed -n 1p "$output")" = SUCCESS ] || fail "the search of $dest did not succeed: $(cat "$output")"
  (cd "$dest/cgi" && realpath "$(sed -n 2p "$output")")
}
timeless() { grep -v -E '^(exec_time|date|time)=' "$1"; }

# Each node searches its part with three threads.
cluster_node_cpus=3
lay_out_loopback_cluster "$work" "$build" "$fasta" 300 2> "$work/layout.err" ||
  fail "the loopback cluster could not be laid out: $(cat "$work/layout.err")"

for name in $(grep '^>' "$fasta" | cut -c2- | cut -d' ' -f1); do
  python3 "$source_dir/tests/nph_tolvex/end_to_end/tryptic_masses.py" "$fasta" --proteins "$name" --masses 800-3000 \
    --count 4
done > "$work/fingerprint.txt"
fingerprint=(FORMVER 1.01 SEARCH PMF COM "BLAST cluster" USERNAME test DB yeast CLE Trypsin PFA 1 TOL 0.2 TOLU Da
  MASS Monoisotopic CHARGE 1+ FORMAT "Tolvex generic" REPORT 10 FILE "$work/fingerprint.txt")
mapfile -t demo < <(demo_field_pairs)
demo+=(QUANTITATION "SILAC K+8 R+10" FILE "$mgf")

for kind in fingerprint demo; do
  declare -n fields=$kind
  single=$(search "$work/single" "$work/single_$kind.out" "${fields[@]}")
  grep -q '^sequences=9$' "$single" || fail "the one computer's $kind search counts $(grep '^sequences=' "$single")"
  # The accession rule takes a header's first word.
  [ "$kind" = demo ] || grep -q '^h1=gnl|BL_ORD_ID|[0-9]*,' "$single" ||
    fail "the first protein is not named by its header's first word: $(grep '^h1=' "$single")"
  nodes=$(search "$work/master" "$work/master_$kind.out" "${fields[@]}")
  grep -q '^h[0-9]*=,' "$nodes" && fail "the $kind search names a protein by an empty accession"
  diff <(timeless "$single") <(timeless "$nodes") > "$work/diff" ||
    fail "the $kind search of the BLAST-format database on the nodes wrote another results file: $(head -20 "$work/diff")"
done
echo "PASSED"
