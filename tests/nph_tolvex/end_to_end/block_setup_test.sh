#!/usr/bin/env bash
# How a block of queries is set up for its search, seen in the results files
# of the demonstration search against the 56-protein yeast database:
#  1. the queries are searched and numbered in the order of their relative
#     masses, whatever the order of the spectra and the charges each gives
#     ("2+ and 3+" makes two queries of one spectrum);
#  2. with the SILAC quantitation method, whose heavy component carries
#     labelled K and R, every entry is searched with both components, and
#     every protein of the proteins section keeps the mass
#     of its plain residues, computed here from the FASTA file as for the
#     search without the method;
#  3. when Oxidation (M) requires a peptide neutral loss of 2000 Da, which
#     no spectrum can show, no match carries it (without the requirement
#     some do).
#
#   block_setup_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation blocks "$shared/yeast/small-yeast.fasta"

# Checks that every protein of a results file's proteins section has the
# mass of its plain residues: the monoisotopic residue masses summed, plus
# water and 57.02146 (carbamidomethyl) per C, to 0.05 Da; prints the
# proteins and exits non-zero when one differs.
plain_protein_masses() {
  python3 - "$1" "$fasta" <<'EOF'
import re, sys
residue = dict(G=57.02146, A=71.03711, S=87.03203, P=97.05276, V=99.06841, T=101.04768, C=103.00919 + 57.02146,
               L=113.08406, I=113.08406, N=114.04293, D=115.02694, Q=128.05858, K=128.09496, E=129.04259,
               M=131.04049, H=137.05891, F=147.06841, R=156.10111, Y=163.06333, W=186.07931)
sequences, name = {}, None
for line in open(sys.argv[2]):
    if line.startswith(">"):
        name = line[1:].split()[0]
        sequences[name] = ""
    else:
        sequences[name] += line.strip()
section = re.search(r'name="proteins"\n\n(.*?)\n--gc0p4Jq0M2Yt08jU534c0p', open(sys.argv[1]).read(), re.S)
if not section:
    sys.exit("no proteins section")
wrong = 0
for accession, mass in re.findall(r'^"([^"]*)"=([0-9.]+),', section.group(1), re.M):
    expected = 18.01056 + sum(residue[r] for r in sequences[accession])
    print(accession, mass, round(expected, 2))
    wrong += abs(float(mass) - expected) > 0.05
sys.exit(wrong)
EOF
}

# 1. Query order.
plain=$(demo_search)
sed -n '/name="summary"/,/^--gc0p4Jq0M2Yt08jU534c0p/p' "$plain" |
  awk -F= '/^qmass[0-9]+=/ { count++; if (count > 1 && $2 + 0 < last) late = late " " substr($1, 6); last = $2 + 0 }
    END { if (late != "" || count != 166) { print count " queries; lighter than the one before:" late; exit 1 } }' \
  > "$work/order" ||
  fail "the queries are not in mass order: $(cat "$work/order")"

# 2. Protein masses under a quantitation method.
plain_protein_masses "$plain" > "$work/plain" || fail "the protein masses of the search are not computed as here: $(cat "$work/plain")"
silac=$(demo_search QUANTITATION "SILAC K+8 R+10")
grep -qx 'QUANTITATION=SILAC K+8 R+10' "$silac" || fail "the search had no quantitation method"
# Each entry is searched with both components.
grep -qx 'sequences=56' "$silac" || fail "the SILAC search searched $(grep '^sequences=' "$silac") of 56 entries"
plain_protein_masses "$silac" > "$work/silac" || fail "proteins whose mass the method changed (accession, mass, plain mass): $(cat "$work/silac")"
[ "$(wc -l < "$work/silac")" -ge 5 ] || fail "the SILAC search lists $(wc -l < "$work/silac") proteins"

# 3. A required peptide neutral loss: the unimod file's Oxidation on M
# gets one. (The variable modification string is the seventh field of a
# peptide match line; only Oxidation (M) is variable.)
oxidised() {
  sed -n '/name="peptides"/,/^--gc0p4Jq0M2Yt08jU534c0p/p' "$1" | awk -F, '/^q[0-9]+_p[0-9]+=/ && $7 ~ /[1-9]/' | wc -l
}
[ "$(oxidised "$plain")" -gt 0 ] || fail "no match of the demonstration search carries Oxidation (M)"
python3 - "$root/config/unimod.xml" <<'EOF'
import sys
path = sys.argv[1]
text = open(path).read()
site = text.index('site="M" position="Anywhere"', text.index('<umod:mod title="Oxidation"'))
notes = text.index("<umod:misc_notes>", site)
loss = '<umod:PepNeutralLoss mono_mass="2000" avge_mass="2000" composition="0" required="true"/>\n'
open(path, "w").write(text[:notes] + loss + text[notes:])
EOF
required=$(demo_search)
grep -q '^ReqPepNeutralLoss1=2000\.0*$' "$required" || fail "the required loss was not read: $(grep 'NeutralLoss' "$required")"
[ "$(oxidised "$required")" -eq 0 ] || fail "$(oxidised "$required") matches carry Oxidation (M) without its required loss"
echo "PASSED"
