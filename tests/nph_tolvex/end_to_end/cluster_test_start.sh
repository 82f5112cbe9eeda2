# What each loopback cluster test begins with, sourced as
#   . cluster_test_start.sh WORK_PREFIX BUILD_DIR SOURCE_DIR SHARED_DATA
# It sets build, source_dir, shared, mgf and fasta, skips (exit 77) when the
# shared data is absent, loads the lay-out functions, defines fail and the
# searches' helpers below (job_marked_failed: the master's last search
# ended as failed in its job entry and its job log), and makes the work
# folder $work. At exit the relay a test started (relay_pid) is stopped and
# the test's own stop_extras (when it defines one) runs, then the cluster is
# stopped and the work folder removed (kept when KEEP is set).
set -euo pipefail

work_prefix=$1
build=$2
source_dir=$3
shared=$4
mgf="$shared/yeast/demo.mgf"
fasta="$shared/yeast/small-yeast.fasta"
[ -f "$mgf" ] && [ -f "$fasta" ] || { echo "SKIPPED: the shared test data is absent ($shared/yeast)"; exit 77; }
# shellcheck source=../../../scripts/installation.sh
. "$source_dir/scripts/installation.sh"
# shellcheck source=../../../scripts/loopback_cluster.sh
. "$source_dir/scripts/loopback_cluster.sh"
export ASAN_OPTIONS=detect_leaks=0
# The control file's layout (CONTROL_HALF and the offsets the tests read), as the program that uses the file has it.
export $("$build/tests/nph_tolvex/control_file_layout")

fail() { echo "FAILED: $*" >&2; exit 1; }
# The demonstration's search of $peaks (default the demonstration spectra)
# in installation $1, its answer in $2 and its standard error in $2.err,
# ended after 10 minutes at most.
search() {
  mapfile -t fields < <(demo_field_pairs)
  (cd "$1/cgi" && timeout 600 ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "${peaks:-$mgf}") > "$2" 2> "$2.err"
}
# The results file of the search of installation $1 whose answer is $2,
# which must have succeeded ($3, when given, names the search).
results_of() {
  [ "$(sed -n 1p "$2")" = SUCCESS ] || fail "the search of $1${3:+ ($3)} did not succeed: $(cat "$2" "$2.err")"
  (cd "$1/cgi" && realpath "$(sed -n 2p "$2")")
}
list() { "$build/tools/tolvex-results" --by-title "$1" | tail -n +2; }
timeless() { grep -v -E '^(exec_time|date|time)=' "$1"; }
relay_pid=
stop_relay() {
  [ -z "$relay_pid" ] || { kill "$relay_pid" 2>/dev/null || true; wait "$relay_pid" 2>/dev/null || true; }
  relay_pid=
}
work=$(mktemp -d "${TMPDIR:-/tmp}/${work_prefix}_XXXXXX")
cleanup() {
  stop_relay
  if declare -F stop_extras >/dev/null; then stop_extras; fi
  stop_loopback_cluster
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# Writes at PATH a worker for node N that starts the node's own worker and
# kills it (SIGKILL) once the master's query file reached it.
write_dying_worker() {
  local path=$1 node=$2
  cat > "$path" <<EOS
#!/usr/bin/env bash
"$work/node$node/cgi/nph-tolvex1" "\$@" &
for _ in \$(seq 600); do
  compgen -G "$work/node$node/tmp/job*/F*.dat.que.0" > /dev/null && break
  sleep 0.1
done
kill -9 \$!
EOS
  chmod +x "$path"
}

# A fingerprint of the protein named (its title's first word): the [M+H]+
# masses of its first fifteen tryptic peptides of 6 to 30 residues, computed
# apart from the search program, each with an intensity.
tryptic_fingerprint() {
  python3 - "$fasta" "$1" <<'EOS'
import re, sys
residues = dict(G=57.02146, A=71.03711, S=87.03203, P=97.05276, V=99.06841, T=101.04768, C=103.00919, L=113.08406,
                I=113.08406, N=114.04293, D=115.02694, Q=128.05858, K=128.09496, E=129.04259, M=131.04049,
                H=137.05891, F=147.06841, R=156.10111, Y=163.06333, W=186.07931)
sequence, inside = "", False
for line in open(sys.argv[1]):
    if line.startswith(">"):
        inside = line.startswith(">" + sys.argv[2] + " ")
    elif inside:
        sequence += line.strip().rstrip("*")
peptides = [p for p in re.sub(r"([KR])(?!P)", r"\1 ", sequence).split() if 6 <= len(p) <= 30][:15]
for i, peptide in enumerate(peptides):
    print(f"{sum(residues[r] for r in peptide) + 18.01056 + 1.00728:.4f} {100 + i * 37 % 500}")
EOS
}

# node_port N P names node N's port P in the master's node list;
# relay_node2 ARGS puts a relay (answer_relay.py ARGS) in front of node 2,
# logging to $work/relay.log; it waits up to 30 s for the relay's port. The
# relay is given the cluster secret for the modes that play a node holding
# it.
node_port() { sed -i "s/^Node 127\.0\.0\.1:[0-9]*,node$1,/Node 127.0.0.1:$2,node$1,/" "$work/master/config/nodelist.txt"; }
relay_node2() {
  stop_relay
  # Emptied here, not by the relay's redirection: the port of the relay
  # before must not be read while the new one starts.
  : > "$work/relay.log"
  : > "$work/relay.port"
  RELAY_SECRET_FILE="$work/master/config/cluster.secret" \
    python3 "$source_dir/tests/nph_tolvex/end_to_end/answer_relay.py" "${cluster_ports[2]}" "$@" "$work/relay.log" \
    >> "$work/relay.port" &
  relay_pid=$!
  for _ in $(seq 300); do [ -s "$work/relay.port" ] && break; sleep 0.1; done
  relay_port=$(cat "$work/relay.port")
  [ -n "$relay_port" ] || fail "the relay did not start"
  node_port 2 "$relay_port"
}

# NAME: the master's last search is the job log's last line, as failed,
# under the log's header, and its job entry in the control file is marked
# failed with its end time.
job_marked_failed() {
  local log="$work/master/logs/searches.log" header line job
  header=$(printf 'Job#\tPID \tDatabase\tUser name\tUser email\tSearch Title\tintermediate filename\tStart time\tDur\tJob status\tPri\tType\tEnz\t Address\tUser ID')
  [ "$(sed -n 1p "$log" 2>/dev/null)" = "$header" ] || fail "$1: the job log does not begin with its header: $(head -2 "$log" 2>&1)"
  line=$(tail -1 "$log")
  [ "$(cut -f3 <<< "$line")" = yeast ] && [ "$(cut -f10 <<< "$line")" = 'Job crashed?  ' ] ||
    fail "$1: the job log's last line is not the failed search: $line"
  job=$(cut -f1 <<< "$line" | tr -d ' ')
  python3 - "$work/master/data/tolvex.control" "$job" <<'EOS' || fail "$1: job $job is not marked failed in the control file"
import os, struct, sys
half, jobs, entry = (int(os.environ[k]) for k in ("CONTROL_HALF", "CONTROL_JOBS", "CONTROL_JOB_ENTRY"))
data, job = open(sys.argv[1], "rb").read(), int(sys.argv[2])
marked = [at for at in range(0, len(data) - half + 1, half) if data[at:at + 6] == b"yeast\0"
          for e in range(at + jobs, at + jobs + 100 * entry, entry)
          if struct.unpack_from("<i", data, e)[0] == job and struct.unpack_from("<i", data, e + 348)[0] == 8
          and struct.unpack_from("<i", data, e + 344)[0] != 0]
sys.exit(0 if marked else 1)
EOS
}
