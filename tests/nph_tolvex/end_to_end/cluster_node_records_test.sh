#!/usr/bin/env bash
# A cluster master holds every record a node sends to its own database, on a
# master and three loopback nodes of the 56-protein yeast database:
#  1. A fingerprint of a protein of node 2's part; a relay sets the peptide
#     ends of node 2's protein records far before their entries or to the
#     largest int, or their frames to 7: the master names node 2 (516, with
#     the field), nodes 1 and 3 search its part, and the results are one
#     computer's.
#  2. Node 2's FASTA file with every accession written FORGED_<accession>
#     (sequences kept), prepared by node 2: no line of the results file
#     names a FORGED_ accession; node 2 is named, and the results are one
#     computer's.
#  0. Sound nodes: the demonstration search with its decoy search, and the
#     fingerprint, both trying terminal modifications too, give one
#     computer's results file (every decoy match held to the master's decoy
#     sequence, every modification to where it may sit, every protein
#     record's match mass the master's).
#  3. Node 2 holding NGFQTGSSAK where the master has NGFQTGSASK, and a relay
#     (holding no secret) rewriting the master's sequence digest to node 2's
#     own: no line names NGFQTGSSAK; node 2 is named, the results are one
#     computer's.
#
#   cluster_node_records_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
# shellcheck source=cluster_test_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_test_start.sh" tolvex_cluster_node_records "$@"

# The demonstration's MS/MS search with decoys, and a fingerprint of YIL133C
# (entry 28, in node 2's part): its first fifteen tryptic peptides of 6 to
# 30 residues and two modified ones. Both also try terminal modifications,
# two of them only at a protein's terminus.
decoys() {
  mapfile -t fields < <(demo_field_pairs)
  (cd "$1/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" DECOY 1 IT_MODS "Acetyl (Protein N-term)" \
    IT_MODS "Gln->pyro-Glu (N-term Q)" FILE "$mgf") > "$2" 2> "$2.err"
}
fingerprint() {
  (cd "$1/cgi" && ./nph-tolvex1 1 -commandline SEARCH PMF DB yeast CLE Trypsin PFA 1 TOL 0.1 TOLU Da \
    MASS Monoisotopic CHARGE 1+ FORMAT "Tolvex generic" REPORT AUTO IT_MODS "Oxidation (M)" \
    IT_MODS "Acetyl (Protein N-term)" IT_MODS "Amidated (Protein C-term)" \
    FILE "$work/fingerprint.txt") > "$2" 2> "$2.err"
}
tryptic_fingerprint YIL133C > "$work/fingerprint.txt"
# YIL133C's N-terminal SVEPVVVIDGK acetylated after its initiator
# methionine, and its GMVSHK oxidised.
printf '1183.6568 300\n674.3290 300\n' >> "$work/fingerprint.txt"

declare -A single
lay_out_loopback_cluster "$work" "$build" "$fasta" 300 2> "$work/layout.err" ||
  fail "the loopback cluster could not be laid out: $(cat "$work/layout.err")"
for kind in search fingerprint decoys; do
  "$kind" "$work/single" "$work/single_$kind.out" || fail "the single $kind failed: $(cat "$work/single_$kind.out")"
  single[$kind]=$(results_of "$work/single" "$work/single_$kind.out" "single $kind")
  list "${single[$kind]}" > "$work/single_$kind.list"
done
grep -q '^h1=YIL133C,' "${single[fingerprint]}" || fail "the fingerprint did not find YIL133C first"
grep -q '^q[0-9]*_p1=.*;' <(sed -n '/name="decoy_peptides"/,/^--/p' "${single[decoys]}") ||
  fail "the decoy search found no decoy match"

# 0. Sound nodes, with a decoy search.
decoys "$work/master" "$work/decoys.out" || fail "the cluster decoy search failed: $(cat "$work/decoys.out" "$work/decoys.out.err")"
diff <(timeless "${single[decoys]}") <(timeless "$(results_of "$work/master" "$work/decoys.out" decoys)") > "$work/diff" ||
  fail "the cluster decoy search wrote another results file: $(head -20 "$work/diff")"
# The fingerprint's protein records, with their modified matches.
grep -q '^h1_q[0-9]*=.*,SVEPVVVIDGK,[0-9]*,[1-9]0*,' "${single[fingerprint]}" &&
  grep -q '^h1_q[0-9]*=.*,GMVSHK,[0-9]*,00[1-9]0*,' "${single[fingerprint]}" ||
  fail "the fingerprint of YIL133C has not both modified matches: $(grep '^h1_q' "${single[fingerprint]}")"
fingerprint "$work/master" "$work/fingerprint.out" ||
  fail "the cluster fingerprint failed: $(cat "$work/fingerprint.out" "$work/fingerprint.out.err")"
diff <(timeless "${single[fingerprint]}") <(timeless "$(results_of "$work/master" "$work/fingerprint.out" fingerprint)") \
  > "$work/diff" || fail "the cluster fingerprint wrote another results file: $(head -20 "$work/diff")"

direct_node2() {
  stop_relay
  node_port 2 "${cluster_ports[2]}"
  relay_port=${cluster_ports[2]}
}

# NAME KIND REASON FORBIDDEN: the KIND search on the master succeeds, names
# node 2 (on relay_port) with REASON, holds no line matching FORBIDDEN
# besides that warning and lists one computer's matches.
one_computers_results() {
  local name=$1 kind=$2 reason=$3 forbidden=$4 out="$work/$1.out" file
  "$kind" "$work/master" "$out" || fail "$name: the search failed ($?): $(cat "$out" "$out.err")"
  file=$(results_of "$work/master" "$out" "$name")
  grep -q "^Warn[0-9]*=Cluster node on port $relay_port at address 127.0.0.1 cannot search database entries [0-9]* to [0-9]*: $reason" \
    "$file" || fail "$name: node 2 is not named ($reason): $(grep '^Warn' "$file"; cat "$work/relay.log" 2>/dev/null)"
  # The warning that names node 2 may quote what it sent; no other line.
  ! grep -v '^Warn[0-9]*=' "$file" | grep -E -q "$forbidden" ||
    fail "$name: the results name what the master does not hold: $(grep -v '^Warn' "$file" | grep -E "$forbidden" | head -5)"
  for count in sequences residues; do
    [ "$(grep "^$count=" "$file")" = "$(grep "^$count=" "${single[$kind]}")" ] ||
      fail "$name: the nodes searched $(grep "^$count=" "$file"), not $(grep "^$count=" "${single[$kind]}")"
  done
  list "$file" | grep -v -e '^Warnings of the search:$' -e '^  Cluster node on port .* cannot search database entries' \
    > "$work/$name.list"
  diff "$work/single_$kind.list" "$work/$name.list" > "$work/diff" ||
    fail "$name: other matches than one computer's: $(head -20 "$work/diff")"
}

# 1. Node 2's protein records changed on the way.
entry_place='its protein record of entry [0-9]* has for query [0-9]* the peptide place'
relay_node2 hitend -1000000000
one_computers_results far_end fingerprint "$entry_place [0-9]* to -1000000000 in an entry of [0-9]* residues" '^h[0-9]*_frame='
relay_node2 hitend 2147483647
one_computers_results largest_end fingerprint "$entry_place [0-9]* to 2147483647 in an entry of [0-9]* residues" '^h[0-9]*_frame='
relay_node2 hitframe 7
one_computers_results frame7 fingerprint 'it names frame 7 of entry [0-9]*$' '^h[0-9]*_frame='
direct_node2

# 2. Node 2's own FASTA file with other accessions, prepared by node 2.
node_fasta="$work/node2/sequence/yeast/$(basename "$fasta")"
sed 's/^>/>FORGED_/' "$fasta" > "$node_fasta"
prepare_cluster_anew node2 || fail "node 2's database could not be prepared anew"
one_computers_results forged search '.' 'FORGED_'

# 3. Node 2 holds another residue in NGFQTGSASK; a relay gives the master's
#    sequence digest as node 2's own.
sed 's/NGFQTGSASK/NGFQTGSSAK/' "$fasta" > "$node_fasta"
grep -q NGFQTGSSAK "$node_fasta" || fail "node 2's FASTA file holds no changed peptide"
prepare_cluster_anew node2 || fail "node 2's database could not be prepared anew"
# Node 2's digest: that of the yeast half of its control file that is not
# the master's.
node2_digest=$(python3 - "$work/master/data/tolvex.control" "$work/node2/data/tolvexnode.control" <<'EOS'
import os, sys
half, digest = (int(os.environ[k]) for k in ("CONTROL_HALF", "CONTROL_DIGEST"))
def digests(path):
    data = open(path, "rb").read()
    return {data[at + digest:at + digest + 16].hex() for at in range(0, len(data), half) if data[at:at + 6] == b"yeast\0"}
own = digests(sys.argv[2]) - digests(sys.argv[1]) - {"00" * 16}
print(own.pop() if len(own) == 1 else "")
EOS
)
[ -n "$node2_digest" ] || fail "node 2's sequence digest could not be read"
relay_node2 sequences "$node2_digest"
one_computers_results digest search '.' 'NGFQTGSSAK'
[ -s "$work/relay.log" ] || fail "the relay did not rewrite the digest"
echo "PASSED"
