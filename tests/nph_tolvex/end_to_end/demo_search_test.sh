#!/usr/bin/env bash
# The demonstration search run as processes, end to end: an installation
# with the 56-protein yeast database prepared by tolvex-dbprep, then
#  1. the search as NAME VALUE arguments with the peak list named by FILE;
#  2. the same search as a multipart/form-data request on standard input;
#  3. arguments that are the words of the request's query string: they give
#     the mode only, never a results file, status file or job number.
# Each results file is read back by tolvex-results (every section of the
# index at its boundary line, the closing boundary present), and spectra
# whose peptides a peer search engine identifies with e-values below 1e-6
# must have those peptides as their best match.
#
#   demo_search_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
fail() { echo "FAILED: $*" >&2; exit 1; }
mgf="$shared/yeast/demo.mgf"
fasta="$shared/yeast/small-yeast.fasta"
[ -f "$mgf" ] && [ -f "$fasta" ] || { echo "SKIPPED: the shared test data is absent ($shared/yeast)"; exit 77; }

# shellcheck source=../../../scripts/installation.sh
. "$source_dir/scripts/installation.sh"
work=$(mktemp -d /tmp/tolvex_e2e_XXXXXX)
root="$work/install"
trap 'stop_dbprep; rm -rf "$work"' EXIT
lay_out_installation "$root" "$build" "$fasta" 0 2
start_dbprep "$root"
export ASAN_OPTIONS=detect_leaks=0
mapfile -t fields < <(demo_field_pairs)

# The results file named by a command-line run's output.
results_of() {
  local output=$1
  [ "$(sed -n 1p "$output")" = SUCCESS ] || fail "the search did not succeed: $(cat "$output")"
  local results
  results=$(cd "$root/cgi" && realpath "$(sed -n 2p "$output")")
  [ -f "$results" ] || fail "no results file $results"
  echo "$results"
}

# The results file named by a command-line run's output, checked and listed.
check_results() {
  local output=$1 listing=$2 results
  results=$(results_of "$output")
  "$build/tools/tolvex-results" "$results" 100000 > "$listing" || fail "tolvex-results found problems in $results"
}

# 1. NAME VALUE arguments.
(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$mgf") > "$work/out1" ||
  fail "exit code $? from the argument request: $(cat "$work/out1")"
check_results "$work/out1" "$work/list1"
results1=$(results_of "$work/out1")
# Every protein of the proteins section has the description that the
# database's description rule (RULE_3: the title after its first blank)
# takes from its title, cut to 100 characters, inner quotes doubled.
description=$(grep '^>YGL135W ' "$fasta" | sed -e 's/^>[^ ]* //' | cut -c1-100 | sed -e 's/"/""/g')
protein=$(grep '^"YGL135W"=' "$results1") || fail "YGL135W is not in the proteins section"
[ "${protein#*,}" = "\"$description\"" ] || fail "YGL135W is not listed with its description: $protein"
if grep -q '^"[^"]*"=[0-9.]*,""$' "$results1"; then
  fail "proteins without a description: $(grep -m3 '^"[^"]*"=[0-9.]*,""$' "$results1")"
fi
while IFS=$'\t' read -r scan _ peptide _; do
  case "$scan" in '#'*) continue ;; esac
  # Titles are "demo.<scan>.<scan>", written URL-encoded.
  best=$(awk -v title="demo%2e$scan%2e$scan" '$NF == title { print $5; exit }' "$work/list1")
  [ "$best" = "$peptide" ] || fail "scan $scan: best match '$best', expected $peptide"
done < <(grep -E '^(11|50|75)\b' "$source_dir/tests/nph_tolvex/engine/data/demo_identifications.tsv")

# 2. A multipart request on standard input.
python3 - "$source_dir/scripts/demo_search.fields" "$mgf" > "$work/request" <<'EOF'
import sys
boundary = "----TolvexTestBoundary7MA4YWxkTrZu0gW"
out = sys.stdout.buffer
for line in open(sys.argv[1]):
    if line.startswith("#") or "\t" not in line:
        continue
    name, value = line.rstrip("\n").split("\t", 1)
    out.write(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n'.encode())
out.write(f'--{boundary}\r\nContent-Disposition: form-data; name="FILE"; filename="demo.mgf"\r\n'
          f'Content-Type: application/octet-stream\r\n\r\n'.encode())
out.write(open(sys.argv[2], "rb").read())
out.write(f'\r\n--{boundary}--\r\n'.encode())
EOF
(cd "$root/cgi" && CONTENT_TYPE="multipart/form-data; boundary=----TolvexTestBoundary7MA4YWxkTrZu0gW" \
  CONTENT_LENGTH=$(stat -c %s "$work/request") REQUEST_METHOD=POST ./nph-tolvex1 1 -commandline < "$work/request") \
  > "$work/out2" || fail "exit code $? from the multipart request: $(cat "$work/out2")"
check_results "$work/out2" "$work/list2"
cmp -s <(awk '{ print $1, $5 }' "$work/list1") <(awk '{ print $1, $5 }' "$work/list2") ||
  fail "the argument and the multipart request found different best matches"

# 3. Words of the query string choose nothing but the mode.
set +e
(cd "$root/cgi" && QUERY_STRING="1+-f+$work/chosen.dat+-commandline+--jobNumber+77" GATEWAY_INTERFACE=CGI/1.1 \
  REQUEST_METHOD=POST CONTENT_LENGTH=0 ./nph-tolvex1 1 -f "$work/chosen.dat" -commandline --jobNumber 77 < /dev/null) \
  > "$work/out3" 2>&1
set -e
[ ! -e "$work/chosen.dat" ] || fail "a results file named by the query string was written"
grep -q '^SUCCESS' "$work/out3" && fail "the query string made a command-line run"
grep -q 'Content-type: text/html' "$work/out3" || fail "the web run printed no page head: $(head -c 500 "$work/out3")"
echo "PASSED"
