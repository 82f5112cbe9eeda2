#!/usr/bin/env bash
# Our search program next to a peer search engine (Debian's comet-ms) on the
# same spectra, databases and settings:
#
#   bench/peer_compare.sh [BUILD_DIR]
#
# For the 56-protein and the 6049-protein yeast database in turn, searches
# ../shared/data/yeast/demo.mgf with both (trypsin, one missed cleavage,
# Carbamidomethyl (C) fixed, Oxidation (M) variable, precursor 3 Da,
# fragments about 0.5 Da, charges from the file) and prints the wall and
# processor time of each, their ratio, the spectra each identifies
# confidently (ours: best match above its identity threshold at p < 0.05;
# the peer's: e-value below 0.01) and how many of those agree on the peptide
# (I and L taken as equal). The spectra the peer identifies confidently and
# ours does not are listed. BUILD_DIR (default build/release) must hold a
# Release build of nph-tolvex1 and tolvex-dbprep.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build/release}
shared=${TOLVEX_SHARED_DATA:-$here/../shared/data}
mgf="$shared/yeast/demo.mgf"
command -v comet-ms >/dev/null || { echo "comet-ms is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
[ -f "$mgf" ] || { echo "$mgf is missing (set TOLVEX_SHARED_DATA)" >&2; exit 1; }
threads=$(nproc)

# shellcheck source=../scripts/installation.sh
. "$here/scripts/installation.sh"
work=$(mktemp -d /tmp/tolvex_peer_XXXXXX)
trap 'stop_dbprep; rm -rf "$work"' EXIT

# Runs a command (its output discarded); prints "wall cpu" in seconds, the
# processor time being user plus system time of the command and its children.
timed() {
  local TIMEFORMAT='%R %U %S' times
  times=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ print $1, $2 + $3 }' <<< "$times"
}

comet_params() {
  local fasta=$1 out=$2
  (cd "$work" && comet-ms -p >/dev/null 2>&1 || true)
  sed -e "s|^database_name = .*|database_name = $fasta|" \
      -e 's|^peptide_mass_tolerance = .*|peptide_mass_tolerance = 3.0|' \
      -e 's|^peptide_mass_units = .*|peptide_mass_units = 0|' \
      -e 's|^isotope_error = .*|isotope_error = 0|' \
      -e 's|^allowed_missed_cleavage = .*|allowed_missed_cleavage = 1|' \
      -e 's|^variable_mod01 = .*|variable_mod01 = 15.9949 M 0 3 -1 0 0|' \
      -e "s|^num_threads = .*|num_threads = $threads|" \
      -e 's|^output_txtfile = .*|output_txtfile = 1|' \
      -e 's|^output_pepxmlfile = .*|output_pepxmlfile = 0|' \
      -e 's|^num_output_lines = .*|num_output_lines = 1|' \
      "$work/comet.params.new" > "$out"
}

report() {
  python3 - "$@" <<'EOF'
import math, re, sys
name, ours_file, comet_file, times = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
ow, oc, cw, cc = (float(t) for t in times)

def norm(peptide):
    return peptide.upper().replace("I", "L")

# Ours: the results file's summary (qmatch) and peptides (q<n>_p1) sections,
# and the SCANS of each query.
ours, qmatch, scans, section = {}, {}, {}, None
with open(ours_file, errors="replace") as f:
    for line in f:
        m = re.match(r'Content-Type: .*name="([^"]+)"', line)
        if m:
            section = m.group(1)
            continue
        line = line.rstrip("\n")
        if section == "summary":
            m = re.match(r"qmatch(\d+)=(\d+)", line)
            if m:
                qmatch[int(m.group(1))] = int(m.group(2))
        elif section == "peptides":
            m = re.match(r"q(\d+)_p1=(.*)", line)
            if m and m.group(2) != "-1":
                fields = m.group(2).split(";")[0].split(",")
                ours[int(m.group(1))] = (fields[4], float(fields[7]))
        elif section and section.startswith("query"):
            m = re.match(r"scans=(.*)", line)
            if m:
                scans[int(section[5:])] = m.group(1).strip()

confident_ours = {}
for q, (peptide, score) in ours.items():
    n = max(qmatch.get(q, 1), 1)
    if score > 10 * math.log10(20 * n) and q in scans:
        confident_ours[scans[q]] = peptide

confident_peer = {}
with open(comet_file) as f:
    lines = f.read().splitlines()
header = lines[1].split("\t")
col = {h: i for i, h in enumerate(header)}
for row in lines[2:]:
    fields = row.split("\t")
    if float(fields[col["e-value"]]) < 0.01:
        confident_peer[fields[col["scan"]]] = fields[col["plain_peptide"]]

agree = sum(1 for s, p in confident_ours.items() if s in confident_peer and norm(confident_peer[s]) == norm(p))
print(f"== {name}")
print(f"  nph-tolvex1: wall {ow:8.2f} s   cpu {oc:8.2f} s   confident {len(confident_ours)}")
print(f"  comet-ms:    wall {cw:8.2f} s   cpu {cc:8.2f} s   confident {len(confident_peer)}")
print(f"  ratio ours/peer: wall {ow / cw if cw else float('nan'):.2f}   cpu {oc / cc if cc else float('nan'):.2f}")
print(f"  both confident and the same peptide: {agree}")
missed = sorted((s for s in confident_peer if s not in confident_ours), key=lambda s: int(s) if s.isdigit() else 0)
for s in missed:
    ours_text = next((f"{p} ({sc:.1f})" for q, (p, sc) in ours.items() if scans.get(q) == s), "no match")
    print(f"  peer only: scan {s} {confident_peer[s]}; ours: {ours_text}")
EOF
}

mapfile -t fields < <(demo_field_pairs)
for fasta in small-yeast.fasta yeast-proteome.fasta; do
  dest="$work/install"
  lay_out_installation "$dest" "$build" "$shared/yeast/$fasta" 0 "$threads"
  start_dbprep "$dest"
  read -r ours_wall ours_cpu < <(timed bash -c 'cd "$1/cgi" && shift && ./nph-tolvex1 1 -commandline "$@" > ../logs/search.out' \
    _ "$dest" "${fields[@]}" FILE "$mgf")
  stop_dbprep
  [ "$(sed -n 1p "$dest/logs/search.out")" = SUCCESS ] || { cat "$dest/logs/search.out" >&2; exit 1; }
  results=$(cd "$dest/cgi" && realpath "$(sed -n 2p "$dest/logs/search.out")")

  cp "$shared/yeast/$fasta" "$work/$fasta"
  cp "$mgf" "$work/demo.mgf"
  comet_params "$work/$fasta" "$work/comet.params"
  read -r peer_wall peer_cpu < <(timed bash -c 'cd "$1" && comet-ms -Pcomet.params demo.mgf' _ "$work")
  report "$fasta" "$results" "$work/demo.txt" "$ours_wall" "$ours_cpu" "$peer_wall" "$peer_cpu"
done
