#!/usr/bin/env bash
# headless-check.sh HOST_PROGRAM [ARGS...]
# A host that gives no display and opens no editor: HOST_PROGRAM loads the
# built module, makes instances and processes audio with DISPLAY unset, then
# with DISPLAY empty. strace records every connect(); a connection to an X
# server (a /tmp/.X11-unix socket or TCP port 6000 and up) fails the check,
# since the module would then hang on or die with a display that is not the
# host's.
set -uo pipefail
command -v strace >/dev/null || { echo "FAIL  strace is not installed (scripts/install-deps.sh)"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache"
mkdir -p "$HOME"
failures=0
for how in unset empty; do
  if [ "$how" = unset ]; then envs=(env -u DISPLAY -u WAYLAND_DISPLAY); else envs=(env -u WAYLAND_DISPLAY DISPLAY=); fi
  "${envs[@]}" strace -f -qq -e trace=connect -o "$tmp/trace-$how" "$@" > "$tmp/out-$how" 2>&1
  rc=$?
  if [ $rc -ne 0 ]; then
    echo "FAIL  the host with DISPLAY $how exited with $rc"; tail -20 "$tmp/out-$how"; failures=$((failures + 1)); continue
  fi
  calls=$(grep -c 'connect(' "$tmp/trace-$how")
  x=$(grep -E 'X11-unix|htons\(60[0-9][0-9]\)' "$tmp/trace-$how")
  if [ -n "$x" ]; then
    echo "FAIL  with DISPLAY $how the module connects to an X server:"; echo "$x" | head -5; failures=$((failures + 1))
  else
    echo "ok    with DISPLAY $how: no X connection ($calls connect calls in all)"
  fi
done
[ $failures -eq 0 ] && echo "all: headless host checks passed" || echo "all: $failures failed"
exit $((failures > 0))
