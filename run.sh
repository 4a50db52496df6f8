#!/usr/bin/env bash
# Installs what the build needs, builds, and runs a visit on the ready demo node in this terminal.
# Extra arguments go to "brenvix demo" (for example: ./run.sh --listen 2323).
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
brenvix_install_deps "${BRENVIX_RUN_PACKAGES[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target brenvix >/dev/null
exec build/brenvix demo "$@"
