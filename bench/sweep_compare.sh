#!/usr/bin/env bash
# The sweep of sound inputs (bench/sound_sweep.sh) through an earlier
# commit's build and through this tree's, side by side: a table of every
# search with its outcome at the earlier commit ("base") and here ("head")
# and whether the two agree (the same outcome and, for searches that
# succeeded, the same results file, the lines that name the run aside), then
# for each that differs what each side answered and the first 40 lines of
# the unified diff of the two results files; last, "N searches, M differ".
#
#   bench/sweep_compare.sh [--threads N] BASE_COMMIT [BUILD_ROOT]
#
# The earlier commit is checked out in a git worktree of its own
# (BUILD_ROOT/base-source, removed at the end); each tree is set up
# (scripts/setup.sh --run: the files an installation takes from the
# system's packages) and built in Release, the programs alone (nph-tolvex1,
# tolvex-dbprep, tolvex-results, vx-tolvexnode), with 4 jobs, one build
# after the other, in BUILD_ROOT/base and BUILD_ROOT/head. A BUILD_ROOT given is kept, and its builds are
# reused by the next run (with ccache, when installed, a rebuild of sources
# seen before is quick); without one they are made in a temporary folder
# that is removed at the end. Both sweeps run this tree's sweep with
# --threads N (default 4); the base build's installations are laid out by
# the base commit's own installation scripts and settings.
#
# Exit code 0 whether or not the builds differ (it compares, it does not
# test); non-zero when it cannot run: a commit that does not build, an
# installation that cannot be laid out.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
threads=4
usage="usage: $0 [--threads N] BASE_COMMIT [BUILD_ROOT]"
while [ $# -gt 0 ]; do
  case $1 in
    --threads) threads=${2:?--threads needs a number}; shift 2 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "$usage" >&2; exit 2; }
# shellcheck source=bench_support.sh
. "$here/bench/bench_support.sh"
need_whole_numbers "$threads"
base_commit=$(git -C "$here" rev-parse --verify --quiet "$1^{commit}") ||
  { echo "$0: $1 names no commit" >&2; exit 2; }

SECONDS=0
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex_sweep_compare_XXXXXX")
if [ $# -eq 2 ]; then
  mkdir -p "$2"
  root=$(realpath "$2")
else
  root="$work/builds"
fi
base_source="$root/base-source"
worktree_made=
cleanup() {
  [ -z "$worktree_made" ] || git -C "$here" worktree remove --force "$base_source" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
[ ! -e "$base_source" ] ||
  { echo "$0: $base_source exists already; move it away (it is not this run's to remove)" >&2; exit 1; }

# Sets up source tree SOURCE and builds its programs in BUILD (Release, GCC
# as the test command's Release build); the output is kept in BUILD.log and
# shown when the build fails.
build_programs() {
  local source=$1 build=$2 launcher=()
  command -v ccache > /dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  echo "building $source in $build"
  # The files of the installation that come from the system's packages
  # (the unimod database, the mzData schema), placed by the tree's setup.
  if ! { timeout 1800 "$source/scripts/setup.sh" --run &&
    timeout 600 cmake -S "$source" -B "$build" -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=Release -DTOLVEX_TESTS=OFF "${launcher[@]}" \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold &&
    timeout 3600 cmake --build "$build" -j 4 --target nph-tolvex1 tolvex-dbprep tolvex-results vx-tolvexnode; } \
    > "$build.log" 2>&1; then
    tail -30 "$build.log" >&2
    echo "$0: the build of $source failed (its output: $build.log)" >&2
    exit 1
  fi
}

git -C "$here" worktree add --quiet --detach "$base_source" "$base_commit" > /dev/null
worktree_made=1
build_programs "$base_source" "$root/base"
build_programs "$here" "$root/head"
echo "builds done after $SECONDS s"

for side in base head; do
  source=$here
  [ "$side" = head ] || source=$base_source
  echo "sweep of $side"
  timeout 7200 "$here/bench/sound_sweep.sh" --threads "$threads" --source "$source" "$root/$side" "$work/$side" \
    > "$work/$side.log" 2>&1 || { cat "$work/$side.log" >&2; echo "$0: the sweep of $side did not run" >&2; exit 1; }
done
echo "sweeps done after $SECONDS s"

# An outcome on one line: SUCCESS, or "failed: " and its first numbered
# message (else its first line, else its exit code), shortened.
short_outcome() {
  local file=$1 message
  [ -f "$file" ] || { echo "not run"; return; }
  if [ "$(cat "$file")" = SUCCESS ]; then
    echo SUCCESS
    return
  fi
  message=$(grep -m1 -E '\[M[0-9]+\]$' "$file" || sed -n 2p "$file")
  [ -n "$message" ] || message=$(sed -n '1s/^failed //p' "$file")
  echo "failed: ${message:0:54}"
}

# Two sides agree on a search when their outcomes are the same and so are
# their results files, when they wrote any.
same_on_both() {
  cmp -s "$work/base/$1.outcome" "$work/head/$1.outcome" &&
    { [ ! -f "$work/base/$1.dat" ] || cmp -s "$work/base/$1.dat" "$work/head/$1.dat"; }
}

total=0
differing=()
mapfile -t names < <(cd "$work" && find base head -name '*.outcome' -printf '%f\n' | sed 's/\.outcome$//' | sort -u)
printf '%-34s %-62s %-62s %s\n' search base head ""
for name in "${names[@]}"; do
  total=$((total + 1))
  verdict=same
  same_on_both "$name" || { verdict=differs; differing+=("$name"); }
  printf '%-34s %-62s %-62s %s\n' "$name" "$(short_outcome "$work/base/$name.outcome")" \
    "$(short_outcome "$work/head/$name.outcome")" "$verdict"
done
for name in "${differing[@]}"; do
  echo
  echo "=== $name"
  for side in base head; do
    if [ "$(cat "$work/$side/$name.outcome" 2>/dev/null)" != SUCCESS ]; then
      echo "--- $side answered:"
      head -15 "$work/$side/$name.outcome" 2>/dev/null || echo "(not run)"
    fi
  done
  if [ -f "$work/base/$name.dat" ] && [ -f "$work/head/$name.dat" ]; then
    diff -u --label "base/$name" --label "head/$name" "$work/base/$name.dat" "$work/head/$name.dat" | head -40 || true
  fi
done
echo
echo "$total searches, ${#differing[@]} differ ($SECONDS s)"
