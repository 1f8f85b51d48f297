#!/usr/bin/env bash
# lv2-ui-check.sh LV2_HOST_CHECK BUNDLE.lv2
# lv2-host-check with --ui: the LV2 edition hosted directly, then its X11 UI
# (the face in our web view) inside a host's window,
# under a private Xvfb with a private home folder (WebKit writes caches there).
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_CONFIG_HOME="$tmp/.config" XDG_CACHE_HOME="$tmp/.cache" XDG_DATA_HOME="$tmp/.local/share"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
exec bash "$(dirname "$0")/../../scripts/with-display.sh" -s "-screen 0 1280x1024x24" "$1" --ui "$2"
