#!/usr/bin/env bash
# The HTTP library's names stay inside what links them: the search program
# needs no HTTP library, and no shared object of the build exports a curl_*
# name (its stand-ins would then answer calls meant for the library, or the
# library calls meant for them, by load order) or needs the library itself.
#
#   http_library_names_test.sh BUILD_DIR SEARCH_PROGRAM
set -euo pipefail

build=$1
program=$2
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

readelf -d "$program" | grep -q 'NEEDED.*libcurl' && fail "$program needs the HTTP library"
ldd "$program" | grep -q 'libcurl' && fail "$program loads the HTTP library at its start: $(ldd "$program" | grep libcurl)"
nm -D --defined-only "$program" | awk '$3 ~ /^curl_/' | grep -q . && fail "$program exports curl_* names"

count=0
while IFS= read -r -d '' object; do
  count=$((count + 1))
  exported=$(nm -D --defined-only "$object" | awk '$3 ~ /^curl_/ {print $3}' | tr '\n' ' ')
  [ -z "$exported" ] || fail "$object exports $exported"
  readelf -d "$object" | grep -q 'NEEDED.*libcurl' && fail "$object needs the HTTP library"
done < <(find "$build" -name '*.so' -type f -not -path '*/CMakeFiles/*' -print0)
[ "$count" -gt 0 ] || fail "no shared object found under $build"
[ "$failed" -eq 0 ] || exit 1
echo "PASSED: $count shared objects checked"
