#!/usr/bin/env bash
# A search gives the same results file whatever the number of search
# threads and however the threads happened to share the database entries:
# each search is run with one search thread, then twice each with two,
# three and eight (or eight alone). Every results file must equal the
# one-thread file of its search but for the header's times (exec_time,
# date, time): the same best peptides among equal scores, the same tenth
# matches, every protein of a listed match with its terms, the same
# homology thresholds (qplughole), the same matches of the second pass.
#
# The searches: the demonstration search against small-yeast, plain, with
# a decoy search and with a quantitation method of two mass components
# (each thread searches each entry with both), and against the reviewed
# yeast proteome (these with
# one thread and eight only); against the proteome a few spectra searched
# error-tolerant and with a decoy search, and two sequence
# queries (an error-tolerant tag, a seq() qualifier) whose matches tie at
# one score. Their lists are full, and matches of one score fall on both
# sides of the tenth place: a listed peptide that one thread met in an
# earlier entry and another in a later one must name both entries, also
# when the later thread's tenth place held a peptide of another entry
# that ties with it.
#
#   thread_count_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA
#
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
# shellcheck source=installed_search.sh
. "$source_dir/tests/nph_tolvex/end_to_end/installed_search.sh"
open_installation thread_count "$shared/yeast/small-yeast.fasta" 1

# Lays the installation out again for a database and a number of search
# threads (the results folder stays) and prepares the database anew.
use_database() {
  stop_dbprep
  lay_out_installation "$root" "$build" "$1" 0 "$2"
  start_dbprep "$root"
}

# Runs each search (one word list of NAME VALUE fields an argument, a value
# with blanks in quotes, added to the demonstration search's; "SEARCH SQ"
# makes it a sequence query search) of the peak list or query file in mgf
# against FASTA, with one
# thread and then twice with each number of threads in counts (two, three
# and eight unless set), and compares the results files; one[i] is the
# one-thread results file of search i.
compare_thread_counts() {
  local database=$1
  shift
  local searches=("$@") i threads round results fields
  one=()
  use_database "$database" 1
  for i in "${!searches[@]}"; do
    mapfile -t fields < <(fields_of "${searches[i]}")
    one[i]=$(search_with "${fields[@]}")
    if grep -q '^q[0-9]*_p10=' "${one[i]}"; then tenth=yes; fi
  done
  for threads in ${counts:-2 3 8}; do
    use_database "$database" "$threads"
    for round in 1 2; do
      for i in "${!searches[@]}"; do
        mapfile -t fields < <(fields_of "${searches[i]}")
        results=$(search_with "${fields[@]}")
        cmp -s <(timeless "${one[i]}") <(timeless "$results") ||
          fail "$(basename "$database") '${searches[i]}' with $threads threads (round $round) differs from one thread:
$(diff <(timeless "${one[i]}") <(timeless "$results") | head -20)"
      done
    done
  done
}

# The words of one search's fields, one a line (a value with blanks in
# quotes).
fields_of() { [ -z "$1" ] || printf '%s' "$1" | xargs -n 1 printf '%s\n'; }

# The demonstration search with further fields; a SEARCH field given
# takes the place of the demonstration search's.
search_with() {
  if [ "${1:-}" = SEARCH ]; then
    local output demo
    output=$(mktemp "$work/out_XXXXXX")
    mapfile -t demo < <(demo_field_pairs | sed "/^SEARCH\$/{n;s/.*/$2/}")
    shift 2
    (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${demo[@]}" "$@" FILE "$mgf") > "$output" ||
      fail "exit code $? from the search with $*: $(cat "$output")"
    results_of "$output"
  else
    demo_search "$@"
  fi
}

# Fails unless the first listed match of PEPTIDE in FILE names the
# proteins given, in that order.
expect_proteins() {
  local file=$1 peptide=$2
  shift 2
  local line
  line=$(grep -E "^q[0-9]+_p[0-9]+=[^;]*,$peptide," "$file" | head -1)
  [ "$(echo "$line" | grep -o '"[^"]*"' | tr -d '"' | tr '\n' ' ')" = "$* " ] ||
    fail "$peptide is not listed in $* in $file: $line"
}

tenth=
# The demonstration search, one thread against eight: against small-yeast
# (no peptide of which is in two entries), plain, with a decoy search and
# with SILAC's light and heavy components, and against the proteome.
counts=8 compare_thread_counts "$shared/yeast/small-yeast.fasta" "" "DECOY 1" "QUANTITATION 'SILAC K+8 R+10'"
counts=8 compare_thread_counts "$shared/yeast/yeast-proteome.fasta" ""

# Spectra whose peptides also fit their queries with an unsuspected
# modification, some scoring higher so (NFLETVELQVGLK of scan 141 at 3+
# with one hydrogen more), and scan 136, whose tenth place ties with
# peptides of other entries. Searched against the proteome error-tolerant
# and with a decoy search.
awk 'BEGIN { RS = "END IONS\n"; ORS = "" }
  /TITLE=demo\.(10|15|27|31|40|136|141)\./ { print $0 "END IONS\n" }' "$mgf" > "$work/few.mgf"
mgf=$work/few.mgf
compare_thread_counts "$shared/yeast/yeast-proteome.fasta" "ERRORTOLERANT 1" "DECOY 1"
# The matches of the second pass: after the key, the peptide is the fifth
# field and the modification marks the seventh (X: unsuspected).
awk -F '[=,]' '/^Content-Type: / { listing = /name="et_peptides"/ }
  listing && /^q[0-9]+_p[0-9]+=/ { n++; if ($6 == "NFLETVELQVGLK") { found++; marked += $8 ~ /X/ } }
  END { exit !(n > 0 && found == 1 && marked == 0) }' "${one[0]}" ||
  fail "the error-tolerant matches of ${one[0]} list NFLETVELQVGLK otherwise than once as it is"
q=$(awk '/^Content-Type: .*name="query[0-9]+"/ { n = $0; gsub(/[^0-9]/, "", n) }
  /^title=demo%2e136%2e/ { print n; exit }' "${one[0]}")
grep -q "^q${q}_p10=" "${one[0]}" || fail "the list of scan 136 (query $q) is not full"

# An error-tolerant tag whose ten matches all score 35.80 (AFLIEEQK in two
# entries); and a seq() qualifier whose matches all score 0 (DAGTIAGLNVLR
# in four entries).
printf '%s\n' '992.5178 FROM(497.2662,2+) etag(332.20,IE,574.32)' '600.3408 seq(*-AG)' > "$work/sequence_queries.txt"
mgf=$work/sequence_queries.txt
compare_thread_counts "$shared/yeast/yeast-proteome.fasta" "SEARCH SQ"
[ "$(grep -c '^q[0-9]*_p[0-9]*=.*,35\.80,' "${one[0]}")" -eq 10 ] || fail "the tag query has not ten matches at 35.80"
expect_proteins "${one[0]}" AFLIEEQK 'sp|P40525|RL34B_YEAST' 'sp|P87262|RL34A_YEAST'
expect_proteins "${one[0]}" DAGTIAGLNVLR 'sp|P22202|HSP74_YEAST' 'sp|P10592|HSP72_YEAST' 'sp|P10591|HSP71_YEAST' \
  'sp|P16474|BIP_YEAST'
[ -n "$tenth" ] || fail "no query had ten matches: the tenth places were not compared"
echo "PASSED"
