#!/usr/bin/env bash
# A sweep of sound inputs through one build: every search of the reference
# table (tests/nph_tolvex/reference/searches.tsv: every peak-list format the
# search reads, MS/MS, decoys, error-tolerant in one and two passes, the
# fingerprint, sequence queries, the nucleic-acid database, the taxonomy
# choice), and beside them the semi-specific search, the search without an
# enzyme, DTA and PKL with their peaks in rising m/z, by falling intensity
# and shuffled (a fixed seed), and the demonstration spectra given as FILE
# through a pipe (/dev/stdin fed by cat); each at 1 search thread and at
# THREADS; then decoys, error-tolerant, fingerprint and nucleic-acid searches
# on a loopback cluster of a master and three nodes (scripts/loopback_cluster.sh).
#
#   bench/sound_sweep.sh [--threads N] [--source TREE] BUILD_DIR OUT_DIR
#
# BUILD_DIR holds nph-tolvex1, tolvex-dbprep, tolvex-results and
# vx-tolvexnode (a Release build serves best). TREE (default this one) is
# the source tree whose scripts/installation.sh, scripts/loopback_cluster.sh
# and config/ lay out the installations, so that an earlier commit's build
# runs with its own settings; the table, the demonstration's fields and the
# peak lists always come from this tree, so that two builds get the same
# sweep. THREADS defaults to 4.
#
# For each search NAME.tK (K threads) or NAME.cluster, OUT_DIR/NAME.outcome
# holds "SUCCESS", or "failed" and what the program answered (the work
# folder's path written as WORK); a search that succeeded leaves its results
# file in OUT_DIR/NAME.dat without the lines that name the run. Each search
# is ended after 15 minutes. Exit code 0 once every search ran, whatever its
# outcome; 1 when an installation cannot be laid out or prepared.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
threads=4
source_tree=$here
usage="usage: $0 [--threads N] [--source TREE] BUILD_DIR OUT_DIR"
while [ $# -gt 0 ]; do
  case $1 in
    --threads) threads=${2:?--threads needs a number}; shift 2 ;;
    --source) source_tree=$(realpath "${2:?--source needs a folder}"); shift 2 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }
# shellcheck source=bench_support.sh
. "$here/bench/bench_support.sh"
need_whole_numbers "$threads"
build=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")
fasta="$shared/yeast/small-yeast.fasta"
need_files "$mgf" "$fasta"
reference="$here/tests/nph_tolvex/reference"
tools="$here/tests/nph_tolvex/end_to_end"

# shellcheck source=../scripts/installation.sh
. "$source_tree/scripts/installation.sh"
# shellcheck source=../scripts/loopback_cluster.sh
. "$source_tree/scripts/loopback_cluster.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_sound_sweep_XXXXXX")
trap 'stop_dbprep; stop_loopback_cluster; rm -rf "$work"' EXIT
trap 'exit 143' TERM INT HUP

# The searches beside the table's, in its columns: name, database, input,
# fields.
extra_rows() {
  local order
  printf '%s\t%s\t%s\t%s\n' semi_specific yeast demo.mgf CLE=semiTrypsin no_enzyme yeast demo.mgf CLE=None \
    pipe yeast pipe -
  for order in rising intensity shuffled; do
    printf '%s\t%s\t%s\t%s\n' "dta_$order" yeast "demo.dta.$order" "FORMAT=Sequest (.DTA)" \
      "pkl_$order" yeast "demo.pkl.$order" "FORMAT=Micromass (.PKL)"
  done
}

# Every search of one computer: the table's rows, then the extra ones.
rows() {
  awk -F '\t' -v OFS='\t' '!/^#/ && NF { print $1, $3, $4, $6 }' "$reference/searches.tsv"
  extra_rows
}

convert() { python3 "$tools/peak_list_formats.py" "$@"; }

# A DTA or PKL file (spectra apart by blank lines, each a precursor line
# followed by its peaks) with each spectrum's peaks put in ORDER: rising
# (m/z), intensity (the most intense first) or shuffled (seed 7).
reorder_peaks() {
  python3 -c '
import random, sys
order = sys.argv[1]
shuffle = random.Random(7).shuffle
blocks = [block.split("\n") for block in sys.stdin.read().strip("\n").split("\n\n")]
for n, (head, *peaks) in enumerate(blocks):
    if order == "rising":
        peaks.sort(key=lambda line: float(line.split()[0]))
    elif order == "intensity":
        peaks.sort(key=lambda line: -float(line.split()[1]))
    else:
        shuffle(peaks)
    sys.stdout.write(("\n" if n else "") + "\n".join([head] + peaks) + "\n")
' "$1"
}

# The path of the peak list or masses a row names, made in the work folder
# once (as the reference test makes it).
input_of() {
  local name=$1 kind=${1##*.} base=${1%.*} made="$work/inputs/$1"
  case $name in
    demo.mgf) echo "$mgf"; return ;;
    pipe) echo /dev/stdin; return ;;
  esac
  if [ ! -f "$made" ]; then
    mkdir -p "$work/inputs"
    case $name in
      fingerprint.txt)
        python3 "$tools/tryptic_masses.py" "$fasta" --proteins YCR012W --masses 800-3000 --count 15 > "$made" ;;
      demo.dta.* | demo.pkl.*) reorder_peaks "$kind" < "$(input_of "$base")" > "$made" ;;
      fingerprint.*) convert "$kind" "$(input_of fingerprint.txt)" > "$made" ;;
      demo.*) convert "$kind" "$mgf" > "$made" ;;
      scan*.*) convert "$kind" "$mgf" "${base#scan}" > "$made" ;;
      *) made="$reference/$name" ;;
    esac
  fi
  echo "$made"
}

# The fields of the table's row NAME.
row_fields() {
  awk -F '\t' -v name="$1" '!/^#/ && $1 == name { print $6 }' "$reference/searches.tsv"
}

# The demonstration's fields with the changes given ("NAME=VALUE;..."; an
# empty VALUE drops the field; a first "@NAME" takes the fields of the
# table's search NAME first), as NAME VALUE words.
fields_of() {
  local changes=$1 pair name value i
  if [ "${changes:0:1}" = @ ]; then
    local first=${changes%%;*}
    changes="$(row_fields "${first#@}")${changes#"$first"}"
  fi
  local -a names=() values=()
  while IFS=$'\t' read -r name value; do
    names+=("$name")
    values+=("$value")
  done < <(grep -v '^#' "$here/scripts/demo_search.fields" | grep $'\t')
  while IFS= read -r pair; do
    [ -n "$pair" ] && [ "$pair" != - ] || continue
    for ((i = 0; i < ${#names[@]}; i++)); do [ "${names[i]}" = "${pair%%=*}" ] && break; done
    names[i]=${pair%%=*}
    values[i]=${pair#*=}
  done < <(tr ';' '\n' <<< "$changes")
  for i in "${!names[@]}"; do
    [ -z "${values[i]}" ] || printf '%s\n%s\n' "${names[i]}" "${values[i]}"
  done
}

# Runs a search in installation DEST and writes its outcome as OUT_DIR/NAME.*.
run_search() {
  local name=$1 dest=$2 database=$3 input=$4 changes=$5 status=0 output="$work/$1.out" file results
  local -a fields
  mapfile -t fields < <(fields_of "$changes;DB=$database")
  file=$(input_of "$input")
  if [ "$input" = pipe ]; then
    # A pipe, which cannot be read twice nor its length known ahead.
    # shellcheck disable=SC2002
    cat "$mgf" | (cd "$dest/cgi" && timeout -k 10 900 ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$file") \
      > "$output" 2> "$output.err" || status=$?
  else
    (cd "$dest/cgi" && timeout -k 10 900 ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$file" < /dev/null) \
      > "$output" 2> "$output.err" || status=$?
  fi
  if [ "$status" != 0 ] || [ "$(sed -n 1p "$output")" != SUCCESS ]; then
    { echo "failed (exit code $status)"; cat "$output" "$output.err"; } |
      sed -e "s|$(realpath "$work")|WORK|g" -e "s|$work|WORK|g" > "$out/$name.outcome"
    echo "$name: failed"
    return 0
  fi
  echo SUCCESS > "$out/$name.outcome"
  results=$(cd "$dest/cgi" && realpath "$(sed -n 2p "$output")")
  results_without_run "$results" | sed -e "s|$(realpath "$work")|WORK|g" -e "s|$work|WORK|g" > "$out/$name.dat"
  echo "$name: SUCCESS"
}

# Adds database NAME of the FASTA file (AA or NA) to installation DEST, with
# taxonomy rule RULE when given.
add_database() {
  local dest=$1 name=$2 file=$3 kind=$4 rule=${5:-}
  mkdir -p "$dest/sequence/$name"
  cp "$file" "$dest/sequence/$name/"
  awk -v line="$name	../sequence/$name/$(basename "$file")	$kind	1234	1	1	1	$threads_of_database	0	0	2	3	0${rule:+	$rule}" \
    '{ print } /^Databases$/ { print line }' "$dest/config/tolvex.dat" > "$work/tolvex.dat"
  cat "$work/tolvex.dat" > "$dest/config/tolvex.dat"
}

# The table's databases beside "yeast": genes, the 56 proteins written as
# genes (the third and the tenth on the reverse strand); species, the 56
# proteins with a species in each title, every other one another yeast's,
# read by taxonomy rule 1.
add_databases() {
  local dest=$1
  [ -f "$work/genes.fasta" ] || python3 "$tools/back_translate.py" "$fasta" "$work/genes.fasta" --reverse 3,10
  add_database "$dest" genes "$work/genes.fasta" NA
  awk '/^>/ { n++; $0 = $0 (n % 2 ? " [Saccharomyces cerevisiae]" : " [Candida albicans]") } { print }' \
    "$fasta" > "$work/species.fasta"
  add_database "$dest" species "$work/species.fasta" AA 1
  {
    printf '\nTaxonomy_1\nEnabled\t1\nDefaultRule\tNCBI, CHOP: "%s"\n' '\[\(.*\)\]'
    printf 'SpeciesFiles\tNCBI:names.dmp\nNodesFiles\tNCBI:nodes.dmp\nend\n'
  } >> "$dest/config/tolvex.dat"
  printf '%s\t|\t%s\t|\t\t|\tscientific name\t|\n' 4932 'Saccharomyces cerevisiae' 5476 'Candida albicans' \
    > "$dest/taxonomy/names.dmp"
  printf '%s\t|\t%s\t|\n' 1 1 2759 1 4751 2759 4932 4751 5476 4751 > "$dest/taxonomy/nodes.dmp"
  printf 'Title:Saccharomyces cerevisiae\nInclude: 4932\n*\n' > "$dest/config/taxonomy"
}

# Every search on one computer whose databases search with K threads.
threads_of_database=1
sweep_one_computer() {
  local k=$1 dest="$work/t$1" name database input changes
  threads_of_database=$k
  lay_out_installation "$dest" "$build" "$fasta" 0 "$k" > /dev/null || exit 1
  add_databases "$dest"
  start_dbprep "$dest" || exit 1
  while IFS=$'\t' read -r name database input changes; do
    run_search "$name.t$k" "$dest" "$database" "$input" "$changes"
  done < <(rows)
  stop_dbprep
}

for k in $(printf '%s\n' 1 "$threads" | sort -nu); do sweep_one_computer "$k"; done

# The cluster's installations hold the nucleic-acid database beside yeast.
configure_loopback_installation() {
  threads_of_database=1
  [ -f "$work/genes.fasta" ] || python3 "$tools/back_translate.py" "$fasta" "$work/genes.fasta" --reverse 3,10
  add_database "$1" genes "$work/genes.fasta" NA
}
lay_out_loopback_cluster "$work/cluster" "$build" "$fasta" 300 || exit 1
for name in decoy error_tolerant fingerprint nucleic_decoy; do
  row=$(awk -F '\t' -v OFS='\t' -v name="$name" '!/^#/ && $1 == name { print $3, $4, $6 }' "$reference/searches.tsv")
  [ -n "$row" ] || { echo "$name: no such search in the reference table"; continue; }
  IFS=$'\t' read -r database input changes <<< "$row"
  run_search "$name.cluster" "$work/cluster/master" "$database" "$input" "$changes"
done
