#!/usr/bin/env bash
# A cluster node searches only the master's sequences with the master's
# definitions (a master and three loopback nodes of the 56-protein yeast
# database, as scripts/loopback_cluster.sh lays them out):
#  1. Node 2's database with one peptide of YLR185W's written with two
#     residues swapped (NGFQTGSASK as NGFQTGSSAK: the same composition,
#     entry count and lengths): node 2 refuses its part (516, naming its
#     sequences), the others search it, and the results file lists the one
#     computer's matches (the swapped peptide nowhere).
#  2. Node 2's enzymes file with Trypsin's proline rule taken out, then its
#     configuration's accession rule taking the gene name: node 2 refuses
#     its part each time, naming the file, and the results file lists the
#     one computer's matches with its accessions.
#  3. The master's tolvex-dbprep started again brings node 2's copies of
#     the definition files back to the master's (the master's own
#     configuration and enzymes file): node 2's next worker searches with
#     them, and the results file is the one computer's line for line.
#
#   cluster_definitions_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
# shellcheck source=cluster_test_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_test_start.sh" tolvex_definitions "$@"

search() {
  local dest=$1 output=$2
  mapfile -t fields < <(demo_field_pairs)
  (cd "$dest/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$mgf") > "$output" ||
    fail "the search of $dest failed: $(cat "$output")"
  [ "$(sed -n 1p "$output")" = SUCCESS ] || fail "the search of $dest did not succeed: $(cat "$output")"
  (cd "$dest/cgi" && realpath "$(sed -n 2p "$output")")
}
list() { "$build/tools/tolvex-results" --by-title "$1" | tail -n +2; }
timeless() { grep -v -E '^(exec_time|date|time)=' "$1"; }
workers() { grep -c '^worker ' "$work/node$1/node.log"; }

lay_out_loopback_cluster "$work" "$build" "$fasta" 300 2> "$work/layout.err" ||
  fail "the loopback cluster could not be laid out: $(cat "$work/layout.err")"
single=$(search "$work/single" "$work/single.out")
list "$single" > "$work/single.list"
grep -q 'NGFQTGSASK' "$single" || fail "the one computer's search does not list NGFQTGSASK"

# The results file $1 of a search in which node 2 refused its part for the
# reason $2 (and no other node refused or failed): it counts every entry
# and lists the one computer's matches, the warning set aside.
refused_by_node2() {
  local file=$1 reason=$2
  [ "$(grep -c '^Warn' "$file")" = 1 ] &&
    grep -q "^Warn0=Cluster node on port ${cluster_ports[2]} at address 127.0.0.1 cannot search database entries [0-9]* to [0-9]*: $reason\$" "$file" ||
    fail "the results file does not name node 2's refusal ($reason) alone: $(grep '^Warn' "$file" || echo 'no warning')"
  [ "$(grep '^sequences=' "$file")" = "$(grep '^sequences=' "$single")" ] ||
    fail "the nodes searched $(grep '^sequences=' "$file"), not $(grep '^sequences=' "$single")"
  list "$file" | grep -v -e '^Warnings of the search:$' -e '^  Cluster node on port .* cannot search database entries' \
    > "$work/nodes.list"
  diff "$work/single.list" "$work/nodes.list" > "$work/diff" || fail "the search found other matches: $(head -20 "$work/diff")"
}

# 1. Two residues swapped in node 2's sequences.
node_fasta="$work/node2/sequence/yeast/$(basename "$fasta")"
sed 's/NGFQTGSASKASA$/NGFQTGSSAKASA/' "$fasta" > "$node_fasta"
cmp -s "$fasta" "$node_fasta" && fail "node 2's sequences were not changed"
prepare_cluster_anew node2 || fail "node 2's database could not be prepared anew"
swapped=$(search "$work/master" "$work/swapped.out")
refused_by_node2 "$swapped" "database yeast holds other sequences than the master's"
grep -q 'NGFQTGSSAK' "$swapped" && fail "the results file names node 2's swapped peptide"
cp "$fasta" "$node_fasta"
prepare_cluster_anew node2 || fail "node 2's database could not be prepared anew"

# 2. Node 2's definitions edited one at a time (after the master's
#    tolvex-dbprep brought them up to date).
enzymes="$work/node2/config/enzymes"
cp "$enzymes" "$work/enzymes.kept"
sed -i '/^Title:Trypsin$/,/^\*$/{/^Restrict:P$/d}' "$enzymes"
cmp -s "$enzymes" "$work/enzymes.kept" && fail "node 2's Trypsin was not changed"
edited=$(search "$work/master" "$work/enzymes.out")
refused_by_node2 "$edited" "its ../config/enzymes differs from the master's"
cp -p "$work/enzymes.kept" "$enzymes"
configuration="$work/node2/config/tolvex.dat"
cp -p "$configuration" "$work/tolvex.dat.kept"
sed -i 's/^RULE_2\t.*/RULE_2\t">[^ ]* \\([^ ]*\\)"/' "$configuration"
cmp -s "$configuration" "$work/tolvex.dat.kept" && fail "node 2's accession rule was not changed"
edited=$(search "$work/master" "$work/rules.out")
refused_by_node2 "$edited" "its ../config/tolvex.dat PARSE differs from the master's"

# 3. The master's tolvex-dbprep brings node 2's copies back to its own.
sed -i '/^Title:Trypsin$/,/^\*$/{/^Restrict:P$/d}' "$enzymes"
touch -d '2001-01-01' "$enzymes" "$configuration"
prepare_cluster_anew master || fail "the master's database could not be prepared anew"
cmp "$work/master/config/enzymes" "$enzymes" || fail "the master's tolvex-dbprep did not copy its enzymes file to node 2"
cmp "$work/master/config/tolvex.dat" "$configuration" ||
  fail "the master's tolvex-dbprep did not copy its configuration to node 2"
before=$(workers 2)
replicated=$(search "$work/master" "$work/replicated.out")
[ "$(workers 2)" -gt "$before" ] || fail "node 2 started no worker"
diff <(timeless "$single") <(timeless "$replicated") > "$work/diff" ||
  fail "the search with node 2's copies brought up to date wrote another results file: $(head -20 "$work/diff")"
echo "PASSED"
