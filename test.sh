#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test.
#   ./test.sh            plain build in build/
#   ./test.sh asan       AddressSanitizer + UBSan build in build-asan/
#   ./test.sh tsan       ThreadSanitizer build in build-tsan/
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
brenvix_install_deps

variant=${1:-plain}
case "$variant" in
  plain) dir=build; flags=() ;;
  asan) dir=build-asan; flags=(-DBRENVIX_SANITIZE=ON -DBRENVIX_BENCH=OFF) ;;
  tsan) dir=build-tsan; flags=(-DBRENVIX_TSAN=ON -DBRENVIX_BENCH=OFF) ;;
  *) echo "usage: $0 [plain|asan|tsan]" >&2; exit 2 ;;
esac
jobs=$(nproc)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
