#!/usr/bin/env bash
# A search of a large peak list against the yeast proteome with the
# demonstration's fields, under /usr/bin/time -v: the wall time, the
# processor time, the cores busy on average (processor time over wall
# time), the peak memory and what that peak holds beyond the same search of
# the 150 demonstration spectra alone (the program and the database), as a
# multiple of the peak list's size.
#
#   bench/peak_list_scaling.sh [--web] SPECTRA THREADS BUILD_DIR...
#
# SPECTRA is the number of spectra searched: the demonstration spectra
# repeated (each copy's titles made unique) up to that number; THREADS a
# comma-separated list of the database's thread counts. Each BUILD_DIR
# (holding nph_tolvex/nph-tolvex1, tools/tolvex-dbprep and
# tools/tolvex-results; a Release build) is measured in turn in the same
# run, so that a build before a change and one after it compare on one
# machine and load. --web posts the request as a web server would, on
# standard input; by default it is given on the command line. The last
# column is a digest of the results file without the lines that name the
# run: builds and thread counts that search alike print the same one.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$here/bench/bench_support.sh"
web=0
if [ "${1:-}" = --web ]; then
  web=1
  shift
fi
[ $# -ge 3 ] || { echo "usage: $0 [--web] SPECTRA THREADS BUILD_DIR..." >&2; exit 2; }
spectra=$1
IFS=, read -ra thread_counts <<< "$2"
shift 2
need_whole_numbers "$spectra" "${thread_counts[@]}"
need_files "$mgf" "$fasta"
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is not installed" >&2; exit 1; }

. "$here/scripts/installation.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/peak_list_scaling_XXXXXX")
trap 'stop_dbprep; rm -rf "$work"' EXIT

# The demonstration spectra repeated up to COUNT spectra into FILE.
repeat_spectra() {
  awk -v count="$1" '
    { lines[n++] = $0 }
    END {
      made = 0
      for (copy = 1; made < count; ++copy) {
        for (i = 0; i < n && made < count; ++i) {
          line = lines[i]
          if (line ~ /^TITLE=/) line = line ".copy" copy
          print line
          if (line == "END IONS") ++made
        }
      }
    }' "$mgf" > "$2"
}
repeat_spectra "$spectra" "$work/large.mgf"
list_bytes=$(stat -c %s "$work/large.mgf")

mapfile -t demo < <(demo_field_pairs)

# The request as a browser posts it: a part per field, then the peak list.
boundary=PeakListScalingBoundary7c1d
post_body() {
  local i
  for ((i = 0; i < ${#demo[@]}; i += 2)); do
    printf -- '--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' "$boundary" "${demo[i]}" "${demo[i + 1]}"
  done
  printf -- '--%s\r\nContent-Disposition: form-data; name="FILE"; filename="%s"\r\n' "$boundary" "$(basename "$1")"
  printf 'Content-Type: application/octet-stream\r\n\r\n'
  cat "$1"
  printf -- '\r\n--%s--\r\n' "$boundary"
}

# search DEST PEAKS: prints "wall cpu peak_kB digest" of one search.
search() {
  local dest=$1 peaks=$2 output=$work/search.out times=$work/time.txt results
  if [ "$web" = 1 ]; then
    post_body "$peaks" > "$work/body"
    (cd "$dest/cgi" && env -i PATH="$PATH" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=POST REMOTE_ADDR=127.0.0.1 \
      CONTENT_TYPE="multipart/form-data; boundary=$boundary" CONTENT_LENGTH="$(stat -c %s "$work/body")" \
      /usr/bin/time -v -o "$times" ./nph-tolvex1 1 < "$work/body") > "$output" 2> "$work/search.err" || true
    rm -f "$work/body"
    results=$(sed -n 's/.*[?&]file=\([^&"]*F[0-9]*\.dat\).*/\1/p' "$output" | head -1)
  else
    (cd "$dest/cgi" && /usr/bin/time -v -o "$times" ./nph-tolvex1 1 -commandline "${demo[@]}" FILE "$peaks") \
      > "$output" 2> "$work/search.err" || true
    [ "$(sed -n 1p "$output")" = SUCCESS ] && results=$(sed -n 2p "$output") || results=
  fi
  if [ -z "$results" ] || [ ! -f "$dest/cgi/$results" ]; then
    echo "the search failed: $(head -c 2000 "$output" "$work/search.err")" >&2
    return 1
  fi
  local digest
  digest=$(grep -Ev '^(date|time|exec_time|file|URL|sessionID|FILE|INTERMEDIATE|release|searchTitle|version|COM|USERNAME)=' \
    "$dest/cgi/$results" | sed -E 's/F[0-9]{6}\.dat/F000000.dat/g' | sha256sum | cut -c1-12)
  rm -f "$dest/cgi/$results"
  awk -v digest="$digest" -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); wall = 0; for (i = 1; i <= n; ++i) wall = wall * 60 + p[i] }
    /User time/ { cpu += $2 } /System time/ { cpu += $2 } /Maximum resident/ { peak = $2 }
    END { print wall, cpu, peak, digest }' "$times"
}

echo "load $(load); $spectra spectra, peak list $((list_bytes / 1000000)) MB; $([ "$web" = 1 ] && echo web || echo command line)"
printf '%-28s %7s %8s %9s %6s %9s %8s %s\n' build threads wall_s cpu_s cores peak_MB over_list results
for build in "$@"; do
  for threads in "${thread_counts[@]}"; do
    dest=$work/installation
    rm -rf "$dest"
    lay_out_installation "$dest" "$(realpath "$build")" "$fasta" 0 "$threads" >/dev/null
    # Room for the largest peak list the search accepts.
    sed -i '/^Options$/a MaxQueries\t1000000' "$dest/config/tolvex.dat"
    start_dbprep "$dest"
    read -r _ _ base _ < <(search "$dest" "$mgf")
    read -r wall cpu peak digest < <(search "$dest" "$work/large.mgf")
    stop_dbprep
    awk -v b="$build" -v t="$threads" -v w="$wall" -v c="$cpu" -v p="$peak" -v base="$base" -v l="$list_bytes" -v d="$digest" \
      'BEGIN { printf "%-28s %7d %8.1f %9.1f %6.2f %9.0f %8.2f %s\n", b, t, w, c, c / w, p / 1000, (p - base) * 1024 / l, d }'
  done
done
echo "load $(load)"
