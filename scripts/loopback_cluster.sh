# Shell functions for a cluster on this computer's loopback, sourced (after
# scripts/installation.sh) by the cluster search test and
# bench/cluster_compare.sh: an installation for the single-computer search, a
# master installation and three node installations of one database, each
# node with the node service stand-in on an ephemeral loopback port, all
# sharing one cluster secret; the master's tolvex-dbprep tells each node its
# part.
#
#   lay_out_loopback_cluster WORK BUILD_DIR FASTA IPC_TIMEOUT
#       lays out WORK/single, WORK/master and WORK/node1..3 (none of which
#       may exist yet), prepares their databases and starts the node
#       services (each running its own installation's search program as
#       the worker); when the caller defines a function
#       configure_loopback_installation, it is called with each
#       installation's folder once that is laid out, before its database is
#       prepared (to add a taxonomy rule, say), and the lay-out fails when
#       it fails
#   serve_cluster_node N WORKER
#       starts node N's service with WORKER as the worker program, which
#       searches with cluster_node_cpus processors (default 1)
#   prepare_cluster_anew NAME
#       stops the tolvex-dbprep of installation NAME (single, master, node1
#       to node3) and starts it again: it prepares its database anew (after
#       a change of its FASTA file, say) in a new control file; the master's
#       tells the nodes their parts again. It returns once the new program
#       is ready, never on the "ready" of the one it stopped
#   stop_loopback_cluster
#       stops every program these functions started; each of them also ends
#       with the shell that started it, however that shell ends
#
# After the lay-out cluster_ports[N] holds node N's port and
# cluster_node_pid[N] its service's process. A function that fails says why
# on standard error and returns 1. The programs come from BUILD_DIR: the
# targets nph-tolvex1, tolvex-dbprep, vx-tolvexnode and tolvex-results must
# be built; the lay-out checks them before it prepares anything.

cluster_work=
cluster_build=
cluster_secret=
cluster_pids=()
declare -a cluster_ports cluster_node_pid
declare -A cluster_dbprep_pid

# An installation; with a role (-1 master, 0 node) its cluster is enabled.
cluster_install() {
  local dest=$1 fasta=$2 timeout=$3 role=${4:-}
  lay_out_installation "$dest" "$cluster_build" "$fasta" 0 1 > /dev/null || return 1
  [ -n "$role" ] || return 0
  printf 'Cluster\nEnabled\t1\nIPCTimeout\t%s\nend\n' "$timeout" >> "$dest/config/tolvex.dat"
  printf '%s' "$role" > "$dest/config/iam.dat"
  printf '%s\n' "$cluster_secret" > "$dest/config/cluster.secret"
  chmod 0600 "$dest/config/cluster.secret"
}

# Runs the command until it succeeds, at most TRIES more times STEP seconds
# apart; false when it never did.
cluster_poll() {
  local tries=$1 step=$2 tried=0
  shift 2
  until "$@"; do
    [ "$tried" -lt "$tries" ] || return 1
    sleep "$step"
    tried=$((tried + 1))
  done
}

# tolvex-dbprep of an installation, waited for (run_dbprep); it keeps
# running until stop_loopback_cluster.
cluster_prepare() {
  local dest=$1
  run_dbprep "$dest" || return 1
  cluster_pids+=("$dbprep_started")
  cluster_dbprep_pid[$dest]=$dbprep_started
}

# The programs of BUILD_DIR that the lay-out runs.
cluster_programs_built() {
  local program
  for program in nph_tolvex/nph-tolvex1 tools/tolvex-dbprep tools/vx-tolvexnode tools/tolvex-results; do
    [ -x "$1/$program" ] ||
      { echo "$1/$program is not built (cmake --build $1 --target $(basename "$program"))" >&2; return 1; }
  done
}

# Whether process PID itself listens on loopback port PORT: a port open to a
# probe may be another test's service.
cluster_pid_listens() {
  python3 - "$1" "$2" <<'EOS'
import os, sys
pid, port = sys.argv[1], int(sys.argv[2])
inodes = set()
for table in ("/proc/net/tcp", "/proc/net/tcp6"):
    try:
        lines = open(table).read().splitlines()[1:]
    except OSError:
        continue
    for line in lines:
        fields = line.split()
        if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
            inodes.add("socket:[%s]" % fields[9])
try:
    held = {os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")}
except OSError:
    sys.exit(1)
sys.exit(0 if inodes & held else 1)
EOS
}

# Whether node N's service listens, or has ended (and never will).
cluster_node_up_or_ended() {
  cluster_pid_listens "${cluster_node_pid[$1]}" "${cluster_ports[$1]}" || ! kill -0 "${cluster_node_pid[$1]}" 2>/dev/null
}

# The node service runs in the installation's program folder, where the
# control file's mappings are found. When its port was taken meanwhile, it
# is started again on another, which the master's node list then names.
serve_cluster_node() {
  local n=$1 worker=$2 tries old
  local dest="$cluster_work/node$n"
  for tries in 1 2 3 4 5; do
    (cd "$dest/cgi" && exec "${ending_with_shell[@]}" "$cluster_build/tools/vx-tolvexnode" \
      --port "${cluster_ports[$n]}" --bind 127.0.0.1 --home "$dest" --secret "$dest/config/cluster.secret" \
      --store "$dest/registry.dat" --worker "$worker" --cpus "${cluster_node_cpus:-1}" \
      --control ../data/tolvexnode.control) > "$dest/logs/node.out" 2>&1 &
    cluster_pids+=($!)
    cluster_node_pid[$n]=$!
    cluster_poll 100 0.1 cluster_node_up_or_ended "$n" || break
    cluster_pid_listens "${cluster_node_pid[$n]}" "${cluster_ports[$n]}" && return 0
    grep -q "cannot listen on port" "$dest/logs/node.out" || break
    old=${cluster_ports[$n]}
    cluster_ports[$n]=$(free_loopback_port) || break
    [ ! -f "$cluster_work/master/config/nodelist.txt" ] ||
      sed -i "s/^Node 127\.0\.0\.1:$old,node$n,/Node 127.0.0.1:${cluster_ports[$n]},node$n,/" \
        "$cluster_work/master/config/nodelist.txt"
  done
  echo "node service $n did not start: $(cat "$dest/logs/node.out")" >&2
  return 1
}

lay_out_loopback_cluster() {
  local fasta=$3 timeout=$4 n
  cluster_work=$1
  cluster_build=$(realpath "$2")
  cluster_programs_built "$cluster_build" || return 1
  for n in single master node1 node2 node3; do
    [ ! -e "$cluster_work/$n" ] ||
      { echo "$cluster_work/$n exists already: lay the cluster out in a new folder" >&2; return 1; }
  done
  cluster_secret=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  cluster_install "$cluster_work/single" "$fasta" "$timeout" || return 1
  cluster_install "$cluster_work/master" "$fasta" "$timeout" -1 || return 1
  for n in 1 2 3; do
    cluster_install "$cluster_work/node$n" "$fasta" "$timeout" 0 || return 1
    cluster_ports[$n]=$(free_loopback_port)
  done
  if declare -F configure_loopback_installation > /dev/null; then
    for n in single master node1 node2 node3; do
      configure_loopback_installation "$cluster_work/$n" ||
        { echo "configure_loopback_installation failed for $cluster_work/$n" >&2; return 1; }
    done
  fi
  for n in 1 2 3; do
    printf 'Node 127.0.0.1:%s,node%s,1,Linux,%s,%s,0,%s,4,1\n' "${cluster_ports[$n]}" "$n" \
      "$cluster_work/node$n" "$cluster_work/node$n" "$n"
  done > "$cluster_work/master/config/nodelist.txt"
  cluster_prepare "$cluster_work/single" || return 1
  for n in 1 2 3; do cluster_prepare "$cluster_work/node$n" || return 1; done
  for n in 1 2 3; do serve_cluster_node "$n" "$cluster_work/node$n/cgi/nph-tolvex1" || return 1; done
  cluster_prepare "$cluster_work/master" || return 1
  for n in 1 2 3; do
    if ! grep -q '^part yeast ' "$cluster_work/node$n/node.log"; then
      echo "node $n was not told its part: $(cat "$cluster_work/node$n/node.log")" >&2
      return 1
    fi
  done
}

prepare_cluster_anew() {
  local dest="$cluster_work/$1"
  local stopped=${cluster_dbprep_pid[$dest]} pid others=()
  kill "$stopped" 2>/dev/null || true
  wait "$stopped" 2>/dev/null || true
  for pid in "${cluster_pids[@]}"; do [ "$pid" = "$stopped" ] || others+=("$pid"); done
  cluster_pids=("${others[@]}")
  cluster_prepare "$dest"
}

stop_loopback_cluster() {
  local pid
  for pid in "${cluster_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${cluster_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  cluster_pids=()
}
