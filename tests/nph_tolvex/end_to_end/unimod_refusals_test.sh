#!/usr/bin/env bash
# An installation's unimod.xml that must not be taken, searched end to end:
# each is refused with message 483 before anything is searched, as a value
# that does not read as a number ("abc") always was.
# - An element mass that is not finite (NaN, INF) or absurdly large (1e300,
#   a negative 1e7): valid xs:double values that no sum of masses survives.
# - Numbers that chemistry does not allow: an element count of 2e9 (which a
#   quantitation's isotopes multiply into residue masses), an element mass
#   below a normal double (1e-320, once read as 0) or of 100000 Da (once an
#   internal error), a delta of 200000 Da, an amino acid of 500000 Da.
# - A document type declaration after a 70,000-character comment, its
#   internal entity used in the document.
# The unchanged file is searched first and last.
#
#   unimod_refusals_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation unimod_refusals "$shared/yeast/small-yeast.fasta"
unimod="$root/config/unimod.xml"
cp "$unimod" "$work/unimod.xml"
hydrogen='<umod:elem title="H" full_name="Hydrogen" avge_mass="1.00794" mono_mass="1.007825035"/>'
grep -qF "$hydrogen" "$unimod" || fail "no hydrogen element in $unimod"

# Installs the original unimod.xml changed by the python expression given
# (on the text t).
unimod_with() {
  python3 - "$work/unimod.xml" "$unimod" "$1" <<'EOF2'
import sys
t = open(sys.argv[1]).read()
open(sys.argv[2], "w").write(eval(sys.argv[3]))
EOF2
}

demo_search > /dev/null
cases=(
  "abc|t.replace('mono_mass=\"1.007825035\"', 'mono_mass=\"abc\"', 1)"
  "NaN|t.replace('mono_mass=\"1.007825035\"', 'mono_mass=\"NaN\"', 1)"
  "INF|t.replace('avge_mass=\"1.00794\"', 'avge_mass=\"INF\"', 1)"
  "1e300|t.replace('mono_mass=\"1.007825035\"', 'mono_mass=\"1e300\"', 1)"
  "-1e7|t.replace('mono_mass=\"1.007825035\"', 'mono_mass=\"-1e7\"', 1)"
  "count 2e9|t.replace('<umod:element symbol=\"H\" number=\"5\"/>', '<umod:element symbol=\"H\" number=\"2000000000\"/>', 1)"
  "1e-320|t.replace('mono_mass=\"1.007825035\"', 'mono_mass=\"1e-320\"', 1)"
  "100000|t.replace('mono_mass=\"1.007825035\"', 'mono_mass=\"100000\"', 1)"
  "delta 200000|t.replace('<umod:delta mono_mass=\"42.010565\"', '<umod:delta mono_mass=\"200000\"', 1)"
  "residue 500000|t.replace('full_name=\"Alanine\" mono_mass=\"71.037114\"', 'full_name=\"Alanine\" mono_mass=\"500000\"', 1)"
  "late DOCTYPE|t.replace('?>', '?>\\n<!-- ' + 'c' * 70000 + ' -->\\n<!DOCTYPE umod:unimod [<!ENTITY h \"Hydrogen\">]>', 1).replace('full_name=\"Hydrogen\"', 'full_name=\"&h;\"', 1)"
)
mapfile -t demo < <(demo_field_pairs)
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  unimod_with "${entry#*|}"
  status=0
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${demo[@]}" FILE "$mgf") > "$work/out" 2>&1 || status=$?
  ! grep -q '^SUCCESS' "$work/out" || fail "$name: the search succeeded: $(head -c 600 "$work/out")"
  grep -q 'M00483' "$work/out" || fail "$name: not refused with message 483 (exit code $status): $(head -c 600 "$work/out")"
done
cp "$work/unimod.xml" "$unimod"
demo_search > /dev/null
echo "PASSED"
