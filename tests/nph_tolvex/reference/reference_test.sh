#!/usr/bin/env bash
# The standard searches held to their reference results: each search of a
# group of searches.tsv is run through the program in a laid-out
# installation, and what a scientist reads of its results
# (reference_text.py: the summary of tolvex-results, a line for each of a
# query's first three ranks with its figures, the proteins and the decoys)
# must be its reference file refs/NAME.ref, line for line; and in group
# "searches" a copy of the demonstration's results file whose first-ranked
# matches get another calculated mass, mass error and count of matched ions
# (altered_results.py) must change the text on each of them, and copies
# with a fragment ion of query 1 moved by 1 Da or the ions of queries 1 and
# 2 exchanged the lines of those queries. A search that
# fails, or succeeds, against its row's outcome fails the test and is never
# written. A search whose format carries what another
# search's does ("like" in the table) must give that search's queries and
# matches. The cluster groups run searches of other groups on a loopback
# cluster of a master and three nodes (cluster_searches below: every kind of
# search a cluster spreads over its nodes): each search's reference is the
# one computer's. On any difference the test fails with a unified diff and
# the command that writes the references anew from the present programs.
#
#   reference_test.sh BUILD_DIR SOURCE_DIR SHARED_DATA GROUP [--write]
#
# --write writes the group's reference files instead of comparing them
# (scripts/write_references.sh writes every group's). Group "likes" runs no
# search: it compares the references of the searches that are like others.
# Exit code 77 (skipped) when the shared data is absent.
set -euo pipefail

build=$1
source_dir=$2
shared=$3
group=$4
write=${5:-}
here="$source_dir/tests/nph_tolvex/reference"
tools="$source_dir/tests/nph_tolvex/end_to_end"
refs="$here/refs"
rewrite="scripts/write_references.sh $build"

# The searches each cluster group runs on a loopback cluster of its own, the
# groups side by side: MS/MS with and without decoys, an error-tolerant
# pass, semi-specific and enzyme-free digests, sequence queries and
# fingerprints of the protein database; the genes database in six frames
# with a decoy search, with an error-tolerant pass and error-tolerant in
# one pass over one protein's frames (codon changes).
declare -A cluster_searches=(
  [cluster]="demo decoy fingerprint fingerprint_decoy sequence_query"
  [cluster_digests]="error_tolerant semi_specific no_enzyme"
  [cluster_nucleic]="nucleic_decoy nucleic_error_tolerant nucleic_error_tolerant_one_pass"
)

# The rows of the table whose group is $1 (a cluster group's: the searches
# it names).
rows_of() {
  awk -F '\t' -v group="$1" -v names=" ${cluster_searches[$1]:-} " \
    '!/^#/ && NF && ($2 == group || index(names, " " $1 " "))' "$here/searches.tsv"
}

convert() { python3 "$tools/peak_list_formats.py" "$@"; }

# Adds database NAME of the FASTA file (AA or NA) to the installation
# $root, with taxonomy rule RULE when given.
add_database() {
  local name=$1 file=$2 kind=$3 rule=${4:-}
  mkdir -p "$root/sequence/$name"
  cp "$file" "$root/sequence/$name/"
  awk -v line="$name	../sequence/$name/$(basename "$file")	$kind	1234	1	1	1	2	0	0	2	3	0${rule:+	$rule}" \
    '{ print } /^Databases$/ { print line }' "$root/config/tolvex.dat" > "$work/tolvex.dat"
  cat "$work/tolvex.dat" > "$root/config/tolvex.dat"
}

# The databases a group's searches need beside "yeast": genes, the 56
# proteins written as genes (the third and the tenth on the reverse
# strand); species, the 56 proteins with the species in their titles, every
# other one another yeast's, with taxonomy rule 1 reading it from there
# (names.dmp, nodes.dmp and the choice file written here).
# On a cluster they are added to the master and every node, each node's
# tolvex-dbprep started anew before the master's, which tells the nodes
# their parts.
add_databases() {
  local needed=$1
  [ -n "$needed" ] || return 0
  [[ $needed == *genes* ]] && python3 "$tools/back_translate.py" "$fasta" "$work/genes.fasta" --reverse 3,10
  if [ -n "${cluster_searches[$group]:-}" ]; then
    local dest
    for dest in node1 node2 node3 master; do
      root="$work/$dest"
      add_to_installation "$needed"
      prepare_cluster_anew "$dest" || fail "the databases of $dest could not be prepared"
    done
    return 0
  fi
  stop_dbprep
  add_to_installation "$needed"
  start_dbprep "$root"
}

# The databases of add_databases, added to the installation $root.
add_to_installation() {
  local needed=$1
  [[ $needed == *genes* ]] && add_database genes "$work/genes.fasta" NA
  if [[ $needed == *species* ]]; then
    awk '/^>/ { n++; $0 = $0 (n % 2 ? " [Saccharomyces cerevisiae]" : " [Candida albicans]") } { print }' \
      "$fasta" > "$work/species.fasta"
    add_database species "$work/species.fasta" AA 1
    {
      printf '\nTaxonomy_1\nEnabled\t1\nDefaultRule\tNCBI, CHOP: "%s"\n' '\[\(.*\)\]'
      printf 'SpeciesFiles\tNCBI:names.dmp\nNodesFiles\tNCBI:nodes.dmp\nend\n'
    } >> "$root/config/tolvex.dat"
    printf '%s\t|\t%s\t|\t\t|\tscientific name\t|\n' 4932 'Saccharomyces cerevisiae' 5476 'Candida albicans' \
      > "$root/taxonomy/names.dmp"
    printf '%s\t|\t%s\t|\n' 1 1 2759 1 4751 2759 4932 4751 5476 4751 > "$root/taxonomy/nodes.dmp"
    printf 'Title:Saccharomyces cerevisiae\nInclude: 4932\n*\n' > "$root/config/taxonomy"
  fi
}

# The peak list or masses a row names, made in the work folder; prints its
# path.
input_of() {
  local name=$1 kind=${1##*.} base=${1%.*}
  case $name in
    demo.mgf) echo "$mgf"; return ;;
    fingerprint.txt)
      python3 "$tools/tryptic_masses.py" "$fasta" --proteins YCR012W --masses 800-3000 --count 15 > "$work/$name" ;;
    fingerprint.*) convert "$kind" "$(input_of fingerprint.txt)" > "$work/$name" ;;
    demo.*) convert "$kind" "$mgf" > "$work/$name" ;;
    scan*.*) convert "$kind" "$mgf" "${base#scan}" > "$work/$name" ;;
    *) echo "$here/$name"; return ;;
  esac
  echo "$work/$name"
}

# The demonstration's fields with the changes given ("NAME=VALUE;..."), as
# NAME VALUE words.
fields_of() {
  local changes=$1 pair
  local -a names=() values=()
  local -A at=()
  while IFS=$'\t' read -r name value; do
    at[$name]=${#names[@]}
    names+=("$name")
    values+=("$value")
  done < <(grep -v '^#' "$source_dir/scripts/demo_search.fields" | grep $'\t')
  while IFS= read -r pair; do
      if [ -n "${at[${pair%%=*}]+set}" ]; then
        values[${at[${pair%%=*}]}]=${pair#*=}
      else
        at[${pair%%=*}]=${#names[@]}
        names+=("${pair%%=*}")
        values+=("${pair#*=}")
      fi
  done < <(tr ';' '\n' <<< "$changes")
  local i
  for i in "${!names[@]}"; do
    [ -z "${values[$i]}" ] || printf '%s\n%s\n' "${names[$i]}" "${values[$i]}"
  done
}

# Runs a row's search; writes what it reads of the results to $work/NAME.ref.
# A search that fails has for its reference what it answered: its messages
# and its exit code, the installation's and the work folder's paths written
# as INSTALLATION and WORK. Returns 2 when the search fails and the row's
# outcome is not "fails", or succeeds and it is.
run_row() {
  local name=$1 database=$2 input=$3 changes=$4 outcome=$5 about=$6 output results status=0
  local -a fields
  # "@OTHER;...": the fields of search OTHER first.
  if [ "${changes:0:1}" = @ ]; then
    local other=${changes%%;*}
    other=$(awk -F '\t' -v name="${other#@}" '!/^#/ && $1 == name { print $6 }' "$here/searches.tsv")
    [ -n "$other" ] || fail "$name: no search ${changes%%;*} to take the fields of"
    changes="$other${changes#"${changes%%;*}"}"
  fi
  [ "$changes" = - ] && changes="DB=$database" || changes="DB=$database;$changes"
  mapfile -t fields < <(fields_of "$changes")
  output="$work/$name.out"
  (cd "$root/cgi" && ./nph-tolvex1 1 -commandline "${fields[@]}" FILE "$(input_of "$input")") \
    > "$output" 2> "$output.err" || status=$?
  if [ "$status" != 0 ] || [ "$(sed -n 1p "$output")" != SUCCESS ]; then
    printf '%s\n\nThe search fails with exit code %s, saying:\n' "$about" "$status" > "$work/$name.ref"
    local real_root real_work
    real_root=$(realpath "$root") real_work=$(realpath "$work")
    cat "$output.err" "$output" |
      sed -e "s|$real_root|INSTALLATION|g" -e "s|$root|INSTALLATION|g" -e "s|$real_work|WORK|g" -e "s|$work|WORK|g" \
        >> "$work/$name.ref"
    [ "$outcome" = fails ] || return 2
    return 0
  fi
  results=$(cd "$root/cgi" && realpath "$(sed -n 2p "$output")")
  results_of[$name]=$results
  # A report of a file with problems still tells what it holds; the
  # reference shows the problems.
  "$build/tools/tolvex-results" "$results" > "$work/$name.report" 2> /dev/null || true
  python3 "$here/reference_text.py" "$results" "$work/$name.report" "$about" > "$work/$name.ref"
  [ "$outcome" != fails ] || return 2
}

# Fails unless the reference text $1 of search $2 gives the queries and
# matches of the search its row names as like ("=OTHER": the same; "<OTHER":
# some of them), as refs/OTHER.ref holds them.
check_like() {
  local text=$1 name=$2 like=$3 other=${3#?}
  [ -f "$refs/$other.ref" ] || { echo "FAILED: $name: no reference $other to compare with"; return 1; }
  python3 "$here/reference_text.py" --queries "$text" | sort > "$work/$name.queries"
  python3 "$here/reference_text.py" --queries "$refs/$other.ref" | sort > "$work/$other.queries"
  if [ "${like:0:1}" = "=" ]; then
    diff -u "$work/$other.queries" "$work/$name.queries" ||
      { echo "FAILED: $name does not give the queries and matches of $other"; return 1; }
  elif [ -n "$(comm -13 "$work/$other.queries" "$work/$name.queries")" ]; then
    echo "FAILED: $name gives queries or matches that $other does not:"
    comm -13 "$work/$other.queries" "$work/$name.queries" | head -5
    return 1
  fi
}

# Fails unless the reference text of a copy of the results file $1 whose
# first-ranked matches all have another calculated mass, mass error and
# count of matched ions differs from the reference text $2 of the file on
# every such match: the references hold those figures.
check_altered_figures() {
  local results=$1 text=$2 changed differing
  changed=$(python3 "$here/altered_results.py" "$results" "$work/altered.txt")
  python3 "$here/reference_text.py" "$work/altered.txt" "${text%.ref}.report" "" > "$work/altered.ref"
  differing=$(diff <(sed 1d "$text") <(sed 1d "$work/altered.ref") | grep -c '^>' || true)
  [ "$differing" = "$changed" ] && [ "$changed" -gt 0 ] && return 0
  echo "FAILED: $changed first-ranked matches given another calculated mass, mass error and number of matched"
  echo "ions change $differing lines of the reference text"
  return 1
}

# Fails unless the reference text of a copy of the results file $1 with the
# first fragment ion of query 1 moved by 1 Da, and of a copy with the ions
# of queries 1 and 2 exchanged, differs from the reference text $2 of the
# file on the lines of those queries and on no other: the references hold
# what the query sections hold of each spectrum.
check_altered_ions() {
  local results=$1 text=$2 how queries differing status=0
  for how in moved-ion exchanged-ions; do
    queries=$(python3 "$here/altered_results.py" "$results" "$work/$how.txt" "$how")
    python3 "$here/reference_text.py" "$work/$how.txt" "${text%.ref}.report" "" > "$work/$how.ref"
    differing=$(diff <(sed 1d "$text") <(sed 1d "$work/$how.ref") | sed -n 's/^> \([0-9]*\) .*/\1/p' |
      sort -un | xargs || true)
    [ "$differing" = "$queries" ] && continue
    echo "FAILED: a copy of the results with $how (queries $queries) changes the reference text's lines of"
    echo "queries \"$differing\""
    status=1
  done
  return "$status"
}

declare -A results_of=()
failed=0
if [ "$group" = likes ]; then
  # The references alone, once they were written: each search like another
  # gives that one's queries and matches.
  work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_reference_likes_XXXXXX")
  trap 'rm -rf "$work"' EXIT
  while IFS=$'\t' read -r name _ _ _ like _; do
    [ "$like" = - ] || check_like "$refs/$name.ref" "$name" "$like" || failed=1
  done < <(grep -v '^#' "$here/searches.tsv" | grep .)
  [ "$failed" = 0 ] || exit 1
  echo "PASSED"
  exit 0
fi

# The installation the group's searches run in: a cluster's master, or
# one computer's, with the databases the searches name.
if [ -n "${cluster_searches[$group]:-}" ]; then
  # The cluster's reference is the one computer's: compared, never written.
  write=
  # shellcheck source=../end_to_end/cluster_test_start.sh
  . "$tools/cluster_test_start.sh" "tolvex_reference_$group" "$build" "$source_dir" "$shared"
  lay_out_loopback_cluster "$work" "$build" "$fasta" 300 2> "$work/layout.err" ||
    fail "the loopback cluster could not be laid out: $(cat "$work/layout.err")"
  root="$work/master"
else
  # shellcheck source=../end_to_end/installed_search.sh
  . "$tools/installed_search.sh"
  open_installation "reference_$group" "$shared/yeast/small-yeast.fasta"
fi
mapfile -t rows < <(rows_of "$group")
[ "${#rows[@]}" -gt 0 ] || fail "no search of group $group in searches.tsv"
add_databases "$(printf '%s\n' "${rows[@]}" | cut -f3 | grep -v '^yeast$' | sort -u | tr '\n' ' ')"
for row in "${rows[@]}"; do
  IFS=$'\t' read -r name _ database input like changes outcome about <<< "$row"
  case $outcome in
    results | fails) ;;
    *) fail "$name: outcome \"$outcome\" in searches.tsv: it is results or fails" ;;
  esac
  outcome_met=1
  run_row "$name" "$database" "$input" "$changes" "$outcome" "$about" || outcome_met=0
  if [ "$outcome_met" = 0 ]; then
    # A failed search's text holds what the machine it ran on said: it is
    # a reference only where the table means the search to fail.
    echo "FAILED: the search $name ($group) $( [ "$outcome" = fails ] && echo "succeeds" || echo "fails"), and its row of"
    echo "searches.tsv says its outcome is \"$outcome\"; it answered:"
    sed 1,2d "$work/$name.ref"
    [ -n "$write" ] && echo "Its reference is not written."
    failed=1
  elif [ -n "$write" ]; then
    cp "$work/$name.ref" "$refs/.$name.ref.new" && mv "$refs/.$name.ref.new" "$refs/$name.ref"
  elif ! diff -u --label "refs/$name.ref (reference)" --label "$name (this run)" "$refs/$name.ref" \
    "$work/$name.ref"; then
    echo "FAILED: the search $name ($group) differs from its reference. When the change is meant, write the"
    echo "references anew with"
    echo "  $rewrite"
    echo "and say why in the commit's message."
    failed=1
  fi
  # The same spectra in another format: the same queries and matches, or
  # some of them (once every reference is written, when writing).
  if [ "$like" != - ] && [ -z "$write" ]; then
    check_like "$work/$name.ref" "$name" "$like" || failed=1
  fi
done
if [ "$group" = searches ] && [ -z "$write" ]; then
  check_altered_figures "${results_of[demo]}" "$work/demo.ref" || failed=1
  check_altered_ions "${results_of[demo]}" "$work/demo.ref" || failed=1
fi
[ "$failed" = 0 ] || exit 1
echo "PASSED"
