#!/usr/bin/env bash
# The installation scripts themselves, with databases of two entries:
#  1. lay_out_installation never removes or overwrites a file it did not
#     lay out. A folder that holds files of someone else is refused, the
#     files named and left as they were. An installation laid out again
#     keeps what was added to it: a database line in config/tolvex.dat, a
#     FASTA file with compressed files beside it, compressed files beside
#     the laid-out FASTA file, a results file, a log, a page in cgi/. Laid
#     out with another FASTA file while tolvex.dat holds that line (the new
#     lay-out would write another tolvex.dat), or onto a FASTA file someone
#     put where the new copy would go, it is refused before it changes
#     anything, and names the file. With tolvex.dat as it was laid out, the
#     other FASTA file replaces the old copy, and the added files stay. A
#     folder of the installation replaced by a link to a folder of the
#     user's, or a laid-out file replaced by a link, is refused before
#     anything changes, here or where the link leads, and named as such. A
#     refusal names the command to run again that the caller gives. A
#     loopback cluster is refused where one of its installations exists.
#  2. start_dbprep and prepare_cluster_anew return once the tolvex-dbprep
#     they started prints "ready", never on a "ready" that an earlier start
#     left in the log, which keeps what earlier starts wrote: a stand-in
#     tolvex-dbprep prints it a second after it starts, and notes its
#     process id when it does. One that ends without "ready" is reported,
#     whatever the log held before.
#  3. demo.sh --proteome in a clone with no proteome beside it stops before
#     it installs, builds or lays out anything, and says where to fetch the
#     proteome and how to point the script at it.
#
#   installation_scripts_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
source_dir=$2
fail() { echo "FAILED: $*" >&2; exit 1; }
# shellcheck source=../../../scripts/installation.sh
. "$source_dir/scripts/installation.sh"
# shellcheck source=../../../scripts/loopback_cluster.sh
. "$source_dir/scripts/loopback_cluster.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_installation_XXXXXX")
cleanup() {
  stop_dbprep
  stop_loopback_cluster
  rm -rf "$work"
}
trap cleanup EXIT

printf '>P1 first\nMKWVTFISLLLLFSSAYSR\n>P2 second\nMDSKGSSQKGSRLLLLLVVSNLLLCQGVVS\n' > "$work/small.fasta"
printf '>Q1 other\nMAGLNKDEKR\n>Q2 other\nMSTNPKPQRK\n' > "$work/other.fasta"

# Every file under a folder with its SHA-256 sum, the list .laid_out aside.
sums() { (cd "$1" && find . -type f ! -name .laid_out -exec sha256sum {} + | sort -k 2); }
# Lays out $1 with FASTA $2; standard error in $work/err.
lay_out() { lay_out_installation "$1" "$build" "$2" 0 2 > "$work/out" 2> "$work/err"; }

# 1a. A folder of someone else's.
home="$work/home"
mkdir -p "$home/notes"
echo 'chapter 1' > "$home/thesis.txt"
echo 'to do' > "$home/notes/list.txt"
sums "$home" > "$work/home.before"
lay_out "$home" "$work/small.fasta" && fail "a folder of someone else's files was laid out"
grep -q "^lay_out_installation: $home holds what was not laid out here .*: notes thesis.txt\. Nothing was changed" \
  "$work/err" || fail "the refusal does not name the folder's files: $(cat "$work/err")"
sums "$home" | cmp -s - "$work/home.before" || fail "the refused folder was changed"
[ "$(find "$home" | wc -l)" -eq 4 ] || fail "the refused folder was added to: $(find "$home")"
# A script that lays out for the user names its own command.
(lay_out_again="run scripts/demo.sh again" && lay_out "$home" "$work/small.fasta") &&
  fail "a folder of someone else's files was laid out"
grep -q "Nothing was changed: move $home away, then run scripts/demo.sh again\.$" "$work/err" ||
  fail "the refusal does not name the command to run again: $(cat "$work/err")"

# 1b. Laid out, files added, laid out again.
root="$work/install"
lay_out "$root" "$work/small.fasta" || fail "a new folder was not laid out: $(cat "$work/err")"
grep -q ' config/tolvex.dat$' "$root/.laid_out" || fail "the list of what was laid out names no tolvex.dat"
sed -i '/^yeast\t/a mine\t../sequence/mine/mine.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t2\t3\t0' "$root/config/tolvex.dat"
mkdir -p "$root/sequence/mine" "$root/data/20261214"
cp "$work/other.fasta" "$root/sequence/mine/mine.fasta"
for file in sequence/mine/mine.fasta.a00 sequence/yeast/small.fasta.a00 data/20261214/F000001.dat logs/dbprep.out \
  cgi/search.html; do
  echo "made by the user or a program: $file" > "$root/$file"
done
sums "$root" | grep -v -e ' \./config/tolvex.dat$' -e ' \./sequence/yeast/small.fasta$' > "$work/added"
cp "$root/config/tolvex.dat" "$work/tolvex.dat.mine"
lay_out "$root" "$work/small.fasta" || fail "an installation with added files was not laid out again: $(cat "$work/err")"
sums "$root" | grep -v -e ' \./config/tolvex.dat$' -e ' \./sequence/yeast/small.fasta$' | cmp -s - "$work/added" ||
  fail "laid out again, the installation lost or changed added files"
cmp -s "$root/config/tolvex.dat" "$work/tolvex.dat.mine" || fail "laid out again, the user's tolvex.dat was replaced"
grep -q "config/tolvex.dat was changed since it was laid out; it stays as it is" "$work/out" ||
  fail "the lay-out does not say that it kept the changed tolvex.dat: $(cat "$work/out")"

# 1c. Another FASTA file: refused while tolvex.dat holds the user's line,
#     or where a file of the user's lies at the new copy's path.
sums "$root" > "$work/before"
lay_out "$root" "$work/other.fasta" && fail "a lay-out replaced the user's tolvex.dat"
grep -q "^lay_out_installation: in $root, config/tolvex.dat was changed since it was laid out.* Nothing was changed" \
  "$work/err" || fail "the refusal does not name tolvex.dat: $(cat "$work/err")"
sums "$root" | cmp -s - "$work/before" || fail "the refused lay-out changed the installation"
sed -i '/^mine\t/d' "$root/config/tolvex.dat"
echo 'the user'"'"'s own other.fasta' > "$root/sequence/yeast/other.fasta"
sums "$root" > "$work/before"
lay_out "$root" "$work/other.fasta" && fail "a lay-out wrote over a FASTA file of the user's"
grep -q "^lay_out_installation: in $root, sequence/yeast/other.fasta would be written over, but was not laid out" \
  "$work/err" || fail "the refusal does not name the user's FASTA file: $(cat "$work/err")"
sums "$root" | cmp -s - "$work/before" || fail "the refused lay-out changed the installation"
rm "$root/sequence/yeast/other.fasta"

# 1d. With tolvex.dat as laid out, the other FASTA file replaces the copy.
lay_out "$root" "$work/other.fasta" || fail "another FASTA file was not laid out: $(cat "$work/err")"
[ ! -e "$root/sequence/yeast/small.fasta" ] || fail "the copy of the earlier FASTA file stayed"
cmp -s "$root/sequence/yeast/other.fasta" "$work/other.fasta" || fail "the new FASTA file was not copied"
grep -q '^yeast	../sequence/yeast/other.fasta	' "$root/config/tolvex.dat" || fail "tolvex.dat names another file"
sums "$root" | grep -v -e ' \./config/tolvex.dat$' -e ' \./sequence/yeast/other.fasta$' | cmp -s - "$work/added" ||
  fail "laid out with another FASTA file, the installation lost or changed added files"

# 1e. Folders and files of the installation replaced by links: nothing is
#     written or removed through them. The user's own folder holds a copy
#     of the laid-out FASTA file and notes; sequence/yeast leads there.
links="$work/links"
lay_out "$links" "$work/small.fasta" || fail "a new folder was not laid out: $(cat "$work/err")"
mine="$work/mine"
mkdir -p "$mine"
cp "$work/small.fasta" "$mine/small.fasta"
echo 'my notes' > "$mine/notes.txt"
mv "$links/sequence/yeast" "$work/yeast.laid_out"
ln -s "$mine" "$links/sequence/yeast"
sums "$mine" > "$work/mine.before"
sums "$links" > "$work/before"
lay_out "$links" "$work/other.fasta" && fail "a lay-out wrote through a folder replaced by a link"
grep -q "^lay_out_installation: in $links, sequence/yeast/other.fasta sequence/yeast/small.fasta lies in a folder" \
  "$work/err" || fail "the refusal does not name the paths through the link: $(cat "$work/err")"
sums "$mine" | cmp -s - "$work/mine.before" && [ "$(ls "$mine")" = "$(printf 'notes.txt\nsmall.fasta')" ] ||
  fail "the lay-out changed the folder the link leads to: $(ls "$mine")"
sums "$links" | cmp -s - "$work/before" || fail "the refused lay-out changed the installation"
rm "$links/sequence/yeast"
mv "$work/yeast.laid_out" "$links/sequence/yeast"
# A laid-out file replaced by a link to the user's own file.
echo 'my enzymes' > "$mine/enzymes"
ln -sf "$mine/enzymes" "$links/config/enzymes"
sums "$links" > "$work/before"
lay_out "$links" "$work/small.fasta" && fail "a lay-out took a laid-out file replaced by a link"
grep -q "^lay_out_installation: in $links, config/enzymes was laid out here as a file and is now a link or a folder\." \
  "$work/err" || fail "the refusal does not name the file replaced by a link: $(cat "$work/err")"
sums "$links" | cmp -s - "$work/before" && [ "$(cat "$mine/enzymes")" = 'my enzymes' ] ||
  fail "the refused lay-out changed the installation or the link's file"

# 1f. A loopback cluster is laid out only in installations that do not
#     exist yet: none is laid out beside one that holds files.
mkdir -p "$work/cluster/master"
echo 'to do' > "$work/cluster/master/notes.txt"
lay_out_loopback_cluster "$work/cluster" "$build" "$work/small.fasta" 10 2> "$work/err" &&
  fail "a cluster was laid out over an installation folder that holds files"
grep -q "^$work/cluster/master exists already: lay the cluster out in a new folder$" "$work/err" ||
  fail "the refusal does not name the cluster's folder that exists: $(cat "$work/err")"
[ "$(ls -A "$work/cluster")" = master ] && [ "$(ls -A "$work/cluster/master")" = notes.txt ] ||
  fail "the refused cluster lay-out changed its folder: $(find "$work/cluster")"

# 2. A stand-in tolvex-dbprep in an installation whose log holds the
#    "ready" of an earlier start.
standin="$work/standin"
mkdir -p "$standin"/{cgi,bin,config,logs}
cat > "$standin/bin/tolvex-dbprep" <<'EOS'
#!/usr/bin/env bash
echo "preparing"
sleep 1
[ ! -e ../config/fails ] || { echo "cannot prepare"; exit 1; }
echo $$ >> ../logs/readied
echo ready
exec sleep 600
EOS
chmod +x "$standin/bin/tolvex-dbprep"
echo ready > "$standin/logs/dbprep.out"
start_dbprep "$standin" || fail "the stand-in did not get ready: $(cat "$standin/logs/dbprep.out")"
[ "$(tail -n 1 "$standin/logs/readied" 2>/dev/null)" = "$dbprep_pid" ] ||
  fail "start_dbprep returned before the program it started (process $dbprep_pid) was ready"
[ "$(head -n 1 "$standin/logs/dbprep.out")" = ready ] && [ "$(grep -c '^ready$' "$standin/logs/dbprep.out")" -eq 2 ] ||
  fail "the log lost what the earlier start wrote: $(cat "$standin/logs/dbprep.out")"
# The cluster's restart: the stopped program's "ready" is in the log.
cluster_work=$work
cluster_dbprep_pid[$standin]=$dbprep_pid
cluster_pids=("$dbprep_pid")
dbprep_pid=
prepare_cluster_anew standin || fail "the stand-in was not started again: $(cat "$standin/logs/dbprep.out")"
restarted=${cluster_dbprep_pid[$standin]}
[ "$(tail -n 1 "$standin/logs/readied")" = "$restarted" ] ||
  fail "prepare_cluster_anew returned before the program it started (process $restarted) was ready"
[ "${cluster_pids[*]}" = "$restarted" ] || fail "the stopped program is still listed: ${cluster_pids[*]}"
stop_loopback_cluster
# One that fails.
touch "$standin/config/fails"
echo ready > "$standin/logs/dbprep.out"
start_dbprep "$standin" 2> "$work/err" && fail "start_dbprep took a program that ended without \"ready\" for ready"
grep -q '^cannot prepare$' "$work/err" || fail "the failure shows no log: $(cat "$work/err")"

# 3. A clone of demo.sh alone, nothing beside it: were the script to go on,
#    it would find no setup.sh to run.
clone="$work/clone"
mkdir -p "$clone/scripts"
cp "$source_dir/scripts/demo.sh" "$clone/scripts/"
(unset TOLVEX_SHARED_DATA && bash "$clone/scripts/demo.sh" --proteome) > "$work/out" 2> "$work/err" &&
  fail "demo.sh --proteome ran without the proteome"
missing="$clone/../shared/data/yeast/yeast-proteome.fasta"
for said in "$missing is missing" "UniProtKB/Swiss-Prot" \
  "https://rest.uniprot.org/uniprotkb/stream?format=fasta&query=organism_id:559292%20AND%20reviewed:true" \
  "Save it as yeast/yeast-proteome.fasta in a folder of your own, set TOLVEX_SHARED_DATA to that folder"; do
  grep -qF "$said" "$work/err" || fail "demo.sh --proteome without the proteome does not say \"$said\": $(cat "$work/err")"
done
[ "$(cd "$clone" && find . -mindepth 1)" = "$(printf './scripts\n./scripts/demo.sh')" ] && [ ! -s "$work/out" ] ||
  fail "demo.sh --proteome without the proteome went on: $(cd "$clone" && find .) $(cat "$work/out")"
echo "PASSED"
