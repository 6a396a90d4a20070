#!/usr/bin/env bash
# Installs what is missing, configures and builds into ./build (or $BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCORVANE_WERROR=ON "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
