#!/usr/bin/env bash
# The main job: one MS/MS search of real yeast spectra against a real yeast
# database, from a fresh clone.
#
#   scripts/demo.sh              the 56-protein database small-yeast.fasta
#   scripts/demo.sh --proteome   the reviewed yeast proteome (6049 proteins)
#
# The spectra (demo.mgf) and the 56 proteins are shipped in data/demo/. The
# proteome is not: it is read from yeast/yeast-proteome.fasta under
# TOLVEX_SHARED_DATA (default: the folder ../shared/data beside the clone),
# and without it the script says where to fetch it.
#
# Installs what building and running the programs need (scripts/setup.sh
# --run), builds in Release, lays out a working installation under
# build/demo/ (cgi/, config/, data/, html/, logs/, sequence/, sessions/,
# taxonomy/, tmp/; laid out again, it keeps every file it did not lay out, as
# scripts/installation.sh says), starts tolvex-dbprep to prepare the
# database, searches data/demo/demo.mgf (trypsin, one missed cleavage,
# Carbamidomethyl (C) fixed, Oxidation (M) variable, peptide tolerance 3 Da,
# fragment tolerance 0.5 Da, instrument ESI-TRAP: scripts/demo_search.fields),
# stops tolvex-dbprep again and shows what the search found: the best
# matches, best first, read back from the results file by the installation's
# tolvex-results.
#
# A tolvex-dbprep started in build/demo/ for searches of one's own (docs/running-searches.md,
# "Run your own search") would go on serving files laid out anew under it:
# while one runs there, the script names its process id and stops before it
# changes anything.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
demo_data="$here/data/demo"
mgf="$demo_data/demo.mgf"
case "${1:-}" in
  "") fasta="$demo_data/small-yeast.fasta" ;;
  --proteome)
    shared=${TOLVEX_SHARED_DATA:-$here/../shared/data}
    fasta="$shared/yeast/yeast-proteome.fasta"
    if [ ! -f "$fasta" ]; then
      {
        echo "$0: $fasta is missing. It is the reviewed Saccharomyces cerevisiae proteome of"
        echo "UniProtKB/Swiss-Prot (CC BY 4.0), as FASTA from"
        echo "  https://rest.uniprot.org/uniprotkb/stream?format=fasta&query=organism_id:559292%20AND%20reviewed:true"
        echo "Save it as yeast/yeast-proteome.fasta in a folder of your own, set TOLVEX_SHARED_DATA to that folder"
        echo "and run $0 --proteome again (docs/running-searches.md, \"The demonstration\")."
      } >&2
      exit 1
    fi
    ;;
  *) echo "usage: $0 [--proteome]" >&2; exit 2 ;;
esac
for file in "$fasta" "$mgf"; do
  [ -f "$file" ] || { echo "$0: $file is missing: the clone is incomplete" >&2; exit 1; }
done

"$here/scripts/setup.sh" --run
build="$here/build/release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVEX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target nph-tolvex1 tolvex-dbprep tolvex-results

# shellcheck source=installation.sh
. "$here/scripts/installation.sh"
# Every refusal names this command, with the options it was run with, as
# the way to lay out again.
lay_out_again="run $0${1:+ $1} again"
dest="$here/build/demo"
if [ -f "$dest/config/tolvex.dat" ] && [ -d "$dest/cgi" ] &&
  running=$(cd "$dest/cgi" && "$build/tools/tolvex-dbprep" -c ../config/tolvex.dat --running 2>/dev/null); then
  echo "$0: tolvex-dbprep (process $running) is running on $dest; laying the installation out anew would pull" \
    "its files from under it. Stop it (kill $running) and $lay_out_again." >&2
  exit 1
fi
lay_out_installation "$dest" "$build" "$fasta" 0 "$(nproc)"
# The results files of the demonstrations, one a line; searches of one's
# own in the installation are not among them.
demonstrations="$dest/logs/demonstrations.txt"
earlier=0
if [ -f "$demonstrations" ]; then
  while read -r file; do [ ! -f "$file" ] || earlier=$((earlier + 1)); done < "$demonstrations"
fi
case "$earlier" in
  0) ;;
  1) echo "The results file of an earlier demonstration stays in $dest/data/." ;;
  *) echo "The $earlier results files of earlier demonstrations stay in $dest/data/." ;;
esac
trap stop_dbprep EXIT
echo "Preparing the database $(basename "$fasta") (tolvex-dbprep, which searches need running) ..."
start_dbprep "$dest"

echo "Searching demo.mgf ..."
mapfile -t fields < <(demo_field_pairs)
status=0
answer=$(cd "$dest/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$mgf") || status=$?
# The search's answers of every demonstration, one after the other.
printf '%s\n' "$answer" >> "$dest/logs/search.out"
stop_dbprep
echo "tolvex-dbprep is stopped again; start it before searches of your own (docs/running-searches.md, \"Run your own search\")."
if [ "$status" -ne 0 ] || [ "$(sed -n '1p' <<< "$answer")" != SUCCESS ]; then
  echo "The search failed (exit code $status):" >&2
  printf '%s\n' "$answer" >&2
  exit 1
fi
results=$(cd "$dest/cgi" && realpath "$(sed -n '2p' <<< "$answer")")
echo "$results" >> "$demonstrations"
echo "Results file: $results"
echo
"$dest/bin/tolvex-results" --top 20 "$results"
echo
echo "Every match: $dest/bin/tolvex-results $results"
echo "Every query in title order: $dest/bin/tolvex-results --by-title $results"
