#!/usr/bin/env bash
# How a cluster master bounds its nodes in time and which definition files a
# search asks of them, on a master and three loopback nodes of the
# 56-protein yeast database:
#  1. The lay-out and a search leave no error in the master's log, and the
#     results file is the one computer's.
#  1b. A peer without the secret holds 48 silent connections to each node
#     (more than a node's 16 places of work) and opens a new one for each a
#     node closes: the master is served, no node is given up, and the
#     results file is the one computer's.
#  2. With the master's IPCTimeout at 10 seconds, a relay holding no secret
#     passes node 2's first results record on one byte every 4 seconds
#     (each byte well within the time-out): the master gives node 2 up
#     (509), the others search its part, and the matches are the one
#     computer's.
#  3. The master's record of what its nodes were sent removed, so that a
#     search sends every node each definition file it reads: a relay cuts
#     the first file to node 2 in half and goes silent. Node 2 is sent no
#     second file (one stall in all), is given up (509) and the record
#     names nothing it did not take; the matches are the one computer's.
#  4. Each definition file of the node file list removed, changed and added
#     on the master (and on the one computer alike), and each on the nodes
#     only (one removed from the master keeps the nodes' copies; one the
#     lay-out lacks is put on the nodes alone, the master's record of what
#     it sent them removed): the cluster and the one
#     computer give the same outcome, the same results file on success and
#     the same message on failure (cluster_translated_test.sh puts the
#     genetic codes a nucleic-acid search reads on the nodes only).
#
#   cluster_deadlines_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA PART
#
# PART "nodes" runs 1 to 3 with the demonstration spectra; "laid-out"
# runs the rows of 4 for the files the lay-out holds (changed, removed),
# "not-laid-out" those for the files it lacks (on the nodes only, added,
# removed again), each with the first seven spectra (a row's outcome is
# decided by the definition files, not by the number of spectra). Each
# part has a cluster of its own, so that the three run side by side.
part=${4:-}
case $part in
  nodes | laid-out | not-laid-out) ;;
  *) echo "FAILED: the part to run is nodes, laid-out or not-laid-out, not \"$part\"" >&2; exit 1 ;;
esac
# shellcheck source=cluster_test_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/cluster_test_start.sh" "tolvex_deadlines_$part" "$@"

ipc_timeout() { sed -i "s/^IPCTimeout\t.*/IPCTimeout\t$1/" "$work/master/config/tolvex.dat"; }

lay_out_loopback_cluster "$work" "$build" "$fasta" 300 2> "$work/layout.err" ||
  fail "the loopback cluster could not be laid out: $(cat "$work/layout.err")"
record="$work/master/data/tolvex.control.definitions"

if [ "$part" = nodes ]; then
  search "$work/single" "$work/single.out"
  single=$(results_of "$work/single" "$work/single.out")
  list "$single" > "$work/single.list"

  # 1. A sound run logs no error on the master.
  search "$work/master" "$work/master.out"
  sound=$(results_of "$work/master" "$work/master.out")
  diff <(timeless "$single") <(timeless "$sound") > "$work/diff" ||
    fail "the search on the nodes wrote another results file: $(head -20 "$work/diff")"
  [ ! -e "$work/master/logs/errorlog.txt" ] || ! grep -q Error "$work/master/logs/errorlog.txt" ||
    fail "the master's log of a sound run holds errors:" \
      "$(grep -A1 '^Error' "$work/master/logs/errorlog.txt" | head -20)"

  # 1b. A stranger holding connections to every node; it ends by itself after
  # 10 minutes or 20000 connections at most.
  flood_pid=
  stop_extras() {
    [ -z "$flood_pid" ] || { kill "$flood_pid" 2>/dev/null || true; wait "$flood_pid" 2>/dev/null || true; }
    flood_pid=
  }
  python3 "$source_dir/tests/nph_tolvex/end_to_end/door_strangers.py" silent 48 600 20000 \
    "${cluster_ports[1]}" "${cluster_ports[2]}" "${cluster_ports[3]}" > "$work/flood.log" 2>&1 &
  flood_pid=$!
  for _ in $(seq 300); do grep -q '^holding$' "$work/flood.log" && break; sleep 0.1; done
  grep -q '^holding$' "$work/flood.log" || fail "the stranger could not hold its connections: $(cat "$work/flood.log")"
  search "$work/master" "$work/flooded.out" || true
  [ "$(sed -n 1p "$work/flooded.out")" = SUCCESS ] ||
    fail "the search failed while a stranger held connections: $(cat "$work/flooded.out" "$work/flooded.out.err")"
  flooded=$(results_of "$work/master" "$work/flooded.out")
  stop_extras
  grep -q '^opened ' "$work/flood.log" ||
    fail "the stranger did not hold its connections to the end: $(cat "$work/flood.log")"
  diff <(timeless "$single") <(timeless "$flooded") > "$work/diff" ||
    fail "the search while a stranger held connections wrote another results file: $(head -20 "$work/diff")"

  # The search through the relay in front of node 2 ends with node 2 given
  # up and the one computer's matches.
  given_up() {
    local name=$1 out="$work/$1.out" file
    search "$work/master" "$out" || [ $? != 124 ] || fail "$name: the search was still waiting after 10 minutes"
    file=$(results_of "$work/master" "$out")
    grep -q "^Warn[0-9]*=Cluster node on port $relay_port at address 127.0.0.1 has failed - database entries" "$file" ||
      fail "$name: node 2 is not named as failed: $(grep '^Warn' "$file"; cat "$work/relay.log")"
    list "$file" | grep -v -e '^Warnings of the search:$' -e '^  Cluster node on port ' > "$work/$name.list"
    diff "$work/single.list" "$work/$name.list" > "$work/diff" ||
      fail "$name: other matches than one computer's: $(head -20 "$work/diff")"
  }

  # 2. A results record trickled.
  ipc_timeout 10
  relay_node2 trickle 4
  given_up trickle
  grep -q 'trickled$' "$work/relay.log" || fail "trickle: the relay trickled nothing"

  # 3. A definition file stalled half way.
  [ -s "$record" ] || fail "the master's tolvex-dbprep recorded nothing it sent"
  rm "$record"
  # The files go in the order of their names: the enzymes file first, whose
  # record the relay cuts (1024 bytes or more), so that node 2 takes none.
  [ "$(wc -c < "$work/master/config/enzymes")" -ge 1024 ] || fail "the enzymes file is too short for the relay to cut"
  relay_node2 stall
  given_up stall
  [ "$(grep -c 'stalled$' "$work/relay.log")" = 1 ] ||
    fail "stall: node 2 was sent more after a failed transfer: $(cat "$work/relay.log")"
  grep -q " 127.0.0.1:$relay_port/" "$record" && fail "stall: the record names a file node 2 did not take"
  stop_relay
fi

# 4. Each definition file removed, changed and added on the master and the
#    one computer: the same outcome on both.
if [ "$part" != nodes ]; then
  peaks="$work/few.mgf"
  awk '/^BEGIN IONS/ { n++ } n <= 7' "$mgf" > "$peaks"
  same_outcome() {
    local what=$1 single_out="$work/table_single.out" master_out="$work/table_master.out"
    search "$work/single" "$single_out" || true
    search "$work/master" "$master_out" || true
    local ended
    ended=$(sed -n 1p "$single_out")
    [ "$(sed -n 1p "$master_out")" = "$ended" ] ||
      fail "$what: the cluster ended $(head -3 "$master_out"), the one computer $(head -3 "$single_out")"
    if [ "$ended" = SUCCESS ]; then
      local on_one on_nodes
      on_one=$(results_of "$work/single" "$single_out")
      on_nodes=$(results_of "$work/master" "$master_out")
      grep -q '^Warn' "$on_nodes" && fail "$what: the search on the nodes warns: $(grep '^Warn' "$on_nodes")"
      diff <(timeless "$on_one") <(timeless "$on_nodes") > "$work/diff" ||
        fail "$what: the search on the nodes wrote another results file: $(head -20 "$work/diff")"
    else
      # The message as it names the installation's own folder.
      local on_one on_nodes
      on_one=$(sed -n 2p "$single_out" | sed "s|$work/single/|INSTALLATION/|g")
      on_nodes=$(sed -n 2p "$master_out" | sed "s|$work/master/|INSTALLATION/|g")
      [ "$on_nodes" = "$on_one" ] || fail "$what: the cluster said $on_nodes, the one computer $on_one"
    fi
  }
  # The file changed in both installations in a way its reader takes.
  change() {
    local dest
    for dest in single master; do
      case $1 in
        *.xml|*.xsd) printf '<!-- changed -->\n' >> "$work/$dest/cgi/$1" ;;
        *) printf '\n' >> "$work/$dest/cgi/$1" ;;
      esac
    done
  }
  # Content for a file the lay-out does not hold.
  added_content() {
    case $1 in
      ../config/mod_aliases) printf '# no alias\n' ;;
      ../config/taxonomy) printf 'Title:Fungi\nInclude: 4751\n*\n' ;;
      *.dmp) printf '%s\t|\t%s\t|\n' 4932 4751 ;;
    esac
  }
  definition_files=(../config/enzymes ../config/tolvex.dat ../config/quantitation.xml
    ../html/xmlns/schema/quantitation_1/quantitation_1.xsd ../config/unimod.xml ../config/mod_aliases
    ../html/xmlns/schema/unimod_2/unimod_2.xsd ../config/taxonomy ../config/fragmentation_rules
    ../taxonomy/usernodes.dmp ../taxonomy/gencode.dmp)
  for file in "${definition_files[@]}"; do
    if [ -e "$work/master/cgi/$file" ]; then
      [ "$part" = laid-out ] || continue
      for dest in single master; do cp -p "$work/$dest/cgi/$file" "$work/$dest.kept"; done
      change "$file"
      same_outcome "$file changed"
      for dest in single master; do rm "$work/$dest/cgi/$file"; done
      same_outcome "$file removed (on the nodes only)"
      for dest in single master; do cp -p "$work/$dest.kept" "$work/$dest/cgi/$file"; done
    else
      [ "$part" = not-laid-out ] || continue
      # The nodes' own copies, of which the master's record names nothing.
      rm -f "$record"
      for n in 1 2 3; do
        mkdir -p "$(dirname "$work/node$n/cgi/$file")"
        added_content "$file" > "$work/node$n/cgi/$file"
      done
      same_outcome "$file on the nodes only"
      for n in 1 2 3; do rm "$work/node$n/cgi/$file"; done
      for dest in single master; do
        mkdir -p "$(dirname "$work/$dest/cgi/$file")"
        added_content "$file" > "$work/$dest/cgi/$file"
      done
      same_outcome "$file added"
      for dest in single master; do rm "$work/$dest/cgi/$file"; done
      same_outcome "$file removed after it was added"
    fi
  done
fi
echo "PASSED"
