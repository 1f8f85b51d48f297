#!/usr/bin/env bash
# Cross-builds the Windows x64 VST3 module and the VST3 host check (a Windows
# program, run under Wine by tests/host/wine-check.sh) into build/windows,
# with Debian's MinGW-w64 and JUCE: only what is tested under Wine.
#   bash scripts/build-windows.sh [cmake options...]
# Installs the cross compiler, MinGW's zlib and Wine when they are missing.
# The module lands in build/windows/tarvelo/plugin/OrlentTarveloLite_artefacts/
# Release/VST3/Orlent Tarvelo Lite.vst3 (build/windows/deliverables.txt says so).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${QV_WINDOWS_BUILD_DIR:-build/windows}
JOBS=${QV_JOBS:-$(nproc)}

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "build-windows: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/MinGW-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  "$@" >/dev/null
ninja -C "$BUILD_DIR" -j "$JOBS" OrlentTarveloLite_VST3 vst3-host-check
