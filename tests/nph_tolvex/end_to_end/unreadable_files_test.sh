#!/usr/bin/env bash
# Files that are there but that the web server's account cannot read, run end
# to end as that account: each refuses the search with a message that names
# the file and why, and none is taken for a file that is absent.
# - Each prepared piece of the database (sequences, index, accessions), its
#   statistics file and the FASTA file the titles come from, at mode 000,
#   the database memory mapped and then read: message 12, never SUCCESS
#   over fewer entries; a web request's page shows the message, not the
#   counts of an end page.
# - The modification aliases file at mode 000, as a link to nothing, as a
#   folder or as a file whose reading fails: message 526 naming why; a
#   search without the file is searched.
# - The unimod file at mode 000 or as a folder: message 527 with why; the quantitation
#   file at mode 000, in a search with a quantitation method: 530 with why.
# - Security on: a users or groups file at mode 000, or the sessions folder
#   at mode 000, refuses the command line's search and a web request with
#   message 528, never as a user who is not logged in (440, 442); without
#   the users and groups files the command line searches.
# - As root: a search and a tolvex-dbprep of root's are refused before they
#   write anything into the installation, and a command-line session file the web server's
#   account cannot read refuses its search with message 590 and why.
# Run as root, the installation's permissions are those the
# commands of docs/web-server.md give it under a web server, and the searches and tolvex-dbprep
# run as www-data; run as another user, as that user, whom mode 000 stops
# alike.
#
#   unreadable_files_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
skip() { echo "SKIPPED: $*"; exit 77; }

mgf="$shared/yeast/demo.mgf"
fasta="$shared/yeast/small-yeast.fasta"
[ -f "$mgf" ] && [ -f "$fasta" ] || skip "the shared test data is absent ($shared/yeast)"
# shellcheck source=../../../scripts/installation.sh
. "$source_dir/scripts/installation.sh"
# For fail and demo_request; this test lays out its installation itself.
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_unreadable_XXXXXX")
chmod 0755 "$work"
root="$work/install"
cleanup() {
  stop_dbprep
  rm -rf "$work"
}
trap cleanup EXIT
export ASAN_OPTIONS=detect_leaks=0

lay_out_installation "$root" "$build" "$fasta" 0 2
account=()
if [ "$(id -u)" -eq 0 ]; then
  awk '$0 == "    cd /srv/tolvex" { block = 1 }
    block && /^$/ { exit } block { print substr($0, 5) }' "$source_dir/docs/web-server.md" > "$work/permissions.sh"
  grep -q '^chown' "$work/permissions.sh" || fail "no permission commands in docs/web-server.md"
  sed -i "s|/srv/tolvex|$root|g" "$work/permissions.sh"
  bash -e "$work/permissions.sh" || fail "the permission commands of docs/web-server.md failed"
  account=(setpriv --reuid=www-data --regid=www-data --init-groups)
  start_dbprep "$root" www-data
else
  start_dbprep "$root"
fi
cp "$mgf" "$work/demo.mgf"
chmod 0644 "$work/demo.mgf"
mapfile -t demo < <(demo_field_pairs)
piece="$root/sequence/yeast/$(basename "$fasta" .fasta)"

# A command-line search as the web server's account; output in $work/out.
search() {
  (cd "$root/cgi" && "${account[@]}" ./nph-tolvex1 1 -commandline "${demo[@]}" FILE "$work/demo.mgf") \
    > "$work/out" 2>&1 || true
}

# The same search as a web request from 127.0.0.1; the page in $work/page.
mgf="$work/demo.mgf" demo_request > "$work/request"
chmod 0644 "$work/request"
web_search() {
  (cd "$root/cgi" && env -i PATH="$PATH" ASAN_OPTIONS="$ASAN_OPTIONS" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=POST \
    SERVER_PROTOCOL=HTTP/1.1 SERVER_SOFTWARE=Test REMOTE_ADDR=127.0.0.1 \
    CONTENT_TYPE="multipart/form-data; boundary=$request_boundary" \
    CONTENT_LENGTH="$(stat -c %s "$work/request")" "${account[@]}" ./nph-tolvex1 1 < "$work/request") \
    > "$work/page" 2>&1 || true
}

# The last search succeeded.
searched() {
  [ "$(sed -n 1p "$work/out")" = SUCCESS ] || fail "$1: the search did not succeed: $(head -c 600 "$work/out")"
}

# The last search was refused with message $2 whose text holds $3.
refused() {
  local what=$1 number=$2 text=$3
  [ "$(sed -n 1p "$work/out")" = "FATAL_ERROR: $(printf 'M%05d' "$number")" ] && grep -qF "$text" "$work/out" ||
    fail "$what: not refused with message $number naming [$text]: $(head -c 600 "$work/out")"
}

unreadable() { chmod 000 "$1"; }

# 1. The database's files, mapped and read.
for mapping in mapped read; do
  search
  searched "the $mapping database"
  for file in "$piece.s00" "$piece.i00" "$piece.a00" "$piece.stats" "$piece.fasta"; do
    mode=$(stat -c %a "$file")
    unreadable "$file"
    search
    chmod "$mode" "$file"
    relative="../sequence/yeast/$(basename "$file")"
    refused "$file, $mapping" 12 "Can't open $relative for \"reading\". Error Permission denied"
  done
  if [ "$mapping" = mapped ]; then
    unreadable "$piece.s00"
    web_search
    chmod 0660 "$piece.s00"
    grep -qF "Can't open ../sequence/yeast/$(basename "$piece").s00 for \"reading\". Error Permission denied" \
      "$work/page" && ! grep -q 'sequences and .* residues checked' "$work/page" ||
      fail "a web request over a sequence piece it cannot read: $(tail -20 "$work/page")"
    # Then the database read, not mapped.
    stop_dbprep
    sed -i 's/\t1234\t1\t1\t1\t/\t1234\t1\t0\t1\t/' "$root/config/tolvex.dat"
    grep -qP '\t1234\t1\t0\t1\t' "$root/config/tolvex.dat" || fail "the database is still mapped"
    if [ "${#account[@]}" -gt 0 ]; then start_dbprep "$root" www-data; else start_dbprep "$root"; fi
  fi
done

# 2. The modification aliases file.
aliases="$root/config/mod_aliases"
[ ! -e "$aliases" ] || fail "the installation has a $aliases"
echo "'Iodoacetamide (C)' = 'Carbamidomethyl (C)'" > "$aliases"
unreadable "$aliases"
search
refused "aliases at mode 000" 526 "The modification aliases file cannot be read: ../config/mod_aliases: Permission denied"
rm -f "$aliases"
ln -s "$work/gone" "$aliases"
search
refused "aliases as a link to nothing" 526 "../config/mod_aliases: is a link to nothing ($work/gone)"
rm -f "$aliases"
# A folder in its place is no file of aliases, nor a file whose reading
# fails (the program's own memory, read from address 0).
mkdir "$aliases"
search
refused "aliases as a folder" 526 "../config/mod_aliases: is a folder"
rmdir "$aliases"
ln -s /proc/self/mem "$aliases"
search
refused "aliases whose reading fails" 526 "../config/mod_aliases: reading failed after 0 bytes: Input/output error"
rm -f "$aliases"
search
searched "without an aliases file"

# 3. The unimod file.
unreadable "$root/config/unimod.xml"
search
chmod 0644 "$root/config/unimod.xml"
refused "unimod.xml at mode 000" 527 "The unimod file ../config/unimod.xml cannot be read: Permission denied"
mv "$root/config/unimod.xml" "$work/unimod.xml"
mkdir "$root/config/unimod.xml"
search
rmdir "$root/config/unimod.xml"
mv "$work/unimod.xml" "$root/config/unimod.xml"
refused "unimod.xml as a folder" 527 "The unimod file ../config/unimod.xml cannot be read: is a folder"
# The quantitation file, read by a search with a quantitation method.
quantitation() {
  (cd "$root/cgi" && "${account[@]}" ./nph-tolvex1 1 -commandline "${demo[@]}" QUANTITATION "SILAC K+8 R+10" \
    FILE "$work/demo.mgf") > "$work/out" 2>&1 || true
}
quantitation
searched "a search with a quantitation method"
unreadable "$root/config/quantitation.xml"
quantitation
chmod 0644 "$root/config/quantitation.xml"
refused "quantitation.xml at mode 000" 530 "The quantitation file ../config/quantitation.xml cannot be read: Permission denied"

# 4. Security on.
options="$root/config/security_options.xml"
sed -i 's|<tss:securityEnabled>[^<]*</tss:securityEnabled>|<tss:securityEnabled>true</tss:securityEnabled>|' "$options"
grep -q '<tss:securityEnabled>true</tss:securityEnabled>' "$options" || fail "security is not on in $options"
search
searched "security on without users or groups files"
for file in user.xml group.xml; do
  echo '<?xml version="1.0"?>' > "$root/config/$file"
  unreadable "$root/config/$file"
  search
  refused "$file at mode 000" 528 "Security is on and ../config/$file cannot be read: Permission denied"
  web_search
  grep -qF "Security is on and ../config/$file cannot be read: Permission denied" "$work/page" &&
    ! grep -q 'M0044[02]' "$work/page" || fail "a web request with $file at mode 000: $(tail -20 "$work/page")"
  rm -f "$root/config/$file"
done
sessions_mode=$(stat -c %a "$root/sessions")
unreadable "$root/sessions"
search
chmod "$sessions_mode" "$root/sessions"
refused "the sessions folder at mode 000" 528 "Security is on and ../sessions cannot be read: Permission denied"
! grep -q 'M0044[02]' "$work/out" || fail "an unreadable sessions folder asks for a login: $(cat "$work/out")"

# 5. Run as root, security on: root's search in the installation the web
#    server's account owns is refused before it writes anything but its
#    refusal in the account's error log (message 12, the control file and
#    why), and so is root's tolvex-dbprep (no file left root's or replaced);
#    that account's search then searches; a
#    command-line session file the account cannot read refuses its search
#    naming the file and why (never "not logged in", never HTML), and once
#    the file is gone the search makes it again and searches.
if [ "${#account[@]}" -gt 0 ]; then
  rm -f "$root/sessions/cmd_cmdlinesession" "$root/sessions/.session-locks"
  # What the account's programs write (the logs but for their entries),
  # each file's inode too: a file replaced by root's is root's even when it
  # is handed back.
  installation_state() {
    (cd "$root" && find data sessions tmp -printf '%p %i %u:%g %m %s\n' && find logs -printf '%p %i %u:%g %m\n') | sort
  }
  before=$(installation_state)
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${demo[@]}" FILE "$work/demo.mgf") > "$work/out" 2>&1 || true
  refused "a search as root" 12 "Can't open ../data/tolvex.control for \"writing\". Error Operation not permitted"
  after=$(installation_state)
  [ "$before" = "$after" ] || fail "root's refused search changed the installation: $(diff <(echo "$before") <(echo "$after"))"
  # tolvex-dbprep as root, the account's stopped: refused as the search is,
  # before it writes anything; the account's starts again.
  stop_dbprep
  before=$(installation_state)
  status=0
  (cd "$root/cgi" && exec timeout 600 ../bin/tolvex-dbprep -c ../config/tolvex.dat) > "$work/out" 2>&1 || status=$?
  [ "$status" -eq 1 ] && grep -qF "cannot use the control file ../data/tolvex.control: Operation not permitted" "$work/out" ||
    fail "tolvex-dbprep as root: exit code $status: $(head -c 600 "$work/out")"
  after=$(installation_state)
  [ "$before" = "$after" ] ||
    fail "root's refused tolvex-dbprep changed the installation: $(diff <(echo "$before") <(echo "$after"))"
  start_dbprep "$root" www-data
  search
  searched "the web server account's search after root's"
  [ "$(stat -c %U "$root/sessions/cmd_cmdlinesession")" = www-data ] || fail "the account's session file is not its own"
  rm -f "$root/sessions/cmd_cmdlinesession"
  (umask 077 && echo '<?xml version="1.0"?>' > "$root/sessions/cmd_cmdlinesession")
  search
  refused "a command-line session file of root's" 590 \
    "The command-line session cannot be used: The session file cmd_cmdlinesession is there but cannot be loaded: "
  grep -qF 'Permission denied' "$work/out" && ! grep -q 'M0044[02]\|<' "$work/out" ||
    fail "the unreadable session file is not named with why: $(cat "$work/out")"
  rm -f "$root/sessions/cmd_cmdlinesession"
  search
  searched "the account's search once root's session file is gone"
fi
echo "PASSED"
