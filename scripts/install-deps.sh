#!/usr/bin/env bash
# Installs every Debian and npm package the project needs on a fresh Debian 12
# machine. Idempotent: packages already present are skipped, and apt-get update
# runs only when something must be installed.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  juce-modules-source
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libfftw3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool imagemagick
  chromium
  sox
  libsndfile1-dev
  lilv-utils lv2-dev serdi
  valgrind strace
  libjack-jackd2-dev jackd2 jack-tools jalv
)
# Ardour is big; it is a real VST3 host for the end-to-end checks, with x42's
# No Delay Line for the side-chain routing users are told to make. The
# recorded drum kits (about 220 MB) are real material for the bleed tests.
# MinGW-w64 and Wine build the Windows VST3 and run it (scripts/build-windows.sh).
APT_NO_RECOMMENDS=(ardour x42-plugins hydrogen-drumkits
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64)

missing=()
# Node.js may come from another repository with npm bundled; only ask Debian
# for it when there is no node at all.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
for p in "${APT_PACKAGES[@]}" "${APT_NO_RECOMMENDS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  export DEBIAN_FRONTEND=noninteractive
  main=(); norec=()
  for p in "${missing[@]}"; do
    if [[ " ${APT_NO_RECOMMENDS[*]} " == *" $p "* ]]; then norec+=("$p"); else main+=("$p"); fi
  done
  if [ ${#main[@]} -gt 0 ]; then $SUDO apt-get install -y -qq "${main[@]}" >/dev/null; fi
  if [ ${#norec[@]} -gt 0 ]; then $SUDO apt-get install -y -qq --no-install-recommends "${norec[@]}" >/dev/null; fi
fi

# npm packages (fonts for the page, playwright-core for browser tests); the
# lock file pins them. Never let a tool download its own browser.
if [ -f package.json ]; then
  # Reinstall only when a pinned package is missing or at another version.
  if ! node -e '
    const fs = require("fs");
    const want = require("./package.json").devDependencies || {};
    for (const [name, version] of Object.entries(want)) {
      const p = "node_modules/" + name + "/package.json";
      if (!fs.existsSync(p) || JSON.parse(fs.readFileSync(p, "utf8")).version !== version) process.exit(1);
    }' 2>/dev/null; then
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
  fi
fi
echo "install-deps: ok"
