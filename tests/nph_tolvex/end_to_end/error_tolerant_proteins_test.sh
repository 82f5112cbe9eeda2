#!/usr/bin/env bash
# The proteins of an error-tolerant search after its results file. The
# demonstration search made error tolerant (a second stage over the proteins
# the first stage found, with unsuspected modifications) against the 56
# yeast proteins:
#  1. with "EtOutputProteins 1" among the configuration's options, one line
#     follows the closing boundary for every distinct accession of the
#     et_peptides section's matches, between double quotes, in ascending
#     order, and nothing else; the file stays sound for tolvex-results;
#  2. without the line the file ends with the closing boundary (a value other
#     than 1 reads as no line, as the options' own test shows).
#
#   error_tolerant_proteins_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation etproteins "$shared/yeast/small-yeast.fasta"

config="$root/config/tolvex.dat"
cp "$config" "$work/tolvex.dat"
# The error-tolerant demonstration search with the configuration's options
# plus the option line given (none when empty); prints the results file.
et_search() {
  if [ -n "$1" ]; then
    sed "s/^MaxConcurrentSearches\t.*/&\n$1/" "$work/tolvex.dat" > "$config"
    grep -qP "^$1\$" "$config" || fail "no line '$1' in the configuration"
  else
    cp "$work/tolvex.dat" "$config"
  fi
  demo_search ERRORTOLERANT 1
}

# What follows the closing boundary of the results file $1.
epilogue() { sed '1,/^--gc0p4Jq0M2Yt08jU534c0p--$/d' "$1"; }

# 1. The accessions follow the file.
results=$(et_search 'EtOutputProteins\t1')
"$build/tools/tolvex-results" "$results" > /dev/null || fail "tolvex-results found problems in $results"
python3 - "$results" > "$work/expected" <<'EOF' || fail "no error-tolerant matches in $results"
import re, sys
text = open(sys.argv[1]).read()
section = re.search(r'name="et_peptides"\n\n(.*?)\n--gc0p4Jq0M2Yt08jU534c0p', text, re.S)
accessions = set()
for line in section.group(1).split("\n") if section else []:
    if re.match(r"q\d+_p\d+=[^-]", line):
        proteins = line.split(";", 1)[1]
        for quoted in re.findall(r'"((?:[^"]|"")*)":-?\d+:\d+:\d+:\d+', proteins):
            accessions.add(quoted.replace('""', '"'))
for accession in sorted(accessions):
    print('"%s"' % accession)
sys.exit(not accessions)
EOF
epilogue "$results" > "$work/epilogue"
diff "$work/expected" "$work/epilogue" > "$work/diff" ||
  fail "the lines after the closing boundary are not the error-tolerant accessions: $(head -20 "$work/diff")"

# 2. Nothing follows the file without the option.
results=$(et_search '')
grep -q 'name="et_peptides"' "$results" || fail "no et_peptides section without the option"
[ -z "$(epilogue "$results")" ] || fail "lines follow the closing boundary without the option: $(epilogue "$results" | head -3)"
echo "PASSED"
