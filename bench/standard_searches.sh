#!/usr/bin/env bash
# The twelve standard searches whose results files a change to the engine
# must leave as they are: the demonstration search and its variants on the
# small database (decoys, error-tolerant pass, Phospho (ST), semiTrypsin,
# average masses, the Q-TOF instrument, sequence tags), the demonstration
# search on the proteome with and without decoys, and two fingerprints of
# enolase 1 masses on the proteome. Each results file is written to OUT_DIR
# with the lines that name the run (dates, times, job numbers, paths)
# removed, so that two builds' folders compare with diff -r.
#
#   bench/standard_searches.sh BUILD_DIR OUT_DIR [THREADS]
#
# BUILD_DIR holds nph-tolvex1, tolvex-dbprep and tolvex-results (a Release build serves
# best); THREADS (default 1) is the database's number of search threads.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR [THREADS]" >&2; exit 2; }
build=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")
threads=${3:-1}
# shellcheck source=bench_support.sh
. "$here/bench/bench_support.sh"
need_files "$mgf"

. "$here/scripts/installation.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/standard_searches_XXXXXX")
trap 'stop_dbprep; rm -rf "$work"' EXIT

mapfile -t demo < <(demo_field_pairs)

# The [M+H]+ masses of eighteen tryptic peptides of ENO1_YEAST and three
# masses no peptide explains (as the fingerprint test searches them).
masses="726.3417 1416.7216 1840.9221 723.4512 1286.7103 659.3723 1578.8009 1412.8220 560.3038 733.4243
783.4359 807.4359 1159.6106 655.3158 1316.6191 800.3825 674.3104 1872.9676 1111.1111 1777.2222 2345.4444"
intensity=100
for m in $masses; do intensity=$((intensity * 7 % 9973 + 50)); echo "$m $intensity"; done > "$work/pmf.txt"
pmf=(FORMVER 1.01 SEARCH PMF COM fingerprint DB yeast CLE Trypsin PFA 1 TOL 0.1 TOLU Da MASS Monoisotopic
  CHARGE 1+ FORMAT "Tolvex generic")

# search NAME FILE [NAME VALUE ...]: each field given replaces the one of
# that name in fields, or is added.
search() {
  local name=$1 file=$2 output results i
  shift 2
  local request=("${fields[@]}")
  while [ $# -ge 2 ]; do
    for ((i = 0; i < ${#request[@]}; i += 2)); do
      [ "${request[i]}" = "$1" ] && break
    done
    request[i]=$1
    request[i + 1]=$2
    shift 2
  done
  output="$work/$name.out"
  (cd "$dest/cgi" && ./nph-tolvex1 1 -commandline "${request[@]}" FILE "$file") > "$output" 2> "$work/$name.err" || true
  if [ "$(sed -n 1p "$output")" != SUCCESS ]; then
    echo "$name: the search failed: $(cat "$output" "$work/$name.err")" >&2
    return 1
  fi
  results=$(cd "$dest/cgi" && realpath "$(sed -n 2p "$output")")
  results_without_run "$results" > "$out/$name.dat"
  echo "$name: $(grep -c '^q[0-9]*_p1=' "$out/$name.dat") queries with a match"
}

for db in small-yeast yeast-proteome; do
  dest=$work/$db
  lay_out_installation "$dest" "$build" "$shared/yeast/$db.fasta" 0 "$threads" >/dev/null
  start_dbprep "$dest"
  fields=("${demo[@]}")
  if [ "$db" = small-yeast ]; then
    search demo "$mgf"
    search decoy "$mgf" DECOY 1
    search errortolerant "$mgf" ERRORTOLERANT 1
    search phospho "$mgf" IT_MODS "Oxidation (M),Phospho (ST)"
    search semitrypsin "$mgf" CLE semiTrypsin
    search average "$mgf" MASS Average
    search qtof "$mgf" INSTRUMENT ESI-QTOF
    search tags "$here/tests/nph_tolvex/end_to_end/tag_queries.txt" SEARCH SQ
  else
    search proteome "$mgf"
    search proteome_decoy "$mgf" DECOY 1
    fields=("${pmf[@]}")
    search pmf_auto "$work/pmf.txt" REPORT AUTO
    search pmf_report5 "$work/pmf.txt" REPORT 5 TOL 0.5
  fi
  stop_dbprep
done
