#!/usr/bin/env bash
# A terminal variable modification stays marked on the matches it is placed
# on. The demo spectra searched with Acetyl (Protein N-term) as the only
# variable modification: every match's calculated mass is its residues'
# masses, water, the fixed carbamidomethyl of its C, and 42.010565 exactly
# when its N-terminus is marked; at least one protein N-terminal peptide of
# the sample (SDSQQSIK of YLR249W) carries the mark.
#
#   terminal_marks_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation terminal "$shared/yeast/small-yeast.fasta"

arguments=()
while IFS=$'\t' read -r name value; do
  case "$name" in
    '#'* | '' | IT_MODS) continue ;;
  esac
  arguments+=("$name" "$value")
done < "$source_dir/scripts/demo_search.fields"
arguments+=(IT_MODS "Acetyl (Protein N-term)" FILE "$mgf")

(cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${arguments[@]}") > "$work/out" ||
  fail "exit code $? from the search: $(cat "$work/out")"
[ "$(sed -n 1p "$work/out")" = SUCCESS ] || fail "the search did not succeed: $(cat "$work/out")"
results=$(cd "$root/cgi" && realpath "$(sed -n 2p "$work/out")")
grep -qx 'MODS=Carbamidomethyl (C)' "$results" || fail "the search's fixed modifications: $(grep '^MODS=' "$results")"
grep -qx 'delta1=42.010565,Acetyl (Protein N-term)' "$results" || fail "the variable modification is not number 1"

awk -F, '
  BEGIN {
    split("G 57.021464 A 71.037114 S 87.032028 P 97.052764 V 99.068414 T 101.047679 C 160.030649 " \
          "L 113.084064 I 113.084064 N 114.042927 D 115.026943 Q 128.058578 K 128.094963 E 129.042593 " \
          "M 131.040485 H 137.058912 F 147.068414 R 156.101111 Y 163.06332 W 186.079313", t, " ")
    for (i = 1; i < 40; i += 2) mass[t[i]] = t[i + 1]
  }
  /^q[0-9]+_p[0-9]+=[0-9]/ {
    expected = 18.010565 + (substr($7, 1, 1) == "1" ? 42.010565 : 0)
    for (i = 1; i <= length($5); i++) expected += mass[substr($5, i, 1)]
    if ((expected - $2) ^ 2 > 1e-4) { print "mass does not fit the marks: " $0; bad++ }
    if ($5 == "SDSQQSIK" && substr($7, 1, 1) == "1") marked++
    checked++
  }
  END {
    if (checked == 0) { print "no matches"; exit 1 }
    if (!marked) { print "SDSQQSIK is never marked with the N-terminal acetyl"; exit 1 }
    exit bad > 0
  }' "$results" > "$work/report" || fail "$(head -5 "$work/report")"
echo "PASSED"
