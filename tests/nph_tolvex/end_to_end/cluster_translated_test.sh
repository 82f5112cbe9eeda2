#!/usr/bin/env bash
# A nucleic-acid database searched over a master and three loopback nodes
# (scripts/loopback_cluster.sh): the cDNA and genomic sequences of Debian's
# EMBOSS test data, translated in six frames. The master's results file is
# the one computer's line for line, the lines that name the run aside, and
# no node is named in its warnings. The nodes hold a genetic codes file (the
# yeast mitochondrial code as code 1) that the master and the one computer
# lack, as a search reads it: the one computer warns that only the standard
# genetic code is available and searches, and the master sends its nodes
# its absence, so that they translate as it does.
#  1. the demonstration search;
#  2. a sequence query without an enzyme, whose matches carry sequencing
#     errors the search corrects (a base changed, a base dropped): the
#     master forms each of its own entry's bases and writes the one
#     computer's lines of them.
#
#   cluster_translated_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
# shellcheck source=cluster_test_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_test_start.sh" tolvex_translated "$@"

emboss=/usr/share/EMBOSS/test/data
sequences=(tropomyosin.fasta tranalign.seq mito.seq z83307.seq feat.fasta paamir.fasta pax6_cdna.fasta)
for file in "${sequences[@]}"; do
  [ -f "$emboss/$file" ] || { echo "SKIPPED: Debian's emboss-test is not installed ($emboss/$file)"; exit 77; }
done
nucleic="$work/nucleic.fasta"
(cd "$emboss" && cat "${sequences[@]}") > "$nucleic"

# The database holds nucleic acid.
configure_loopback_installation() {
  sed -i 's/^\(yeast\t[^\t]*\t\)AA\t/\1NA\t/' "$1/config/tolvex.dat"
  grep -q '^yeast	[^	]*	NA	' "$1/config/tolvex.dat"
}

# The search of the installation DEST with the fields given after OUTPUT
# (default the demonstration's); the results file's path.
search() {
  local dest=$1 output=$2
  shift 2
  local fields=("$@")
  [ $# -gt 0 ] || { mapfile -t fields < <(demo_field_pairs); fields+=(FILE "$mgf"); }
  (cd "$dest/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}") > "$output" ||
    fail "the search of $dest failed: $(cat "$output")"
  [ "$(sed -n 1p "$output")" = SUCCESS ] || fail "the search of $dest did not succeed: $(cat "$output")"
  (cd "$dest/cgi" && realpath "$(sed -n 2p "$output")")
}
timeless() { grep -v -E '^(exec_time|date|time)=' "$1"; }

lay_out_loopback_cluster "$work" "$build" "$nucleic" 300 2> "$work/layout.err" ||
  fail "the loopback cluster could not be laid out: $(cat "$work/layout.err")"
# The yeast mitochondrial code as code 1, on the nodes only: the one
# computer and the master go without the genetic codes file they were laid
# out with.
rm "$work/single/taxonomy/gencode.dmp" "$work/master/taxonomy/gencode.dmp"
for n in 1 2 3; do
  mkdir -p "$work/node$n/taxonomy"
  printf '1\t|\tSGc3\t|\tYeast Mitochondrial\t|\t%s\t|\t%s\t|\n' \
    FFLLSSSSYY**CCWWTTTTPPPPHHQQRRRRIIMMTTTTNNKKSSRRVVVVAAAADDEEGGGG \
    ----------------------------------MM---------------------------- > "$work/node$n/taxonomy/gencode.dmp"
done
for dest in single master; do [ ! -e "$work/$dest/taxonomy/gencode.dmp" ] || fail "$dest holds a gencode.dmp"; done
single=$(search "$work/single" "$work/single.out")
grep -q '^sequences=' "$single" || fail "the one computer's results file counts no sequences"
nodes=$(search "$work/master" "$work/master.out")
grep -q '^Warn[0-9]*=Cluster node' "$nodes" && fail "the search on the nodes names a node: $(grep '^Warn' "$nodes")"
diff <(timeless "$single") <(timeless "$nodes") > "$work/diff" ||
  fail "the search of the nucleic-acid database on the nodes wrote another results file: $(head -20 "$work/diff")"

# 2. Pax6's frame 1 reads ATT GTA GAG CTA CCT CAC AGC GGG GCC CGG CCG as
# IVELPHSGARP. With CTA read as CCA, IVELPHSGAR is IVEPPHSGAR, 1061.56177 Da;
# with the first base of CAC dropped, VELPHSGARP reads on as VELPTAGPGR,
# 995.53997 Da. The last query, without a qualifier, lists ten of the many
# peptides of its mass, tied at score 0, with every kind of error.
printf '995.53997 seq(n-VELPT)\n1061.56177 seq(n-IVEP)\n1061.56177\n' > "$work/errors.txt"
errors=(FORMVER 1.01 DB yeast SEARCH SQ CLE None MASS Monoisotopic CHARGE Mr FORMAT "Tolvex generic" TOL 0.005
  TOLU Da ITOL 0.5 ITOLU Da REPORT AUTO FILE "$work/errors.txt")
single=$(search "$work/single" "$work/errors.single.out" "${errors[@]}")
# The sequencing error the results file writes for a peptide of a query's
# list.
error_of() {
  local match
  match=$(grep -m1 -E "^q[0-9]+_p[0-9]+=[^;]*,$1," "$2" | cut -d= -f1)
  [ -n "$match" ] && sed -n "s/^${match}_et_mods=.*,//p" "$2"
}
[ "$(error_of VELPTAGPGR "$single")" = NA_DELETION ] && [ "$(error_of IVEPPHSGAR "$single")" = NA_SUBSTITUTION ] ||
  fail "the one computer's sequence query does not list both errors: $(grep '^q[0-9]*_p' "$single")"
nodes=$(search "$work/master" "$work/errors.master.out" "${errors[@]}")
grep -q '^Warn[0-9]*=Cluster node' "$nodes" && fail "the sequence query on the nodes names a node: $(grep '^Warn' "$nodes")"
diff <(timeless "$single") <(timeless "$nodes") > "$work/diff" ||
  fail "the sequence query on the nodes wrote another results file: $(head -20 "$work/diff")"
echo "PASSED"
