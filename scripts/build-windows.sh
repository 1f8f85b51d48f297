#!/usr/bin/env bash
# Cross-builds the Windows x64 VST3 module and the VST3 host check (a Windows
# program, run under Wine by tests/host/wine-check.sh) into build/windows,
# with Debian's MinGW-w64 and JUCE: only what is tested under Wine.
#   bash scripts/build-windows.sh [cmake options...]
# Installs what is missing first (scripts/install-deps.sh: CMake, JUCE, the
# page's npm packages, the cross compiler, MinGW's zlib and Wine).
# The module lands in build/windows/tarvelo/plugin/OrlentTarveloLite_artefacts/
# Release/VST3/Orlent Tarvelo Lite.vst3 (build/windows/deliverables.txt says so).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${QV_WINDOWS_BUILD_DIR:-build/windows}
JOBS=${QV_JOBS:-$(nproc)}

bash scripts/install-deps.sh >/dev/null

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/MinGW-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  "$@" >/dev/null
ninja -C "$BUILD_DIR" -j "$JOBS" OrlentTarveloLite_VST3 vst3-host-check
