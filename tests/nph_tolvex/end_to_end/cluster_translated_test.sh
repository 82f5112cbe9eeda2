#!/usr/bin/env bash
# A nucleic-acid database searched over a master and three loopback nodes
# (scripts/loopback_cluster.sh): the cDNA and genomic sequences of Debian's
# EMBOSS test data, translated in six frames. The master's results file is
# the one computer's line for line, the lines that name the run aside, and
# no node is named in its warnings.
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

search() {
  local dest=$1 output=$2
  mapfile -t fields < <(demo_field_pairs)
  (cd "$dest/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$mgf") > "$output" ||
    fail "the search of $dest failed: $(cat "$output")"
  [ "$(sed -n 1p "$output")" = SUCCESS ] || fail "the search of $dest did not succeed: $(cat "$output")"
  (cd "$dest/cgi" && realpath "$(sed -n 2p "$output")")
}
timeless() { grep -v -E '^(exec_time|date|time)=' "$1"; }

lay_out_loopback_cluster "$work" "$build" "$nucleic" 300 2> "$work/layout.err" ||
  fail "the loopback cluster could not be laid out: $(cat "$work/layout.err")"
single=$(search "$work/single" "$work/single.out")
grep -q '^sequences=' "$single" || fail "the one computer's results file counts no sequences"
nodes=$(search "$work/master" "$work/master.out")
grep -q '^Warn[0-9]*=Cluster node' "$nodes" && fail "the search on the nodes names a node: $(grep '^Warn' "$nodes")"
diff <(timeless "$single") <(timeless "$nodes") > "$work/diff" ||
  fail "the search of the nucleic-acid database on the nodes wrote another results file: $(head -20 "$work/diff")"
echo "PASSED"
