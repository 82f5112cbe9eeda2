# Shell functions for a working installation of the search program, sourced
# by scripts/demo.sh, the web server test and bench/peer_compare.sh.
#
#   lay_out_installation DEST BUILD_DIR FASTA [FORK [THREADS]]
#   start_dbprep DEST [USER]     prepares the database; waits for "ready"
#   stop_dbprep                  stops the preparation program again
#   demo_field_pairs             the demonstration search's fields as NAME VALUE words
#   free_loopback_port           a loopback port that can be listened on now
#
# A program these functions start in the background ends with the shell
# that started it, however that shell ends (also when it is killed and no
# trap of its own runs); a script still stops it with stop_dbprep in its
# EXIT trap, so that it ends when the script does.
#
# An installation holds the folders the programs expect relative to their
# working directory cgi/: bin/ (tolvex-dbprep and tolvex-results, which
# reads results files back), config/, data/, logs/,
# sequence/, sessions/, taxonomy/ (the genetic codes file gencode.dmp,
# from data/taxonomy/), tmp/ and, under html/, the schemas and the search
# page's logo (images/88x31_logo_white.gif, which the page names as
# "../images/88x31_logo_white.gif": a web server serves html/ beside cgi/).
# Its one database "yeast" is a copy of the FASTA file. FORK (0 or 1,
# default 0) is the ForkForUnixApache option: 1 restarts each web search in
# the background so that it survives a closed browser connection. THREADS
# (default 2) is the database's number of search threads.
#
# The lay-out never removes or overwrites a file that it did not lay out.
# DEST/.laid_out lists each file it laid out with its SHA-256 sum. A DEST
# without that list must be new or empty: one that holds anything is
# refused, its contents named. Laying out again writes only the files of
# the list; everything else stays as it is: results, logs, the compressed
# files tolvex-dbprep makes, databases and files one added. A listed file
# that was changed since keeps the change when the new lay-out would write
# the same file as before; when it would write another, the lay-out is
# refused before it changes anything, and the file named. A listed file the
# new lay-out no longer holds (the FASTA file of another database) is
# removed when unchanged, else kept. A folder of the installation that was
# replaced by a link, or a listed file replaced by a link or a folder, is
# the user's: the lay-out is refused before it changes anything, and names
# the path; it neither writes nor removes anything through a link.
#
# Each refusal ends with what to do, then how to lay out again: by default
# "lay out again"; a script that lays out for the user sets lay_out_again
# to the command the user ran (scripts/demo.sh: "run scripts/demo.sh
# again").
lay_out_again=${lay_out_again:-lay out again}

installation_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

lay_out_installation() {
  local dest=$1 build=$2 fasta=$3 fork=${4:-0} threads=${5:-2}
  local program
  for program in "$build/nph_tolvex/nph-tolvex1" "$build/tools/tolvex-dbprep" "$build/tools/tolvex-results"; do
    [ -x "$program" ] || { echo "lay_out_installation: $program is not built" >&2; return 1; }
  done
  [ -f "$fasta" ] || { echo "lay_out_installation: no FASTA file $fasta" >&2; return 1; }
  local staging status=0
  staging=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_layout_XXXXXX") || return 1
  stage_installation "$staging" "$build" "$fasta" "$fork" "$threads" && install_staged "$staging" "$dest" || status=1
  rm -rf "$staging"
  return "$status"
}

# The files of an installation, laid out in the empty folder STAGING.
stage_installation() {
  local staging=$1 build=$2 fasta=$3 fork=$4 threads=$5
  mkdir -p "$staging"/{cgi,bin,config,sequence/yeast} || return 1
  cp "$build/nph_tolvex/nph-tolvex1" "$staging/cgi/" &&
    cp "$build/tools/tolvex-dbprep" "$build/tools/tolvex-results" "$staging/bin/" &&
    cp "$installation_source"/config/* "$staging/config/" || return 1
  local schema
  for schema in unimod_2 quantitation_1; do
    mkdir -p "$staging/html/xmlns/schema/$schema"
    cp "$installation_source/config/$schema.xsd" "$staging/html/xmlns/schema/$schema/" || return 1
  done
  # The mzData schema uploaded mzData peak lists are validated against,
  # placed by scripts/setup.sh.
  if [ -f "$installation_source/html/xmlns/schema/mzdata/mzdata.xsd" ]; then
    mkdir -p "$staging/html/xmlns/schema/mzdata"
    cp "$installation_source/html/xmlns/schema/mzdata/mzdata.xsd" "$staging/html/xmlns/schema/mzdata/" || return 1
  fi
  # The genetic codes a nucleic-acid database is translated with.
  mkdir -p "$staging/taxonomy"
  cp "$installation_source/data/taxonomy/gencode.dmp" "$staging/taxonomy/" || return 1
  mkdir -p "$staging/html/images"
  python3 "$installation_source/scripts/draw_logo.py" "$staging/html/images/88x31_logo_white.gif" || return 1
  cp "$fasta" "$staging/sequence/yeast/" || return 1
  chmod u+w "$staging/sequence/yeast/$(basename "$fasta")"
  # Paths are relative to cgi/, the working directory of both programs.
  {
    printf 'Databases\n'
    printf 'yeast\t../sequence/yeast/%s\tAA\t1234\t1\t1\t1\t%s\t0\t0\t2\t3\t0\n' "$(basename "$fasta")" "$threads"
    printf 'end\n\nPARSE\n'
    printf 'RULE_2\t">\\([^ ]*\\)"\n'
    printf 'RULE_3\t">[^ ]* \\(.*\\)"\n'
    printf 'end\n\nOptions\n'
    printf 'InterFileBasePath\t../data\n'
    printf 'InterFileRelPath\t../data\n'
    printf 'ForkForUnixApache\t%s\n' "$fork"
    printf 'MaxConcurrentSearches\t10\n'
    printf 'end\n'
  } > "$staging/config/tolvex.dat"
}

# "SUM PATH" lines: the SHA-256 sums of the files PATH... of FOLDER.
sums_in() {
  local folder=$1
  shift
  [ "$#" -eq 0 ] || (cd "$folder" && sha256sum -- "$@")
}

# Names the first ten of the words given, and how many more there are.
first_ten() {
  local shown=("${@:1:10}")
  printf '%s' "${shown[*]}"
  [ "$#" -le 10 ] || printf ' and %d more' $(($# - 10))
}

# The paths (relative to DEST) whose folder, resolved, is not that folder of
# DEST: somewhere on the way lies a link. DEST itself may be a link.
paths_through_links() {
  local dest=$1
  shift
  local root path folder
  root=$(realpath -m -- "$dest") || return 1
  declare -A resolved=()
  for path in "$@"; do
    folder=${path%/*}
    [ "$folder" != "$path" ] || folder=
    if [ -z "${resolved[x$folder]:-}" ]; then
      resolved[x$folder]=$(realpath -m -- "$dest/$folder")
    fi
    [ "${resolved[x$folder]}" = "$root${folder:+/$folder}" ] || printf '%s\n' "$path"
  done
}

# Moves the files of STAGING into DEST as the header says, and lists them
# in DEST/.laid_out.
install_staged() {
  local staging=$1 dest=$2
  local list="$dest/.laid_out" path sum
  if [ -e "$dest" ] && [ ! -d "$dest" ]; then
    echo "lay_out_installation: $dest is not a folder. Nothing was changed: move it away, then $lay_out_again." >&2
    return 1
  fi
  if [ ! -f "$list" ] && [ -d "$dest" ] && [ -n "$(ls -A "$dest")" ]; then
    local found
    mapfile -t found < <(cd "$dest" && ls -A)
    echo "lay_out_installation: $dest holds what was not laid out here (it has no list .laid_out):" \
      "$(first_ten "${found[@]}"). Nothing was changed: move $dest away, then $lay_out_again." >&2
    return 1
  fi
  declare -A laid=() staged=() current=()
  if [ -f "$list" ]; then
    while read -r sum path; do laid[$path]=$sum; done < "$list"
  fi
  local paths present=() linked
  mapfile -t paths < <(cd "$staging" && find . -type f -printf '%P\n' | sort)
  # No folder of the installation may lead elsewhere: every path's folder
  # resolved before anything is read or changed.
  mapfile -t linked < <(paths_through_links "$dest" "${paths[@]}" "${!laid[@]}" | sort -u)
  if [ "${#linked[@]}" -gt 0 ]; then
    echo "lay_out_installation: in $dest, $(first_ten "${linked[@]}") lies in a folder that leads out of the" \
      "installation through a link. Nothing was changed: move the link away (what it leads to stays as it is)," \
      "then $lay_out_again." >&2
    return 1
  fi
  while read -r sum path; do staged[$path]=$sum; done < <(sums_in "$staging" "${paths[@]}")
  for path in "${paths[@]}" "${!laid[@]}"; do
    [ ! -f "$dest/$path" ] || [ -L "$dest/$path" ] || [ -z "${laid[$path]:-}" ] || present+=("$path")
  done
  while read -r sum path; do current[$path]=$sum; done < <(sums_in "$dest" "${present[@]}")
  # Every conflict before any change.
  local foreign=() replaced=() changed=() kept=() write=()
  for path in "${paths[@]}"; do
    if [ ! -e "$dest/$path" ] && [ ! -L "$dest/$path" ]; then
      write+=("$path")
    elif [ -z "${current[$path]:-}" ] && [ -n "${laid[$path]:-}" ]; then
      replaced+=("$path")
    elif [ -z "${current[$path]:-}" ]; then
      foreign+=("$path")
    elif [ "${current[$path]}" = "${staged[$path]}" ]; then
      :
    elif [ "${current[$path]}" = "${laid[$path]}" ]; then
      write+=("$path")
    elif [ "${staged[$path]}" = "${laid[$path]}" ]; then
      kept+=("$path")
    else
      changed+=("$path")
    fi
  done
  if [ "${#replaced[@]}" -gt 0 ]; then
    echo "lay_out_installation: in $dest, $(first_ten "${replaced[@]}") was laid out here as a file and is now a" \
      "link or a folder. Nothing was changed: move it away (what a link leads to stays as it is), then" \
      "$lay_out_again." >&2
    return 1
  fi
  if [ "${#foreign[@]}" -gt 0 ]; then
    echo "lay_out_installation: in $dest, $(first_ten "${foreign[@]}") would be written over, but was not laid out" \
      "here. Nothing was changed: move it away, then $lay_out_again." >&2
    return 1
  fi
  if [ "${#changed[@]}" -gt 0 ]; then
    echo "lay_out_installation: in $dest, $(first_ten "${changed[@]}") was changed since it was laid out, and the new" \
      "lay-out would write another one. Nothing was changed: to keep your version, copy it elsewhere and remove it," \
      "$lay_out_again, then bring your changes into the new file." >&2
    return 1
  fi
  # Each file written anew, not into: a program that runs goes on with its own.
  local into=$dest
  [ "${into#/}" != "$into" ] || into=$PWD/$dest
  mkdir -p "$dest" &&
    { [ "${#write[@]}" -eq 0 ] || (cd "$staging" && cp -p --parents --remove-destination -- "${write[@]}" "$into/"); } ||
    return 1
  for path in "${kept[@]}"; do
    echo "lay_out_installation: $dest/$path was changed since it was laid out; it stays as it is."
  done
  for path in "${!laid[@]}"; do
    [ -z "${staged[$path]:-}" ] && [ -n "${current[$path]:-}" ] || continue
    if [ "${current[$path]}" = "${laid[$path]}" ]; then
      rm -f "$dest/$path"
    else
      echo "lay_out_installation: $dest/$path, laid out before, was changed since; it stays as it is."
    fi
  done
  local folder missing=()
  for folder in data logs sessions tmp; do [ -d "$dest/$folder" ] || missing+=("$dest/$folder"); done
  [ "${#missing[@]}" -eq 0 ] || { mkdir -p "${missing[@]}" && chmod 0770 "${missing[@]}"; } || return 1
  for path in "${paths[@]}"; do printf '%s %s\n' "${staged[$path]}" "$path"; done > "$list.new" &&
    mv -f "$list.new" "$list"
}

# A loopback port that can be bound now, drawn at random outside the
# kernel's ephemeral range, where outgoing connections and listeners on port
# 0 take theirs: only another program started on a port drawn so can still
# take it before its own program listens, and whoever starts one checks
# that it does and draws again when it did not.
free_loopback_port() {
  python3 - <<'EOS'
import random, socket
low, high = map(int, open("/proc/sys/net/ipv4/ip_local_port_range").read().split())
# Below the range when there is room for it there, else above it.
first, last = (min(20000, low // 2), low) if low > 4096 else (high + 1, 65536)
for _ in range(1000):
    port = random.randrange(first, last)
    try:
        with socket.socket() as s:
            s.bind(("127.0.0.1", port))
        print(port)
        break
    except OSError:
        pass
else:
    raise SystemExit("no free loopback port outside the ephemeral range")
EOS
}

# The start of a command line that makes the program end (SIGTERM) when the
# shell that starts it in the background ends: its parent-death signal.
# Set after any change of user, which clears it.
ending_with_shell=(setpriv --pdeathsig TERM)

dbprep_pid=

# Starts tolvex-dbprep in DEST/cgi (as USER when given) and waits up to 10
# minutes for its "ready" line. Its log, DEST/logs/dbprep.out, keeps what
# earlier starts wrote: each start adds a line that names it, and only what
# follows that line is read, so that a "ready" of an earlier start is never
# taken for its own; the process is dbprep_started.
dbprep_started=
run_dbprep() {
  local dest=$1 user=${2:-}
  local log="$dest/logs/dbprep.out"
  local run=() start
  [ -n "$user" ] && run=(setpriv --reuid="$user" --regid="$user" --init-groups)
  # A last line without its line end would swallow the first line of this start.
  [ ! -s "$log" ] || [ -z "$(tail -c 1 "$log")" ] || echo >> "$log" || return 1
  echo "--- tolvex-dbprep started $(date -u '+%Y-%m-%d %H:%M:%S UTC')" >> "$log" || return 1
  start=$(($(stat -c %s "$log") + 1))
  (cd "$dest/cgi" && exec "${run[@]}" "${ending_with_shell[@]}" ../bin/tolvex-dbprep -c ../config/tolvex.dat) \
    >> "$log" 2>&1 &
  dbprep_started=$!
  # Looked at ten times a second: a test starts many of them.
  local tenths=0
  until grep -q '^ready$' < <(tail -c "+$start" "$log") && kill -0 "$dbprep_started" 2>/dev/null; do
    if ! kill -0 "$dbprep_started" 2>/dev/null || [ "$tenths" -ge 6000 ]; then
      echo "tolvex-dbprep of $dest did not get ready:" >&2
      tail -c "+$start" "$log" >&2
      kill "$dbprep_started" 2>/dev/null || true
      wait "$dbprep_started" 2>/dev/null || true
      return 1
    fi
    sleep 0.1
    tenths=$((tenths + 1))
  done
}

# The tolvex-dbprep of one installation at a time, stopped by stop_dbprep.
start_dbprep() {
  run_dbprep "$@" || return 1
  dbprep_pid=$dbprep_started
}

stop_dbprep() {
  if [ -n "$dbprep_pid" ]; then
    kill "$dbprep_pid" 2>/dev/null || true
    wait "$dbprep_pid" 2>/dev/null || true
    dbprep_pid=
  fi
}

# Prints the demonstration fields, one word a line (NAME, VALUE, NAME, ...).
demo_field_pairs() {
  grep -v '^#' "$installation_source/scripts/demo_search.fields" | tr '\t' '\n'
}
