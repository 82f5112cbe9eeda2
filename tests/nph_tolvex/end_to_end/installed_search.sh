# The opening shared by the tests that run the search program as processes:
# an installation laid out in a fresh work folder with a yeast database
# prepared and tolvex-dbprep running, all removed again when the test ends.
#
#   . "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
#   open_installation NAME FASTA [THREADS]
#
#   demo_search [NAME VALUE ...]   prints the results file of the
#                                  demonstration search with further fields
#   results_of OUTPUT              the results file a command-line run's
#                                  output names, which must exist
#   timeless RESULTS               the results file less the header's
#                                  lines of times (exec_time, date, time)
#
# THREADS (default 2) is the database's number of search threads.
# Needs build, source_dir and shared set; sets mgf (the demo spectra),
# fasta, work and root. A test that must stop processes of its own when it
# ends defines cleanup_test, which runs first. Exits 77 (skipped) when the
# shared data is absent.

fail() { echo "FAILED: $*" >&2; exit 1; }

close_installation() {
  if declare -F cleanup_test >/dev/null; then cleanup_test || true; fi
  stop_dbprep
  rm -rf "$work"
}

open_installation() {
  mgf="$shared/yeast/demo.mgf"
  fasta=$2
  [ -f "$mgf" ] && [ -f "$fasta" ] || { echo "SKIPPED: the shared test data is absent ($shared/yeast)"; exit 77; }
  # shellcheck source=../../../scripts/installation.sh
  . "$source_dir/scripts/installation.sh"
  work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_$1_XXXXXX")
  root="$work/install"
  trap close_installation EXIT
  lay_out_installation "$root" "$build" "$fasta" 0 "${3:-2}"
  start_dbprep "$root"
  export ASAN_OPTIONS=detect_leaks=0
}

# The results file named by a command-line run's output.
results_of() {
  local output=$1
  [ "$(sed -n 1p "$output")" = SUCCESS ] || fail "the search did not succeed: $(cat "$output")"
  local results
  results=$(cd "$root/cgi" && realpath "$(sed -n 2p "$output")")
  [ -f "$results" ] || fail "no results file $results"
  echo "$results"
}

timeless() {
  awk '/^Content-Type: application\/x-Tolvex; name=/ { header = ($0 ~ /name="header"/) }
    !(header && /^(exec_time|date|time)=/)' "$1"
}

# Runs the demonstration search with further NAME VALUE fields; prints the
# path of its results file.
demo_search() {
  local output demo
  output=$(mktemp "$work/out_XXXXXX")
  mapfile -t demo < <(demo_field_pairs)
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${demo[@]}" "$@" FILE "$mgf") > "$output" ||
    fail "exit code $? from the search with $*: $(cat "$output")"
  results_of "$output"
}

# The demonstration search as a multipart/form-data request, as a browser
# posts it: the fields of scripts/demo_search.fields, each NAME VALUE given
# in its place or after them, and the demo spectra as the uploaded file,
# parts separated by $request_boundary. Written to standard output.
request_boundary=----TolvexTestBoundary7MA4YWxkTrZu0gW
demo_request() {
  python3 - "$source_dir/scripts/demo_search.fields" "$mgf" "$request_boundary" "$@" <<'EOF'
import sys
boundary = sys.argv[3]
out = sys.stdout.buffer
fields = {}
for line in open(sys.argv[1]):
    if line.startswith("#") or "\t" not in line:
        continue
    name, value = line.rstrip("\n").split("\t", 1)
    fields[name] = value
fields.update(zip(sys.argv[4::2], sys.argv[5::2]))
for name, value in fields.items():
    out.write(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n'.encode())
out.write(f'--{boundary}\r\nContent-Disposition: form-data; name="FILE"; filename="demo.mgf"\r\n'
          f'Content-Type: application/octet-stream\r\n\r\n'.encode())
out.write(open(sys.argv[2], "rb").read())
out.write(f'\r\n--{boundary}--\r\n'.encode())
EOF
}
