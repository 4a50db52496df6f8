#!/usr/bin/env bash
# Installs what the build needs, builds, and runs a visit on the ready demo node in this terminal.
# Extra arguments go to "brenvix demo" (for example: ./run.sh --listen 2323).
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
brenvix_install_deps "${BRENVIX_RUN_PACKAGES[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The first build takes a minute or so: its progress shows, one line per step, on stderr.
echo "run.sh: building brenvix in build/" >&2
cmake --build build -j "$(nproc)" --target brenvix >&2
exec build/brenvix demo "$@"
