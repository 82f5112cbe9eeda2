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
#     configuration's accession rule taking the gene name: node 2 asks for
#     the search's file and searches with it (of the configuration, with
#     its rules), its own copy left as it is, and the results file is the
#     one computer's line for line.
#  3. The master's tolvex-dbprep started again brings node 2's copies of
#     the definition files back to the master's (the master's own
#     configuration and enzymes file): node 2's next worker searches with
#     them, and the results file is the one computer's line for line.
#  4. Node 2's database prepared from a FASTA file with one accession
#     written otherwise (the same sequences, lengths and offsets): node 2
#     refuses its part, naming its accession piece.
#  5. Every installation has a taxonomy rule for the database (every entry
#     is 4932, the nodes file places it under Fungi) and a choice of Fungi.
#     Node 2's nodes file edited to place 4932 under Metazoa: in a search
#     with the choice Fungi node 2 searches the master's nodes file, sent
#     with the job, and the results file is the one computer's line for
#     line; so it is with node 2's file put back.
#  6. The master's own enzymes file edited (Trypsin without its proline
#     rule) while its tolvex-dbprep runs: the search sends the nodes the
#     master's file, no node is refused, and the results file is that of
#     the one computer with the same enzymes file, line for line.
#  7. The master's enzymes file edited again while node 2's service is
#     away: the search goes to nodes 1 and 3, which take the file; with
#     node 2 back, the next search sends it the file too, no node is
#     refused, and the results file is the one computer's line for line.
#  8. A usernodes.dmp on every node that the master no longer holds: no
#     search reads it, no node is refused, and the results file is the one
#     computer's line for line.
#  9. Node 2's worker held (hold_at_open.c) once it has its query file,
#     after it compared its definitions with the master's, and its nodes
#     file edited to place 4932 under Metazoa: the worker searches the tree
#     it compared, and the search of Fungi is the one computer's line for
#     line.
# 10. The master held once it has opened its enzymes file,
#     the file replaced by one without Trypsin's proline rule, and let go:
#     the search digests and searches with the file it read (sent to the
#     nodes with its job), the nodes' own copies become the master's
#     present file, and the results file is the one computer's with the
#     file the search read, line for line.
# 11. A search of two blocks (SplitNumberOfQueries 100), the master held as
#     it opens the second block's query file, its enzymes file edited and
#     the edited file put on every node (as another search of the master
#     sends it): every node searches the second block with the file the
#     search began with, and the results file is the one computer's line
#     for line; likewise an error-tolerant search held before its second
#     stage. Each node's own copy stays the newer file.
# 12. The modification aliases, absent at the search's first read, made on
#     the master and every node before its first block and between its two
#     blocks: the search reads, digests and sends none but an empty file,
#     and the results file is the one computer's line for line.
# 13. A search held after its first reads, the master's description rule
#     (RULE_3) and Trypsin's cleavage line rewritten to the same length,
#     and another search of the master run (it sends every node the edited
#     files), the held search let go: it searches with the files it read,
#     and every node's copies stay the master's present files, dated as
#     them, whatever tolvex-dbprep started again finds; likewise with the
#     edit put back and the master's tolvex-dbprep started in place of the
#     other search. Each search is the one computer's with its files, line
#     for line.
# 14. A search of Fungi held as it opens the record of what the nodes were
#     sent (after its first reads), the taxonomy rule renamed on the master
#     (NodesFiles NCBI:nodesB.dmp, the same tree): let go, it sends the
#     nodes the master's configuration and every node judges the search's
#     nodes file by the search's rule, and the results file is the one
#     computer's line for line.
# 15. A search held likewise while another search of Fungi sends every
#     node the configuration with the rule renamed back, the rule then
#     renamed again and the enzymes file edited on the master: the held
#     search, let go, records only the enzymes file it sent, so that the
#     next search of Fungi sends every node the master's configuration,
#     and is the one computer's line for line.
# 16. The master's tolvex-dbprep started again keeps the record's entry of
#     a node of another sub-cluster.
#
#   cluster_definitions_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
# shellcheck source=cluster_test_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_test_start.sh" tolvex_definitions "$@"

# The database's taxonomy rule 1: every entry is Saccharomyces cerevisiae
# (4932), under Fungi (4751) in the nodes file; the choices Fungi and
# Metazoa (33208).
configure_loopback_installation() {
  local dest=$1
  sed -i 's/^\(yeast\t.*\)$/\1\t1/' "$dest/config/tolvex.dat"
  printf '\nTaxonomy_1\nEnabled\t1\nNodesFiles\tNCBI:nodes.dmp\nTaxID\t4932\nend\n' >> "$dest/config/tolvex.dat"
  mkdir -p "$dest/taxonomy"
  printf '%s\t|\t%s\t|\n' 1 1 2759 1 4751 2759 33208 2759 4932 4751 > "$dest/taxonomy/nodes.dmp"
  printf 'Title:Fungi\nInclude: 4751\n*\nTitle:Metazoa\nInclude: 33208\n*\n' > "$dest/config/taxonomy"
}

# search INSTALLATION OUTPUT [NAME VALUE]...: the demonstration search with
# the further fields; the results file's path.
search() {
  local dest=$1 output=$2
  shift 2
  mapfile -t fields < <(demo_field_pairs)
  (cd "$dest/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" "$@" FILE "$mgf") > "$output" ||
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
  local count
  for count in sequences sequences_after_tax; do
    [ "$(grep "^$count=" "$file")" = "$(grep "^$count=" "$single")" ] ||
      fail "the nodes searched $(grep "^$count=" "$file"), not $(grep "^$count=" "$single")"
  done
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
grep -q '^Warn' "$edited" && fail "the search with node 2's enzymes file edited warns: $(grep '^Warn' "$edited")"
diff <(timeless "$single") <(timeless "$edited") > "$work/diff" ||
  fail "the search with node 2's enzymes file edited wrote another results file: $(head -20 "$work/diff")"
cmp -s "$enzymes" "$work/enzymes.kept" && fail "node 2's own enzymes file was replaced"
cp -p "$work/enzymes.kept" "$enzymes"
configuration="$work/node2/config/tolvex.dat"
cp -p "$configuration" "$work/tolvex.dat.kept"
sed -i 's/^RULE_2\t.*/RULE_2\t">[^ ]* \\([^ ]*\\)"/' "$configuration"
cmp -s "$configuration" "$work/tolvex.dat.kept" && fail "node 2's accession rule was not changed"
edited=$(search "$work/master" "$work/rules.out")
grep -q '^Warn' "$edited" && fail "the search with node 2's accession rule edited warns: $(grep '^Warn' "$edited")"
diff <(timeless "$single") <(timeless "$edited") > "$work/diff" ||
  fail "the search with node 2's accession rule edited wrote another results file: $(head -20 "$work/diff")"
cmp -s "$configuration" "$work/tolvex.dat.kept" && fail "node 2's own configuration was replaced"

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

# 4. One accession written otherwise in node 2's database.
sed 's/^>YBL030C />YBL030X /' "$fasta" > "$node_fasta"
cmp -s "$fasta" "$node_fasta" && fail "node 2's accession was not changed"
prepare_cluster_anew node2 || fail "node 2's database could not be prepared anew"
accessions=$(search "$work/master" "$work/accessions.out")
refused_by_node2 "$accessions" "its accessions piece $(basename "${fasta%.*}").a00 differs from the master's"
grep -q 'YBL030X' "$accessions" && fail "the results file names node 2's accession"
cp "$fasta" "$node_fasta"
prepare_cluster_anew node2 || fail "node 2's database could not be prepared anew"

# 5. A search with a taxonomy choice, node 2's nodes file edited.
single=$(search "$work/single" "$work/single_fungi.out" TAXONOMY Fungi)
grep -q '^sequences_after_tax=56$' "$single" ||
  fail "the one computer's search of Fungi did not keep every entry: $(grep '^sequences_after_tax=' "$single")"
list "$single" > "$work/single.list"
nodes_file="$work/node2/taxonomy/nodes.dmp"
cp -p "$nodes_file" "$work/nodes.dmp.kept"
sed -i 's/^4932\t|\t4751\t|$/4932\t|\t33208\t|/' "$nodes_file"
cmp -s "$nodes_file" "$work/nodes.dmp.kept" && fail "node 2's nodes file was not changed"
fungi=$(search "$work/master" "$work/fungi.out" TAXONOMY Fungi)
diff <(timeless "$single") <(timeless "$fungi") > "$work/diff" ||
  fail "the search of Fungi with node 2's nodes file edited wrote another results file: $(head -20 "$work/diff")"
cmp -s "$nodes_file" "$work/nodes.dmp.kept" && fail "node 2's own nodes file was replaced"
cp -p "$work/nodes.dmp.kept" "$nodes_file"
fungi=$(search "$work/master" "$work/fungi_again.out" TAXONOMY Fungi)
diff <(timeless "$single") <(timeless "$fungi") > "$work/diff" ||
  fail "the search of Fungi on the nodes wrote another results file: $(head -20 "$work/diff")"

# 6. The master's own enzymes file edited while its tolvex-dbprep runs.
for dest in master single; do sed -i '/^Title:Trypsin$/,/^\*$/{/^Restrict:P$/d}' "$work/$dest/config/enzymes"; done
cmp -s "$work/master/config/enzymes" "$enzymes" && fail "the master's Trypsin was not changed"
single=$(search "$work/single" "$work/single_proline.out")
proline=$(search "$work/master" "$work/proline.out")
grep -q '^Warn' "$proline" && fail "the search with the master's enzymes file warns: $(grep '^Warn' "$proline")"
diff <(timeless "$single") <(timeless "$proline") > "$work/diff" ||
  fail "the search with the master's edited enzymes file wrote another results file: $(head -20 "$work/diff")"
for n in 1 2 3; do
  cmp -s "$work/master/config/enzymes" "$work/node$n/config/enzymes" ||
    fail "node $n was not sent the master's enzymes file"
done

# The results file $1 of a search on every node is the one computer's $2,
# line for line, without a warning.
same_as_single() {
  grep -q '^Warn' "$1" && fail "the search on the nodes warns: $(grep '^Warn' "$1")"
  diff <(timeless "$2") <(timeless "$1") > "$work/diff" ||
    fail "the search on the nodes wrote another results file: $(head -20 "$work/diff")"
}

# 7. The master's enzymes file edited while node 2 is away.
kill "${cluster_node_pid[2]}"
wait "${cluster_node_pid[2]}" 2>/dev/null || true
for dest in master single; do cp "$work/enzymes.kept" "$work/$dest/config/enzymes"; done
single=$(search "$work/single" "$work/single_restored.out")
away=$(search "$work/master" "$work/away.out")
grep -q "^Warn0=.*port ${cluster_ports[2]} " "$away" || fail "the search does not name node 2 away"
for n in 1 3; do
  cmp -s "$work/master/config/enzymes" "$work/node$n/config/enzymes" ||
    fail "node $n was not sent the master's enzymes file while node 2 was away"
done
cmp -s "$work/master/config/enzymes" "$enzymes" && fail "node 2 away was sent the master's enzymes file"
serve_cluster_node 2 "$work/node2/cgi/nph-tolvex1" || fail "node 2's service did not start again"
before=$(workers 2)
back=$(search "$work/master" "$work/back.out")
[ "$(workers 2)" -gt "$before" ] || fail "node 2 back started no worker"
cmp -s "$work/master/config/enzymes" "$enzymes" || fail "node 2 back was not sent the master's enzymes file"
same_as_single "$back" "$single"

# 8. A definition file the master no longer holds, left on the nodes.
for n in 1 2 3; do printf '%s\t|\t%s\t|\n' 4932 4751 > "$work/node$n/taxonomy/usernodes.dmp"; done
[ ! -e "$work/master/taxonomy/usernodes.dmp" ] || fail "the master holds a usernodes.dmp"
removed=$(search "$work/master" "$work/removed.out")
same_as_single "$removed" "$single"

hold="$build/tests/nph_tolvex/libhold_at_open.so"
[ -f "$hold" ] || fail "$hold is not built"
held_master=
held_worker=
stop_extras() {
  local pid
  for pid in $held_master $held_worker; do kill -9 "$pid" 2>/dev/null || true; done
}

# 9. Node 2's nodes file edited under its held worker.
kill "${cluster_node_pid[2]}"
wait "${cluster_node_pid[2]}" 2>/dev/null || true
cat > "$work/node2/cgi/held_worker" <<EOS
#!/usr/bin/env bash
ASAN_OPTIONS="\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0" LD_PRELOAD="$hold" \\
  TOLVEX_HOLD_AT_OPEN=.que.0 "$work/node2/cgi/nph-tolvex1" "\$@" &
echo \$! > "$work/held_worker.pid"
wait \$!
EOS
chmod +x "$work/node2/cgi/held_worker"
serve_cluster_node 2 "$work/node2/cgi/held_worker" || fail "node 2 could not be restarted"
rm -f "$work/held_worker.pid"
search "$work/master" "$work/held_tree.out" TAXONOMY Fungi > "$work/held_tree.path" &
held_search=$!
held_worker=
for _ in $(seq 6000); do
  [ -s "$work/held_worker.pid" ] && held_worker=$(cat "$work/held_worker.pid") &&
    [ "$(awk '{ print $3 }' "/proc/$held_worker/stat" 2>/dev/null)" = T ] && break
  held_worker=
  sleep 0.1
done
[ -n "$held_worker" ] || fail "node 2's worker never held at its query file: $(cat "$work/held_tree.out")"
sed -i 's/^4932\t|\t4751\t|$/4932\t|\t33208\t|/' "$nodes_file"
cmp -s "$nodes_file" "$work/nodes.dmp.kept" && fail "node 2's nodes file was not changed"
kill -CONT "$held_worker"
held_worker=
wait "$held_search" || fail "the search of Fungi under node 2's held worker failed"
same_as_single "$(cat "$work/held_tree.path")" "$(cd "$work/single/cgi" && realpath "$(sed -n 2p "$work/single_fungi.out")")"
cp -p "$work/nodes.dmp.kept" "$nodes_file"
kill "${cluster_node_pid[2]}"
wait "${cluster_node_pid[2]}" 2>/dev/null || true
serve_cluster_node 2 "$work/node2/cgi/nph-tolvex1" || fail "node 2's service did not start again"

# held NAME HOLD_AT TIME [NAME VALUE]...: the master's search, the further
# fields given, started with hold_at_open.c preloaded to hold it the TIME-th
# time it opens a file whose path ends with HOLD_AT; it returns once the
# master holds there (10 minutes at most: a deadline, not a measure), its
# process id in held_master. let_go NAME: continues it and waits for its
# end; the results file's path in released.
held() {
  local name=$1 hold_at=$2 time=$3
  shift 3
  mapfile -t fields < <(demo_field_pairs)
  (cd "$work/master/cgi" && ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" LD_PRELOAD="$hold" \
    TOLVEX_HOLD_AT_OPEN="$hold_at" TOLVEX_HOLD_AT_OPEN_TIME="$time" \
    exec ./nph-tolvex1 1 -commandline "${fields[@]}" "$@" FILE "$mgf") > "$work/$name.out" 2>&1 &
  held_master=$!
  for _ in $(seq 6000); do
    [ "$(awk '{ print $3 }' "/proc/$held_master/stat" 2>/dev/null)" = T ] && return 0
    kill -0 "$held_master" 2>/dev/null || break
    sleep 0.1
  done
  fail "$name: the master never held at $hold_at: $(cat "$work/$name.out")"
}
let_go() {
  local code=0
  kill -CONT "$held_master"
  wait "$held_master" || code=$?
  held_master=
  [ "$(sed -n 1p "$work/$1.out")" = SUCCESS ] || fail "$1: the search ended with $code: $(cat "$work/$1.out")"
  released=$(cd "$work/master/cgi" && realpath "$(sed -n 2p "$work/$1.out")")
}
without_proline() { sed -i '/^Title:Trypsin$/,/^\*$/{/^Restrict:P$/d}' "$1"; }

# 10. The master's enzymes file replaced while the master holds it open.
held read_enzymes config/enzymes 1
without_proline "$work/master/config/enzymes"
cmp -s "$work/master/config/enzymes" "$work/enzymes.kept" && fail "the master's Trypsin was not changed"
let_go read_enzymes
same_as_single "$released" "$single"
for n in 1 2 3; do
  cmp -s "$work/master/config/enzymes" "$work/node$n/config/enzymes" ||
    fail "node $n was not sent the master's present enzymes file, or was sent the one the search read"
done
cp "$work/enzymes.kept" "$work/master/config/enzymes"

# 11. Two blocks, the enzymes file edited between them everywhere.
for dest in master single; do
  sed -i 's/^MaxConcurrentSearches\t10$/&\nSplitNumberOfQueries\t100/' "$work/$dest/config/tolvex.dat"
  grep -q '^SplitNumberOfQueries' "$work/$dest/config/tolvex.dat" || fail "no SplitNumberOfQueries in $dest's configuration"
done
# edited_between NAME HOLD_AT TIME [NAME VALUE]...: the master's search held
# at HOLD_AT, the enzymes file edited on the master and on every node, let
# go: the one computer's results file (searched before the edit).
edited_between() {
  local name=$1 single_file n
  single_file=$(search "$work/single" "$work/single_$name.out" "${@:4}")
  held "$@"
  without_proline "$work/master/config/enzymes"
  for n in 1 2 3; do cp -p "$work/master/config/enzymes" "$work/node$n/config/enzymes"; done
  let_go "$name"
  same_as_single "$released" "$single_file"
  for n in 1 2 3; do
    cmp -s "$work/master/config/enzymes" "$work/node$n/config/enzymes" ||
      fail "$name: node $n's own copy is not the newer enzymes file"
  done
  for dest in master single node1 node2 node3; do cp -p "$work/enzymes.kept" "$work/$dest/config/enzymes"; done
}
# The second block's query file is written, then read for the block before
# the block goes to the nodes (the second open); an error-tolerant search's
# first block file is written, read and sent for the first stage, then read
# for the second (the fourth open).
edited_between two_blocks .que.1 2
edited_between error_tolerant .que.0 4 ERRORTOLERANT 1

# 12. The modification aliases, absent when the search read them, made on
#     the master and on every node (as another search or tolvex-dbprep
#     copies them) before the search's first block goes to the nodes (as
#     its query file is written) and between its two blocks: each node asks
#     for the search's file, the master sends the empty one it read, no
#     node is refused, and the results file is the one computer's.
[ ! -e "$work/master/config/mod_aliases" ] || fail "the master holds modification aliases"
single_file=$(search "$work/single" "$work/single_aliases.out")
for moment in ".que.0 1" ".que.1 2"; do
  read -r hold_at time <<< "$moment"
  held "aliases$hold_at" "$hold_at" "$time"
  for dest in master node1 node2 node3; do printf 'Oxidation = Oxidation (M)\n' > "$work/$dest/config/mod_aliases"; done
  let_go "aliases$hold_at"
  same_as_single "$released" "$single_file"
  for dest in master node1 node2 node3; do rm "$work/$dest/config/mod_aliases"; done
done
# 13. The master's files edited, and sent to the nodes, under a search that
#     read them before.
# Every node holds the master's file $1, dated as it.
nodes_hold_masters() {
  local n file
  for file in config/tolvex.dat config/enzymes; do
    for n in 1 2 3; do
      cmp -s "$work/master/$file" "$work/node$n/$file" || fail "$1: node $n does not hold the master's $file"
      [ "$(stat -c %Y "$work/master/$file")" = "$(stat -c %Y "$work/node$n/$file")" ] ||
        fail "$1: node $n's $file is not dated as the master's"
    done
  done
}
# edit_under INSTALLATION [back]: the description rule and Trypsin's
# cleavage rewritten to the same length (or back).
edit_under() {
  if [ "${2:-}" = back ]; then
    sed -i 's/^RULE_3\t">\[^ \]\*\.\\(/RULE_3\t">[^ ]* \\(/' "$1/config/tolvex.dat"
    sed -i '/^Title:Trypsin$/,/^\*$/{s/^Cleavage:RK$/Cleavage:KR/}' "$1/config/enzymes"
    cmp -s "$1/config/enzymes" "$work/enzymes.kept" || fail "$1's Trypsin was not put back"
    return
  fi
  sed -i 's/^RULE_3\t">\[^ \]\* \\(/RULE_3\t">[^ ]*.\\(/' "$1/config/tolvex.dat"
  grep -q '^RULE_3	">\[^ \]\*\.\\(' "$1/config/tolvex.dat" || fail "$1's RULE_3 was not edited"
  sed -i '/^Title:Trypsin$/,/^\*$/{s/^Cleavage:KR$/Cleavage:RK/}' "$1/config/enzymes"
  ! cmp -s "$1/config/enzymes" "$work/enzymes.kept" || fail "$1's Trypsin was not edited"
}
single_old=$(search "$work/single" "$work/single_old.out")
edit_under "$work/single"
single_new=$(search "$work/single" "$work/single_new.out")
#   Search B sends the nodes the edited files while search A is held.
held edited_under_b .que.0 2
edit_under "$work/master"
b=$(search "$work/master" "$work/b.out")
same_as_single "$b" "$single_new"
nodes_hold_masters "search B under the held search"
let_go edited_under_b
same_as_single "$released" "$single_old"
nodes_hold_masters "after the search held under search B"
prepare_cluster_anew master || fail "the master's tolvex-dbprep did not start again"
nodes_hold_masters "tolvex-dbprep after the held search"
#   The master's tolvex-dbprep sends them (the edit put back) while
#   search A is held.
held edited_under_prep .que.0 2
edit_under "$work/master" back
prepare_cluster_anew master || fail "the master's tolvex-dbprep did not start under the held search"
nodes_hold_masters "tolvex-dbprep under the held search"
let_go edited_under_prep
same_as_single "$released" "$single_new"
nodes_hold_masters "after the search held under tolvex-dbprep"
prepare_cluster_anew master || fail "the master's tolvex-dbprep did not start once more"
after=$(search "$work/master" "$work/after_edits.out")
same_as_single "$after" "$single_old"
nodes_hold_masters "after the next search"

# 14. The taxonomy rule renamed under a held search of Fungi.
edit_under "$work/single" back
# rename_tree INSTALLATION [back]: the rule names the same tree as nodesB.dmp
# (or nodes.dmp again).
rename_tree() {
  if [ "${2:-}" = back ]; then
    sed -i 's/^NodesFiles\tNCBI:nodesB\.dmp$/NodesFiles\tNCBI:nodes.dmp/' "$1/config/tolvex.dat"
  else
    cp -p "$1/taxonomy/nodes.dmp" "$1/taxonomy/nodesB.dmp"
    sed -i 's/^NodesFiles\tNCBI:nodes\.dmp$/NodesFiles\tNCBI:nodesB.dmp/' "$1/config/tolvex.dat"
  fi
  grep -q "^NodesFiles	NCBI:nodes$([ "${2:-}" = back ] || echo B)\.dmp\$" "$1/config/tolvex.dat" ||
    fail "$1's taxonomy rule was not renamed"
}
single_fungi=$(search "$work/single" "$work/single_fungi_blocks.out" TAXONOMY Fungi)
held renamed_rule tolvex.control.definitions 1 TAXONOMY Fungi
rename_tree "$work/master"
let_go renamed_rule
same_as_single "$released" "$single_fungi"
nodes_hold_masters "the search of Fungi held under the renamed rule"

# 15. A held search's older record under another search's: the rule
#     renamed back and sent to every node, then renamed again.
held stale_record tolvex.control.definitions 1
rename_tree "$work/master" back
b=$(search "$work/master" "$work/fungi_renamed_back.out" TAXONOMY Fungi)
same_as_single "$b" "$single_fungi"
nodes_hold_masters "the search under the held search"
rename_tree "$work/master"
without_proline "$work/master/config/enzymes"
cp -p "$work/master/config/enzymes" "$work/single/config/enzymes"
let_go stale_record
single_fungi=$(search "$work/single" "$work/single_fungi_proline.out" TAXONOMY Fungi)
after=$(search "$work/master" "$work/after_stale_record.out" TAXONOMY Fungi)
same_as_single "$after" "$single_fungi"
nodes_hold_masters "the search after the held search"

# 16. The master's tolvex-dbprep started again changes the record only in
#     the entries of its own nodes: another sub-cluster's node keeps its.
other="$(printf '%064d' 0) 10.0.0.9:2000/other ../config/enzymes"
echo "$other" >> "$work/master/data/tolvex.control.definitions"
prepare_cluster_anew master || fail "the master's tolvex-dbprep did not start again"
grep -qxF "$other" "$work/master/data/tolvex.control.definitions" ||
  fail "tolvex-dbprep dropped another sub-cluster's node from the record"
nodes_hold_masters "tolvex-dbprep after the held search"
echo "PASSED"
