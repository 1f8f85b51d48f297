#!/usr/bin/env bash
# Configures and builds every deliverable, tool, test and benchmark into
# build/main (Release at -O2, no LTO: link-time optimisation is for shipping
# builds only, -DQV_LTO=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${QV_BUILD_DIR:-build/main}
JOBS=${QV_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  "$@" >/dev/null
ninja -C "$BUILD_DIR" -j "$JOBS"
