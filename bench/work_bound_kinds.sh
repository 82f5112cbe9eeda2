#!/usr/bin/env bash
# The widest request of each kind searched on the 56-protein database, one
# query each, in one search thread: its processor seconds, the units of
# scoring work it counted against the work bound, the processor time per
# unit, and whether the results file names the query as bounded (message
# 513). The bound stops a query only when the units follow the processor
# time of every kind alike: each kind should end within 10 s and spend
# about as much time per unit as the others.
#
# Besides the kinds searched on the proteins: a sequence query on the six
# frames of the proteins written as genes (one codon per residue; every
# single-base substitution and frameshift of each peptide is tried), the
# same with a semi-specific enzyme (every substitution of each stretch
# with one cleaved end), and a
# peptide mass fingerprint of 48 of the proteins, eight tryptic masses
# each, whose protein mixtures are searched.
#
#   bench/work_bound_kinds.sh BUILD_DIR [--short]
#
# BUILD_DIR holds bench_work_bound (-DTOLVEX_BENCH=ON), tolvex-dbprep and
# tolvex-results; a Release build gives the figures. --short searches two
# entries alone (a smoke run of the script and the program), and a
# fingerprint of three proteins.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [--short]" >&2; exit 2; }
build=$(realpath "$1")
short=${2:-}
. "$here/bench/bench_support.sh"
small=$shared/yeast/small-yeast.fasta
need_files "$small" "$mgf" "$build/bench/bench_work_bound"

. "$here/scripts/installation.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/work_bound_kinds_XXXXXX")
trap 'stop_dbprep; rm -rf "$work"' EXIT
dest=$work/install
lay_out_installation "$dest" "$build" "$small" 0 1 >/dev/null
cp "$build/bench/bench_work_bound" "$dest/cgi/"
start_dbprep "$dest" >/dev/null
export ASAN_OPTIONS=detect_leaks=0

# The queries: an 8+ spectrum of 200 fragment ions, a fingerprint mass, a
# sequence query with 20 seq() terms and a comp() of 19, a hundred wildcard
# tags, a hundred error-tolerant ones, one error-tolerant wildcard tag
# (whose many matches tie), the first demonstration spectrum and a bare
# mass.
python3 - "$work" <<'EOF'
import random, sys
work = sys.argv[1]
random.seed(48)
ions = sorted(round(random.uniform(150, 2000), 2) for _ in range(200))
with open(f"{work}/eight_plus.mgf", "w") as f:
    f.write("BEGIN IONS\nTITLE=eight_plus\nPEPMASS=801.0\nCHARGE=8+\n")
    f.writelines(f"{m} {random.randint(1, 100)}\n" for m in ions)
    f.write("END IONS\n")
open(f"{work}/pmf.txt", "w").write("2500.3\n")
seq = " ".join(f"seq({r})" for r in "LASEGKVTDIRPNFQYHMWC")
comp = "comp(" + "".join(f"*[{r}]" for r in "LASEGKVTDIRPNFQYHMW") + ")"
open(f"{work}/seqcomp.txt", "w").write(f"8000 {seq} {comp}\n")
for kind in ("tag", "etag"):
    tags = " ".join([f"{kind}(300.0,[ACDEFGHIKLMNPQRSTVWY],357.02)"] * 100)
    open(f"{work}/{kind}s.txt", "w").write(f"2500.3 {tags}\n")
open(f"{work}/tied_etag.txt", "w").write("2500.3 etag(300.0,[ACDEFGHIKLMNPQRSTVWY],357.02)\n")
open(f"{work}/bare.txt", "w").write("3000.0\n")
open(f"{work}/narrow.txt", "w").write("8000.0\n")
EOF
awk '/^BEGIN IONS/ { n++ } n == 1 { print } n == 1 && /^END IONS/ { exit }' "$mgf" > "$work/demo_one.mgf"

# The fingerprint: eight tryptic [M+H]+ masses of 700 to 3500 Da of each of
# the first 48 proteins that have as many (three in the short run).
tools=$here/tests/nph_tolvex/end_to_end
mixed=48
[ "$short" = --short ] && mixed=3
for name in $(sed -n 's/^>\([^ ]*\).*/\1/p' "$small"); do
  [ "$mixed" -gt 0 ] || break
  if python3 "$tools/tryptic_masses.py" "$small" --proteins "$name" --masses 700-3500 --count 8 \
    >> "$work/fingerprint.txt" 2>/dev/null; then
    mixed=$((mixed - 1))
  fi
done
python3 "$tools/back_translate.py" "$small" "$work/genes.fasta"

# Every entry for the single error-tolerant pass (which needs accessions);
# the short run searches two entries of about 100 residues.
entries=()
if [ "$short" = --short ]; then
  entries=(ACCESSION YHR021C ACCESSION YBR009C)
fi
singlepass=("${entries[@]}")
if [ ${#entries[@]} -eq 0 ]; then
  for accession in $(sed -n 's/^>\([^ ]*\).*/\1/p' "$small"); do singlepass+=(ACCESSION "$accession"); done
fi

common=(FORMVER 1.01 DB yeast MASS Monoisotopic FORMAT "Tolvex generic")
none=(CLE None PFA 0)
fragments=(ITOL 0.5 ITOLU Da)
nine=(IT_MODS "Oxidation (M)" IT_MODS "Phospho (ST)" IT_MODS "Deamidated (NQ)" IT_MODS "Phospho (Y)"
  IT_MODS "Acetyl (K)" IT_MODS "Methyl (DE)" IT_MODS "Oxidation (HW)" IT_MODS "Carbamyl (K)" IT_MODS "Dioxidation (M)")
tags=(SEARCH SQ TOL 250 TOLU Da CHARGE 2+ ITOL 1000 ITOLU Da INSTRUMENT Default PEP_ISOTOPE_ERROR 2 "${nine[@]}")

# search KIND FIELDS...: runs the search; sets cpu, units and named (yes
# when the results file names a query as bounded).
search() {
  local kind=$1 output results
  shift
  output=$work/$kind.out
  (cd "$dest/cgi" && ./bench_work_bound 1 -commandline "${common[@]}" "$@") > "$output" 2> "$work/$kind.err" || true
  if [ "$(sed -n 1p "$output")" != SUCCESS ]; then  # also a warning, such as a field given twice
    echo "$kind: the search failed: $(cat "$output")" >&2
    exit 1
  fi
  results=$(cd "$dest/cgi" && realpath "$(sed -n 2p "$output")")
  read -r cpu units < <(sed -n 's/^work //p' "$work/$kind.err")
  named=no
  if grep -q 'not searched in full' "$results"; then named=yes; fi
}

# run KIND FIELDS...: one line of the table; the time per unit leaves out
# what a search costs that matches almost nothing (reading the
# configuration, the unimod file and the database).
run() {
  search "$@"
  awk -v k="$1" -v c="$cpu" -v u="$units" -v n="$named" -v f="$fixed" \
    'BEGIN { printf "%-10s %8.2f %14.0f %10.2f %s\n", k, c, u, (u > 0 ? (c - f) * 1e9 / u : 0), n }'
}

echo "load $(load)"
# Twice: the first search of an installation also warms its files.
for _ in 1 2; do
  search fixed "${entries[@]}" "${none[@]}" "${fragments[@]}" SEARCH SQ TOL 0.01 TOLU Da CHARGE 1+ FILE "$work/bare.txt"
done
fixed=$cpu
echo "a search that matches almost nothing: $fixed s"
printf '%-10s %8s %14s %10s %s\n' kind cpu_s units ns/unit 513
run msms "${entries[@]}" "${none[@]}" "${fragments[@]}" SEARCH MIS TOL 10 TOLU Da PEP_ISOTOPE_ERROR 2 CHARGE 2+ INSTRUMENT Default "${nine[@]}" \
  FILE "$work/eight_plus.mgf"
run pmf "${entries[@]}" "${none[@]}" SEARCH PMF TOL 10 TOLU Da CHARGE 1+ "${nine[@]}" FILE "$work/pmf.txt"
run seqcomp "${entries[@]}" "${none[@]}" "${fragments[@]}" SEARCH SQ TOL 250 TOLU Da CHARGE 1+ "${nine[@]:0:10}" FILE "$work/seqcomp.txt"
run tags "${entries[@]}" "${none[@]}" "${tags[@]}" FILE "$work/tags.txt"
run etags "${entries[@]}" CLE Trypsin PFA 9 "${tags[@]}" FILE "$work/etags.txt"
run singlepass "${none[@]}" "${fragments[@]}" SEARCH MIS TOL 3 TOLU Da CHARGE 2+ INSTRUMENT ESI-TRAP ERRORTOLERANT 1 "${singlepass[@]}" \
  FILE "$work/demo_one.mgf"
run bare "${entries[@]}" "${none[@]}" "${fragments[@]}" SEARCH SQ TOL 250 TOLU Da CHARGE 1+ FILE "$work/bare.txt"
run tiedetags "${entries[@]}" CLE Trypsin PFA 9 "${tags[@]}" FILE "$work/tied_etag.txt"
run mixture SEARCH PMF CLE Trypsin PFA 1 TOL 0.1 TOLU Da CHARGE 1+ FILE "$work/fingerprint.txt"

# The six frames of the genes, in an installation of their own.
stop_dbprep
genes=$work/genes
lay_out_installation "$genes" "$build" "$work/genes.fasta" 0 1 >/dev/null
sed -i 's/\tAA\t/\tNA\t/' "$genes/config/tolvex.dat"
cp "$build/bench/bench_work_bound" "$genes/cgi/"
dest=$genes
start_dbprep "$dest" >/dev/null
run sixframe "${entries[@]}" "${none[@]}" "${fragments[@]}" SEARCH SQ TOL 250 TOLU Da CHARGE 1+ FILE "$work/bare.txt"
run sixsemi "${entries[@]}" CLE semiTrypsin PFA 9 "${fragments[@]}" SEARCH SQ TOL 0.01 TOLU Da CHARGE 1+ \
  FILE "$work/narrow.txt"
