#!/usr/bin/env bash
# standalone-settings-check.sh APP
# Starts the standalone application under Xvfb with a settings file nested
# far too deep for JUCE's XML reader (it crashed every start): the
# application must come up with its window, say once that the file was
# damaged, and keep the file beside the new one, byte for byte. A settings
# file within every bound must be left where it is.
set -euo pipefail
name="Orlent Tarvelo Lite"
here=$(cd "$(dirname "$0")" && pwd)

# Inside the X server: start, wait for the window, stay up 3 s, stop.
inner() {
  "$app" > "$tmp/app.log" 2>&1 &
  local pid=$! window=""
  for _ in $(seq 1 100); do
    window=$(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$window" ]; then
    echo "FAIL  no window named \"$name\" appeared"; cat "$tmp/app.log"; kill "$pid" 2>/dev/null || true; return 1
  fi
  sleep 3
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL  the application quit on its own"; cat "$tmp/app.log"; return 1
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
}
if [ "${1:-}" = "--inner" ]; then
  app=$2 tmp=$3
  inner
  exit
fi

app=$(readlink -f "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_CONFIG_HOME="$tmp/.config" XDG_CACHE_HOME="$tmp/.cache" \
       XDG_DATA_HOME="$tmp/.local/share" XDG_RUNTIME_DIR="$tmp/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$tmp/.config"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
settings="$tmp/.config/$name.settings"
run() { bash "$here/../../scripts/with-display.sh" -s "-screen 0 1280x800x24" bash "$(readlink -f "$0")" --inner "$app" "$tmp"; }
status=0

python3 -c 'import sys; sys.stdout.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"audioSetup\">" + "<a>" * 50000 + "</VALUE></PROPERTIES>\n")' > "$settings"
sum=$(sha256sum < "$settings")
if run; then
  kept=("$settings".damaged-*)
  notices=$(grep -c "The settings file could not be read (nested deeper than allowed)" "$tmp/app.log" || true)
  if [ ! -e "$settings" ] && [ ${#kept[@]} -eq 1 ] && [ -f "${kept[0]}" ] && [ "$(sha256sum < "${kept[0]}")" = "$sum" ] \
     && [ "$notices" -eq 1 ]; then
    echo "ok    50 000 levels in the settings file: started, said so once, kept it as ${kept[0]##*/}"
  else
    echo "FAIL  the damaged settings file was not kept whole beside, or not said once ($notices notices)"
    ls -la "$tmp/.config"; cat "$tmp/app.log"; status=1
  fi
else
  status=1
fi

rm -f "$settings".damaged-* "$tmp/app.log"
printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="shouldMuteInput" val="1"/>\n</PROPERTIES>\n' > "$settings"
sum=$(sha256sum < "$settings")
if run; then
  if [ "$(sha256sum < "$settings")" = "$sum" ] && ! ls "$settings".damaged-* > /dev/null 2>&1 \
     && ! grep -q "could not be read" "$tmp/app.log"; then
    echo "ok    a settings file within the bounds is read and left where it is"
  else
    echo "FAIL  a sound settings file was set aside"; ls -la "$tmp/.config"; cat "$tmp/app.log"; status=1
  fi
else
  status=1
fi
exit $status
