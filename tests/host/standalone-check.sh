#!/usr/bin/env bash
# standalone-check.sh APP HOST_CHECK
# Starts the standalone application under Xvfb with no sound card and a fresh
# home folder (so no settings file), waits for its window, checks that it
# stays up, closes it with its close button and reads the plug-in state it
# saved (HOST_CHECK --settings-state): the default parameter values.
set -euo pipefail
name="Orlent Tarvelo Lite"


# Inside the X server (the script runs itself there: xvfb-run is a plain sh).
inner() {
  "$app" > "$tmp/app.log" 2>&1 &
  local pid=$!
  local window=""
  for _ in $(seq 1 100); do
    window=$(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$window" ]; then
    echo "FAIL  no window named \"$name\" appeared"; cat "$tmp/app.log"; kill "$pid" 2>/dev/null || true; return 1
  fi
  echo "ok    window \"$name\" is shown ($(xdotool getwindowgeometry "$window" | tr '\n' ' '))"
  sleep 3
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL  the application quit on its own"; cat "$tmp/app.log"; return 1
  fi
  echo "ok    still running 3 s after its window appeared"

  # The close button sits at the right end of JUCE's own title bar.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --window "$window" $((WIDTH - 12)) 12 click 1
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL  the close button did not end the application"
    kill -KILL "$pid" 2>/dev/null || true
    return 1
  fi
  echo "ok    the close button ends the application"

  local settings="$HOME/.config/$name.settings"
  local state
  state=$("$hostcheck" --settings-state "$settings") || { echo "FAIL  no plug-in state in $settings"; return 1; }
  echo "      $state"
  if [[ "$state" == *'<PARAM id="strength" value="120'* && "$state" == *'<PARAM id="reduction" value="18.0"/>'* \
        && "$state" == *'<PARAM id="bypass" value="0.0"/>'* ]]; then
    echo "ok    started without a settings file, it kept the default values 120, 18, 0"
  else
    echo "FAIL  the saved state does not hold the default values"; return 1
  fi
}
if [ "${1:-}" = "--inner" ]; then
  app=$2 tmp=$3 hostcheck=$4
  inner
  exit
fi

app=$(readlink -f "$1")
hostcheck=$(readlink -f "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_CONFIG_HOME="$tmp/.config" XDG_CACHE_HOME="$tmp/.cache" \
       XDG_DATA_HOME="$tmp/.local/share" XDG_RUNTIME_DIR="$tmp/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$(readlink -f "$0")" --inner "$app" "$tmp" "$hostcheck"
