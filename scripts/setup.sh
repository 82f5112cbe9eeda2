#!/usr/bin/env bash
# Installs the dependencies from Debian packages.
#
#   scripts/setup.sh         everything: building, running, testing, the
#                            benchmarks and the fuzz targets (scripts/test.sh)
#   scripts/setup.sh --run   only what the Release build of the programs
#                            (tests off) and running them need (scripts/demo.sh)
#
# Safe to run again: packages already present are left as they are.
set -euo pipefail

case "${1:-}" in
  "" | --run) ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

# Building the programs (the libraries CMake looks for without the tests:
# XML, Unicode, zlib, the HTTP library's headers, OpenSSL) and running them.
run_packages=(
  cmake ninja-build g++ pkg-config
  libxerces-c-dev libicu-dev zlib1g-dev libcurl4-openssl-dev libssl-dev
  libcurl4       # loaded when a file is first fetched over HTTP, not linked
  python3        # draws the search page's logo when an installation is laid out
  openms-common  # the public unimod database and the mzData schema (below)
)
# Testing, the benchmarks and the fuzz targets.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  locales
  emboss-test ncbi-data
  openssl
  unicode-data   # the escaper test reads Unicode's published character properties
  apache2 curl   # the web server test
  comet-ms       # the peer benchmark (bench/peer_compare.sh)
)
packages=("${run_packages[@]}")
[ "${1:-}" = --run ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A non-C locale for the locale-independence tests.
if [ "${1:-}" != --run ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  if [ -f /etc/locale.gen ]; then
    "${sudo_cmd[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo_cmd[@]}" locale-gen >/dev/null
  fi
fi

# The shipped default unimod file is the public unimod database.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
unimod_src=/usr/share/openms/CHEMISTRY/unimod.xml
if [ -f "$unimod_src" ] && ! cmp -s "$unimod_src" "$here/config/unimod.xml" 2>/dev/null; then
  mkdir -p "$here/config"
  cp "$unimod_src" "$here/config/unimod.xml"
fi

# The search program opens "../config/unimod.xml" and
# "../config/quantitation.xml" with their schemas at
# "../html/xmlns/schema/<name>/<name>.xsd": the schemas are the shipped ones.
for schema in unimod_2 quantitation_1; do
  schema_dir="$here/html/xmlns/schema/$schema"
  if ! cmp -s "$here/config/$schema.xsd" "$schema_dir/$schema.xsd" 2>/dev/null; then
    mkdir -p "$schema_dir"
    cp "$here/config/$schema.xsd" "$schema_dir/$schema.xsd"
  fi
done

# Uploaded mzData peak lists are validated against the public mzData schema,
# which the search program opens at "../html/xmlns/schema/mzdata/mzdata.xsd".
mzdata_src=/usr/share/openms/SCHEMAS/mzData_1_05.xsd
mzdata_dir="$here/html/xmlns/schema/mzdata"
if [ -f "$mzdata_src" ] && ! cmp -s "$mzdata_src" "$mzdata_dir/mzdata.xsd" 2>/dev/null; then
  mkdir -p "$mzdata_dir"
  cp "$mzdata_src" "$mzdata_dir/mzdata.xsd"
fi
