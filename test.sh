#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs every test.
#   ./test.sh            every stage below, in this order (what CI runs)
#   ./test.sh format     every tracked .cpp and .h as the repository's .clang-format lays it out
#   ./test.sh plain      plain build in build/
#   ./test.sh clang      the same with clang, in build-clang/ (no tests labelled external)
#   ./test.sh release    a packager's Release build without GoogleTest, installed and run once
#   ./test.sh asan       AddressSanitizer + UBSan build in build-asan/ (no tests labelled external)
#   ./test.sh tsan       ThreadSanitizer build in build-tsan/ (no tests labelled external)
#   ./test.sh fuzz       each fuzz target for FUZZ_SECONDS (default 20) with clang, in build-fuzz/
#   ./test.sh package    the Debian package built, linted, installed, tried and removed (tools/package.sh)
# A fresh clone's whole run on two cores (taskset -c 0,1 ./test.sh, AMD EPYC guest, December 2026,
# with other builds busy on the machine's other cores): 47 min 6 s, all passed — format 2 s,
# plain 10 min 6 s, clang 7 min 59 s, release 1 min 5 s, asan 14 min 17 s, tsan 9 min 15 s,
# fuzz 3 min 11 s, package 1 min 11 s. The plain suite alone, ctest -j2 on two cores beside a
# compile on the same two: 4 min 21 s to 4 min 45 s, three runs in a row, all passed. With the
# tests in tiers (33232db), two cores again: plain 7 min 50 s (its tests 2 min 14 s wall), clang
# 5 min 32 s, release 1 min 18 s. A whole run
# from a clean clone on 15 cores: about 17 minutes (asan the longest stage).
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
brenvix_install_deps "${BRENVIX_RUN_PACKAGES[@]}" "${BRENVIX_TEST_PACKAGES[@]}"
brenvix_test_user

jobs=$(nproc)

# run_suite DIR TESTS CMAKE_OPTION...: builds in DIR and runs its tests, TESTS "all" or "own".
# Every test carries the label of its tier: unit (one part in memory), visit (whole visits
# in-process) or process (the real binary, ptys, child programs). "own" leaves out the tests also
# labelled external, those that drive a program of the host's (tmux, telnet, systemd's tools,
# cmake --install): that program is the same in every build, so the plain stage alone runs them.
# A tier alone: ctest --test-dir build -L unit.
run_suite() {
  local dir=$1 tests=$2 select=()
  shift 2
  if [ "$tests" = own ]; then select=(-LE external); fi
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${select[@]}"
}

# Lists the files that differ from .clang-format and fails if there are any; changes nothing.
# One clang-format over all of them: a process per file would cost most of the stage's time.
format_check() {
  local files=() out differ
  while IFS= read -r f; do
    [ -f "$f" ] && files+=("$f")  # a file deleted in the work tree but not yet in the index is skipped
  done < <(git ls-files '*.cpp' '*.h')
  if out=$(clang-format --dry-run -Werror "${files[@]}" 2>&1); then return 0; fi
  differ=$(sed -nE 's/^([^:]+):[0-9]+:[0-9]+: error: .*clang-format-violations.*/\1/p' <<<"$out" |
    sort -u)
  if [ -z "$differ" ]; then
    echo "$out" >&2  # clang-format itself failed
    return 1
  fi
  sed 's/^/  /' <<<"$differ"
  echo "$(wc -l <<<"$differ") of ${#files[@]} files differ from .clang-format" \
    "(clang-format -i FILE lays one out)" >&2
  return 1
}

# As a sysop or a packager builds it: Release, no GoogleTest to be found, then installed.
release_build() {
  local dir=build-release prefix
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBRENVIX_WERROR=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE >/dev/null
  cmake --build "$dir" -j "$jobs"
  prefix=$(mktemp -d)
  cmake --install "$dir" --prefix "$prefix" >/dev/null
  "$prefix/bin/brenvix" --version
  rm -rf "$prefix"
}

stage() {
  local started=$SECONDS
  echo "=== stage $1"
  case "$1" in
    format) format_check ;;
    plain) run_suite build all -DBRENVIX_BENCH=ON ;;
    clang) CC=clang CXX=clang++ run_suite build-clang own -DBRENVIX_BENCH=ON ;;
    release) release_build ;;
    asan) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      run_suite build-asan own -DBRENVIX_SANITIZE=ON -DBRENVIX_BENCH=OFF ;;
    tsan) TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      run_suite build-tsan own -DBRENVIX_TSAN=ON -DBRENVIX_BENCH=OFF ;;
    fuzz) tools/fuzz.sh "${FUZZ_SECONDS:-20}" ;;
    package) tools/package.sh ;;
    *) echo "usage: $0 [format|plain|clang|release|asan|tsan|fuzz|package]" >&2; exit 2 ;;
  esac
  echo "=== stage $1 passed in $((SECONDS - started)) s"
}

if [ $# -eq 0 ]; then
  for s in format plain clang release asan tsan fuzz package; do stage "$s"; done
else
  for s in "$@"; do stage "$s"; done
fi
