#!/usr/bin/env bash
# Screenshot of the face inside the real editor (web view helper, WebKitGTK)
# under Xvfb, with audio playing through the product's engine.
# Usage: scripts/editor-screenshot.sh OUT.png [ZOOM]
# Needs the build's tools/editor-harness (QV_BUILD_DIR, default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?usage: editor-screenshot.sh OUT.png [ZOOM]}
zoom=${2:-0}
harness=${QV_BUILD_DIR:-build}/tools/editor-harness/editor-harness
[ -x "$harness" ] || { echo "editor-screenshot: build $harness first"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/config" "$tmp/cache" "$tmp/data" "$tmp/run"
chmod 700 "$tmp/run"

HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache XDG_DATA_HOME=$tmp/data \
XDG_RUNTIME_DIR=$tmp/run WEBKIT_DISABLE_COMPOSITING_MODE=1 GDK_BACKEND=x11 \
bash scripts/with-display.sh -s "-screen 0 1920x1080x24" bash -c '
  "$1" --seconds 30 --zoom "$2" > "$3/harness.out" &
  pid=$!
  for i in $(seq 1 300); do
    grep -q "^ready" "$3/harness.out" 2>/dev/null && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  read -r _ x y w h < <(grep "^ready" "$3/harness.out") || { kill $pid 2>/dev/null; exit 1; }
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$4"
  kill $pid
  wait $pid 2>/dev/null || true
' _ "$harness" "$zoom" "$tmp" "$out"
echo "editor-screenshot: $out"
