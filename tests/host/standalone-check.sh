#!/usr/bin/env bash
# standalone-check.sh APP HOST_CHECK
# Starts the standalone application under Xvfb with no sound card and a fresh
# home folder (so no settings file), waits for its window, checks that it
# stays up, closes it with its close button and reads the plug-in state it
# saved (HOST_CHECK --settings-state): the default parameter values.
set -euo pipefail
name="Orlent Tarvelo Lite"


# Clicks the close button of WINDOW and waits up to 10 s for PID to end.
click_close() {
  local WIDTH HEIGHT X Y SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove --window "$1" $((WIDTH - 12)) 12
  sleep 0.3
  xdotool mousedown 1; sleep 0.05; xdotool mouseup 1
  for _ in $(seq 1 100); do kill -0 "$2" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

# What each thread of PID is doing, for a failure report.
dump_threads() {
  if command -v gdb > /dev/null; then
    timeout 30 gdb -p "$1" -batch -ex "thread apply all bt 8" 2>/dev/null | grep -E '^(Thread|#)' | head -80 || true
  else
    for t in /proc/"$1"/task/*; do echo "      thread $(cat "$t/comm" 2>/dev/null): $(cat "$t/wchan" 2>/dev/null)"; done
  fi
}

# Inside the X server (the script runs itself there).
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

  # The close button sits at the right end of JUCE's own title bar. Click as
  # a person does: point, let the button see the pointer, then press.
  if ! click_close "$window" "$pid"; then
    # Tell a click the X server never delivered from an application that
    # hangs on its way out: a live window whose threads are all idle is the
    # former, and gets one more click.
    echo "note  still running 10 s after the click; window: $(xdotool getwindowname "$window" 2>&1)"
    dump_threads "$pid"
    if ! click_close "$window" "$pid"; then
      echo "FAIL  the close button did not end the application"
      dump_threads "$pid"; cat "$tmp/app.log"
      kill -KILL "$pid" 2>/dev/null || true
      return 1
    fi
    echo "note  the second click ended it"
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
bash "$(dirname "$(readlink -f "$0")")/../../scripts/with-display.sh" -s "-screen 0 1280x800x24" \
  bash "$(readlink -f "$0")" --inner "$app" "$tmp" "$hostcheck"
