# Shell functions for a working installation of the search program, sourced
# by scripts/demo.sh, the web server test and bench/peer_compare.sh.
#
#   lay_out_installation DEST BUILD_DIR FASTA [FORK [THREADS]]
#   start_dbprep DEST [USER]     prepares the database; waits for "ready"
#   stop_dbprep                  stops the preparation program again
#   demo_field_pairs             the demonstration search's fields as NAME VALUE words
#
# A program these functions start in the background ends with the shell
# that started it, however that shell ends (also when it is killed and no
# trap of its own runs); a script still stops it with stop_dbprep in its
# EXIT trap, so that it ends when the script does.
#
# An installation holds the folders the programs expect relative to their
# working directory cgi/: bin/ (tolvex-dbprep and tolvex-results, which
# reads results files back), config/, data/, logs/,
# sequence/, sessions/, tmp/ and, under html/, the schemas and the search
# page's logo (images/88x31_logo_white.gif, which the page names as
# "../images/88x31_logo_white.gif": a web server serves html/ beside cgi/).
# Its one database "yeast" is a copy of the FASTA file. Laying out an
# installation again keeps its results: data/ stays, less the control file
# that tolvex-dbprep makes anew, so the job numbers go on. FORK (0 or 1, default 0) is the
# ForkForUnixApache option: 1 restarts each web search in the background so
# that it survives a closed browser connection. THREADS (default 2) is the
# database's number of search threads.

installation_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

lay_out_installation() {
  local dest=$1 build=$2 fasta=$3 fork=${4:-0} threads=${5:-2}
  local program
  for program in "$build/nph_tolvex/nph-tolvex1" "$build/tools/tolvex-dbprep" "$build/tools/tolvex-results"; do
    [ -x "$program" ] || { echo "lay_out_installation: $program is not built" >&2; return 1; }
  done
  [ -f "$fasta" ] || { echo "lay_out_installation: no FASTA file $fasta" >&2; return 1; }
  local part
  for part in "$dest"/*; do
    [ "$part" = "$dest/data" ] || rm -rf "$part"
  done
  rm -f "$dest/data/tolvex.control"
  mkdir -p "$dest"/{cgi,bin,config,data,logs,sequence/yeast,sessions,tmp}
  chmod 0770 "$dest"/{data,logs,sessions,tmp}
  cp "$build/nph_tolvex/nph-tolvex1" "$dest/cgi/"
  cp "$build/tools/tolvex-dbprep" "$build/tools/tolvex-results" "$dest/bin/"
  cp "$installation_source"/config/* "$dest/config/"
  local schema
  for schema in unimod_2 quantitation_1; do
    mkdir -p "$dest/html/xmlns/schema/$schema"
    cp "$installation_source/config/$schema.xsd" "$dest/html/xmlns/schema/$schema/"
  done
  # The mzData schema uploaded mzData peak lists are validated against,
  # placed by scripts/setup.sh.
  if [ -f "$installation_source/html/xmlns/schema/mzdata/mzdata.xsd" ]; then
    mkdir -p "$dest/html/xmlns/schema/mzdata"
    cp "$installation_source/html/xmlns/schema/mzdata/mzdata.xsd" "$dest/html/xmlns/schema/mzdata/"
  fi
  mkdir -p "$dest/html/images"
  python3 "$installation_source/scripts/draw_logo.py" "$dest/html/images/88x31_logo_white.gif"
  cp "$fasta" "$dest/sequence/yeast/"
  chmod u+w "$dest/sequence/yeast/$(basename "$fasta")"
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
  } > "$dest/config/tolvex.dat"
}

# The start of a command line that makes the program end (SIGTERM) when the
# shell that starts it in the background ends: its parent-death signal.
# Set after any change of user, which clears it.
ending_with_shell=(setpriv --pdeathsig TERM)

dbprep_pid=

# Starts tolvex-dbprep in DEST/cgi (as USER when given) and waits up to 10
# minutes for its "ready" line.
start_dbprep() {
  local dest=$1 user=${2:-}
  local log="$dest/logs/dbprep.out"
  local run=()
  [ -n "$user" ] && run=(setpriv --reuid="$user" --regid="$user" --init-groups)
  (cd "$dest/cgi" && exec "${run[@]}" "${ending_with_shell[@]}" ../bin/tolvex-dbprep -c ../config/tolvex.dat) \
    > "$log" 2>&1 &
  dbprep_pid=$!
  local waited=0
  until grep -q '^ready$' "$log" 2>/dev/null; do
    if ! kill -0 "$dbprep_pid" 2>/dev/null || [ "$waited" -ge 600 ]; then
      echo "tolvex-dbprep did not get ready:" >&2
      cat "$log" >&2
      stop_dbprep
      return 1
    fi
    sleep 1
    waited=$((waited + 1))
  done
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
