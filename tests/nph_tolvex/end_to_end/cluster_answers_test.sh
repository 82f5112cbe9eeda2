#!/usr/bin/env bash
# What a cluster master takes of its nodes' answers, on a master and three
# loopback nodes of the 56-protein yeast database:
#  1. Through a relay that changes one answer of node 2, the master holds
#     the answer to the part it sent: a finish with twice the part's counts,
#     a protein entry of its results set to entry 0 (the first node's), to
#     -5 or to 2,000,000,000, room for peptides of 1000 residues announced
#     where the search matches far shorter ones (every results block would
#     grow with it), one byte of a sealed answer changed by a relay
#     holding no secret: node 2 is named (516) and the other nodes search
#     its part, so the results file counts every entry once and lists the
#     one computer's matches. One byte of each file copied to node 2
#     changed on the way: node 2 keeps none.
#  2. A node that holds fewer entries than its control file and statistics
#     claim: it names the entries its threads walked, and the master gives
#     its part to the others.
#  3. A node whose part no node that searched its own can take: node 3's
#     service stopped (515), node 2 refuses its part (through the relay) or
#     its worker is killed once the query file reached it, and node 1,
#     which searched its own part, fails the part of node 2 it is given:
#     the search fails (323, naming node 1), its entries named (517), not a
#     success with fewer entries than the database, nor the end of a search
#     of which nothing was searched (343). Its job entry on the master is
#     marked failed (status 8, with its end) and its line, "Job crashed?",
#     written to the job log, which begins with its header.
#
#   cluster_answers_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
# shellcheck source=cluster_test_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_test_start.sh" tolvex_cluster_answers "$@"


lay_out_loopback_cluster "$work" "$build" "$fasta" 300 2> "$work/layout.err" ||
  fail "the loopback cluster could not be laid out: $(cat "$work/layout.err")"
search "$work/single" "$work/single.out" || fail "the single search failed: $(cat "$work/single.out")"
single=$(results_of "$work/single" "$work/single.out")
list "$single" > "$work/single.list"
grep -q 'have a match' "$work/single.list" || fail "the single search listed nothing"

# The master reaches node 2 through a relay that changes answers of the
# given kind (relay_node2, answer_relay.py).

# 1. Answers beyond the part sent: node 2 is named, its part searched by
#    nodes 1 and 3, and the results are one computer's.
refused_by_relay() {
  local name=$1 reason=$2 out
  shift 2
  relay_node2 "$@"
  out="$work/relay_$name.out"
  search "$work/master" "$out" || fail "$name: the search failed: $(cat "$out" "$out.err")"
  [ -s "$work/relay.log" ] || fail "$name: the relay changed nothing"
  local file
  file=$(results_of "$work/master" "$out")
  grep -q "^Warn[0-9]*=Cluster node on port $relay_port at address 127.0.0.1 cannot search database entries [0-9]* to [0-9]*: $reason" \
    "$file" || fail "$name: node 2 is not named ($reason): $(grep '^Warn' "$file"; cat "$work/relay.log")"
  [ "$(grep '^sequences=' "$file")" = "$(grep '^sequences=' "$single")" ] ||
    fail "$name: the nodes searched $(grep '^sequences=' "$file"), not $(grep '^sequences=' "$single")"
  [ "$(grep '^residues=' "$file")" = "$(grep '^residues=' "$single")" ] ||
    fail "$name: the nodes searched $(grep '^residues=' "$file"), not $(grep '^residues=' "$single")"
  list "$file" | grep -v -e '^Warnings of the search:$' -e '^  Cluster node on port .* cannot search database entries' \
    > "$work/relay.list"
  diff "$work/single.list" "$work/relay.list" > "$work/diff" ||
    fail "$name: other matches than one computer's: $(head -20 "$work/diff")"
}
refused_by_relay finish 'it counted [0-9]* sequences in its part, not [0-9]*$' finish
for entry in 0 -5 2000000000; do
  refused_by_relay "protein$entry" 'its results are not those of entries [0-9]* to [0-9]*$' protein "$entry"
done
# The largest peptide length capacity the protocol allows: the master holds
# the capacity to its own block's longest peptide and reads nothing of the
# results sized by it, so the search does not wait on node 2 (it ends well
# within one IPCTimeout, 300 s here).
started=$SECONDS
refused_by_relay capacity 'it announced room for peptides of 1000 residues, longer than the search can match ([0-9]*)$' \
  capacity 1001
[ $((SECONDS - started)) -lt 300 ] || fail "capacity: the search took $((SECONDS - started)) s"
# A relay holding no secret changes one byte of an answer of node 2's after
# the handshake: the record does not open, node 2 is named, and the others
# search its part.
refused_by_relay answerbyte 'a message from it failed authentication$' answerbyte
# It changes one byte of each file the master's tolvex-dbprep copies to
# node 2: node 2 keeps none of them, its own enzymes file stays as it was.
relay_node2 filebyte
enzymes="$work/node2/config/enzymes"
cp -p "$enzymes" "$work/enzymes.kept"
sed -i '/^Title:Trypsin$/,/^\*$/{/^Restrict:P$/d}' "$enzymes"
touch -d '2001-01-01' "$enzymes"
cp -p "$enzymes" "$work/enzymes.edited"
prepare_cluster_anew master || fail "the master's database could not be prepared anew"
grep -q 'changed' "$work/relay.log" || fail "filebyte: the relay changed nothing"
cmp -s "$enzymes" "$work/enzymes.edited" || fail "node 2 kept an enzymes file the relay changed"
find "$work/node2" -name '*.part.*' | grep -q . && fail "node 2 kept a part of a changed file"
cp -p "$work/enzymes.kept" "$enzymes"
stop_relay
node_port 2 "${cluster_ports[2]}"

# 2. Node 2 holds the first 30 entries, but its control file names the
#    master's entry count, longest sequence and sequence digest, and its statistics and the
#    digests of its pieces are the master's, all of which the record of its prepared files
#    names as prepared: it takes its part, its threads walk the entries it holds,
#    and it names those; the master gives its part to the others.
node_fasta="sequence/yeast/$(basename "$fasta")"
awk '/^>/ { n++ } n <= 30' "$fasta" > "$work/node2/$node_fasta"
prepare_cluster_anew node2 || fail "node 2's database could not be prepared anew"
python3 - "$work/master/data/tolvex.control" "$work/node2/data/tolvexnode.control" <<'EOS'
import os, struct, sys
# A database half's size; its longest sequence and entry count; the digest
# of its sequences.
half, counts, digest = (int(os.environ[k]) for k in ("CONTROL_HALF", "CONTROL_LONGEST_SEQUENCE", "CONTROL_DIGEST"))
def named(path):
    data = open(path, "rb").read()
    return [at for at in range(0, len(data), half) if data[at:at + 6] == b"yeast\0"], data
at, master = named(sys.argv[1])
longest, entries, sequences = max((*struct.unpack_from("<ii", master, a + counts), master[a + digest:a + digest + 16])
                                  for a in at)
at, _ = named(sys.argv[2])
with open(sys.argv[2], "r+b") as node:
    for a in at:
        node.seek(a + counts)
        node.write(struct.pack("<ii", longest, entries))
        node.seek(a + digest)
        node.write(sequences)
print(entries)
EOS
for stats in $(cd "$work/master" && find sequence -name '*.stats' -o -name '*.digests'); do
  cp "$work/master/$stats" "$work/node2/$stats"
done
# The record's counts (the first line: entries, longest, left out, release)
# and the identities of the copied files, as the forged control file has them.
python3 - "$work/node2/${node_fasta%.*}.prepared" "$work/node2/data/tolvexnode.control" <<'EOS'
import os, struct, sys
record, control = sys.argv[1], sys.argv[2]
half, counts = (int(os.environ[k]) for k in ("CONTROL_HALF", "CONTROL_LONGEST_SEQUENCE"))
data = open(control, "rb").read()
at = [a for a in range(0, len(data), half) if data[a:a + 6] == b"yeast\0"][0]
longest, entries, left_out = struct.unpack_from("<iii", data, at + counts)
lines = open(record).read().splitlines()
release = lines[0].split()[4]
lines[0] = f"counts {entries} {longest} {left_out} {release}"
for i, line in enumerate(lines[1:], 1):
    role, *fields = line.split(" ", 6)
    if role in ("statistics", "digests") and len(fields) == 6:
        st = os.stat(os.path.join(os.path.dirname(control), "..", "cgi", fields[5]))
        lines[i] = f"{role} {st.st_dev} {st.st_ino} {st.st_size} {st.st_mtime_ns // 10**9} {st.st_mtime_ns % 10**9} {fields[5]}"
open(record, "w").write("\n".join(lines) + "\n")
EOS
search "$work/master" "$work/short.out" || fail "the search with node 2's short database failed: $(cat "$work/short.out")"
short=$(results_of "$work/master" "$work/short.out")
grep -q "^Warn[0-9]*=Cluster node on port ${cluster_ports[2]} at address 127.0.0.1 cannot search database entries [0-9]* to [0-9]*: it searched entries [0-9]* to 29\$" \
  "$short" || fail "node 2 named other entries than those it holds: $(grep '^Warn' "$short")"
[ "$(grep '^sequences=' "$short")" = "$(grep '^sequences=' "$single")" ] ||
  fail "the search with node 2's short database searched $(grep '^sequences=' "$short")"
list "$short" | grep -v -e '^Warnings of the search:$' -e '^  Cluster node on port .* cannot search database entries' \
  > "$work/short.list"
diff "$work/single.list" "$work/short.list" > "$work/diff" ||
  fail "the search with node 2's short database found other matches: $(head -20 "$work/diff")"
# Node 2 holds the whole database again.
cp "$fasta" "$work/node2/$node_fasta"
prepare_cluster_anew node2 || fail "node 2's database could not be prepared anew"

# 3. No node left to take a part. Node 1's worker searches its own part and
#    ends at the start of its next one (SIGKILL once its query file came).
stop_node() { kill "${cluster_node_pid[$1]}"; wait "${cluster_node_pid[$1]}" 2>/dev/null || true; }
stop_node 3
stop_node 1
# A worker that lives the first time it is started and is killed (SIGKILL)
# once the master's query file reached it every time after.
cat > "$work/node1/cgi/second_dies" <<EOS
#!/usr/bin/env bash
"$work/node1/cgi/nph-tolvex1" "\$@" &
worker=\$!
echo started >> "$work/node1/starts"
[ "\$(wc -l < "$work/node1/starts")" -gt 1 ] || { wait \$worker; exit; }
for _ in \$(seq 600); do
  compgen -G "$work/node1/tmp/job*/F*.dat.que.0" > /dev/null && break
  sleep 0.1
done
kill -9 \$worker
EOS
chmod +x "$work/node1/cgi/second_dies"
serve_cluster_node 1 "$work/node1/cgi/second_dies" || fail "node 1 could not be restarted"
# NAME, and what names node 2 (refused or failed) in the results: only node 2
# is named so (through the relay, by the relay's port).
cannot_complete() {
  local name=$1 node2=$2 code=0 out="$work/$1.out"
  rm -f "$work/node1/starts"
  search "$work/master" "$out" || code=$?
  [ "$code" -ne 0 ] && [ "$(sed -n 1p "$out")" = 'FATAL_ERROR: M00323' ] ||
    fail "$name: a search whose part no node could take ended with $code: $(cat "$out" "$out.err")"
  grep -q "Cluster node on port ${cluster_ports[1]} at address 127.0.0.1 has failed - the search cannot be completed" \
    "$out" "$out.err" || fail "$name: node 1 is not named: $(cat "$out" "$out.err")"
  grep -q "Database entries [0-9]* to [0-9]* were not searched: no cluster node" "$out" "$out.err" ||
    fail "$name: the entries not searched are not named: $(cat "$out" "$out.err")"
  [ "$(wc -l < "$work/node1/starts")" = 2 ] || fail "$name: node 1 was not given node 2's part"
  grep -q "Cluster node on port [0-9]* at address 127.0.0.1 $node2" "$out" "$out.err" ||
    fail "$name: node 2 is not named as it should be: $(cat "$out" "$out.err")"
  job_marked_failed "$name"
}
# Node 2 refuses its part; node 1 fails it.
relay_node2 refuse
cannot_complete refused 'cannot search database entries'
stop_relay
node_port 2 "${cluster_ports[2]}"
# Node 2's worker is killed once the query file reached it; node 1 fails
# its part.
stop_node 2
write_dying_worker "$work/node2/cgi/dying_worker" 2
serve_cluster_node 2 "$work/node2/cgi/dying_worker" || fail "node 2 could not be restarted"
cannot_complete failed 'has failed - database entries'
echo "PASSED"
