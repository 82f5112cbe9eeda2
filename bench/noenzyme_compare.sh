#!/usr/bin/env bash
# The no-enzyme search with three variable modifications, ours next to a
# peer search engine (Debian's comet-ms), on the first N spectra of the demo
# file:
#
#   bench/noenzyme_compare.sh [--threads N] [--spectra "5 10 20 40 150"] [--ours-only] [BUILD_DIR]
#
# Both programs search the 6049-protein yeast proteome without an enzyme:
# Carbamidomethyl (C) fixed; Oxidation (M), Phospho (ST) and Deamidated
# (NQ) variable; precursor mass 3 Da, fragments 0.5 Da, monoisotopic
# masses, charges from the file, no decoys, N threads (default 8). The peer
# takes each modification up to its default of three copies, five in all
# (max_variable_mods_in_peptide), with phosphate's neutral loss of H3PO4;
# its fragments are binned at its low-resolution default (1.0005 Da bins,
# about 0.5 Da either side). For every count of spectra (the first N of
# ../shared/data/yeast/demo.mgf; a count above the file's takes the whole
# file) the wall and processor times of each program are printed with the
# machine's load average (uptime) taken before and after each run, since
# other work on the machine moves the wall time and, less, the processor
# time.
#
# BUILD_DIR (default build/release) must hold a Release build of
# nph-tolvex1, tolvex-dbprep and tolvex-results.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
threads=8
counts="5 10 20 40 150"
peer=1
while [ $# -gt 0 ]; do
  case $1 in
    --threads) threads=${2:?--threads needs a number}; shift 2 ;;
    --spectra) counts=${2:?--spectra needs a list of counts}; shift 2 ;;
    --ours-only) peer=0; shift ;;
    -*) echo "usage: $0 [--threads N] [--spectra \"N ...\"] [--ours-only] [BUILD_DIR]" >&2; exit 2 ;;
    *) break ;;
  esac
done
# shellcheck source=bench_support.sh
. "$here/bench/bench_support.sh"
need_whole_numbers "$threads" $counts
build=${1:-$here/build/release}
[ "$peer" = 0 ] || need_peer
need_files "$mgf" "$fasta"

# shellcheck source=../scripts/installation.sh
. "$here/scripts/installation.sh"
work=$(mktemp -d /tmp/tolvex_noenzyme_XXXXXX)
trap 'stop_dbprep; rm -rf "$work"' EXIT

# The first N spectra of the demo file.
first_spectra() {
  awk -v n="$1" '/^BEGIN IONS/ { k++ } k <= n { print } /^END IONS/ && k == n { exit }' "$mgf"
}

our_search() {
  local file=$1
  (cd "$work/ours/cgi" && ./nph-tolvex1 1 -commandline FORMVER 1.01 SEARCH MIS COM noenzyme USERNAME bench DB yeast \
    CLE None PFA 0 MODS "Carbamidomethyl (C)" IT_MODS "Oxidation (M)" IT_MODS "Phospho (ST)" \
    IT_MODS "Deamidated (NQ)" TOL 3 TOLU Da ITOL 0.5 ITOLU Da CHARGE 2+ MASS Monoisotopic \
    FORMAT "Tolvex generic" INSTRUMENT ESI-TRAP REPORT AUTO FILE "$file" | sed -n 1p | grep -qx SUCCESS) ||
    touch "$work/failed"
}

comet_params() {
  (cd "$work" && comet-ms -p >/dev/null 2>&1 || true)
  sed -e "s|^database_name = .*|database_name = $fasta|" \
      -e 's|^decoy_search = .*|decoy_search = 0|' \
      -e 's|^peptide_mass_tolerance = .*|peptide_mass_tolerance = 3.0|' \
      -e 's|^peptide_mass_units = .*|peptide_mass_units = 0|' \
      -e 's|^precursor_tolerance_type = .*|precursor_tolerance_type = 0|' \
      -e 's|^isotope_error = .*|isotope_error = 0|' \
      -e 's|^search_enzyme_number = .*|search_enzyme_number = 0|' \
      -e 's|^variable_mod01 = .*|variable_mod01 = 15.9949 M 0 3 -1 0 0 0.0|' \
      -e 's|^variable_mod02 = .*|variable_mod02 = 79.966331 ST 0 3 -1 0 0 97.976896|' \
      -e 's|^variable_mod03 = .*|variable_mod03 = 0.984016 NQ 0 3 -1 0 0 0.0|' \
      -e 's|^max_variable_mods_in_peptide = .*|max_variable_mods_in_peptide = 5|' \
      -e 's|^fragment_bin_tol = .*|fragment_bin_tol = 1.0005|' \
      -e 's|^fragment_bin_offset = .*|fragment_bin_offset = 0.4|' \
      -e "s|^num_threads = .*|num_threads = $threads|" \
      -e 's|^output_txtfile = .*|output_txtfile = 1|' \
      -e 's|^output_pepxmlfile = .*|output_pepxmlfile = 0|' \
      -e 's|^num_output_lines = .*|num_output_lines = 1|' \
      "$work/comet.params.new" > "$work/comet.params"
}

peer_search() {
  (cd "$work" && comet-ms -P"$work/comet.params" "$1") || touch "$work/failed"
}

# Stops with the program's name when the run just timed failed.
check() {
  [ ! -e "$work/failed" ] || { echo "$0: the $1 search of $2 spectra failed" >&2; exit 1; }
}

lay_out_installation "$work/ours" "$build" "$fasta" 0 "$threads" >/dev/null
start_dbprep "$work/ours"
[ "$peer" = 1 ] && comet_params

total=$(grep -c '^BEGIN IONS' "$mgf")
echo "== no enzyme, C fixed, M ST NQ variable, yeast-proteome.fasta, $threads threads"
printf '%8s  %-12s %10s %10s   %s\n' spectra program "wall s" "cpu s" "load average before -> after"
for n in $counts; do
  [ "$n" -gt "$total" ] && n=$total
  file="$work/first$n.mgf"
  first_spectra "$n" > "$file"
  before=$(load)
  read -r wall cpu < <(timed our_search "$file")
  check nph-tolvex1 "$n"
  printf '%8s  %-12s %10.1f %10.1f   %s -> %s\n' "$n" nph-tolvex1 "$wall" "$cpu" "$before" "$(load)"
  if [ "$peer" = 1 ]; then
    before=$(load)
    read -r wall cpu < <(timed peer_search "$file")
    check comet-ms "$n"
    printf '%8s  %-12s %10.1f %10.1f   %s -> %s\n' "$n" comet-ms "$wall" "$cpu" "$before" "$(load)"
  fi
done
