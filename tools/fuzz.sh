#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each for a while on its corpus.
#   tools/fuzz.sh [SECONDS] [TARGET...]     default 30 seconds, every target in fuzz/
# A crash, an out-of-bounds access, undefined behaviour or a run longer than 10 s stops it; the
# input that did it is left in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
dir=build-fuzz
jobs=$(nproc)

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIX_FUZZ=ON \
  -DBRENVIX_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/fuzz_}" >"$dir/build.log" 2>&1 ||
  { tail -n 40 "$dir/build.log"; exit 1; }

mkdir -p "$dir/artifacts"
failed=()
for t in "${targets[@]}"; do
  # New inputs go to the build's own corpus; the seeds in fuzz/corpus/ are only read.
  mkdir -p "$dir/corpus/$t" "fuzz/corpus/$t"
  echo "== fuzz_$t for ${seconds}s"
  if ! "$dir/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" \
      "$dir/corpus/$t" "fuzz/corpus/$t" >"$dir/fuzz_$t.log" 2>&1; then
    failed+=("$t")
    tail -n 40 "$dir/fuzz_$t.log"
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$dir/fuzz_$t.log" || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $dir/artifacts/)" >&2
  exit 1
fi
echo "fuzzing: no faults in ${#targets[@]} targets"
