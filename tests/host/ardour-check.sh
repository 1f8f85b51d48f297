#!/usr/bin/env bash
# ardour-check.sh BUNDLE.vst3 | BUNDLE.lv2
# Runs the bundle (the VST3 module or the LV2 edition) in Ardour 7 headless (ardour7-lua, dummy backend, fresh
# home folder): records test drums onto three tracks, inserts the plug-in on
# the mic track with the hi-hat track on its side-chain, saves, and renders
# from reloaded sessions; compare.mjs checks the renders.
# The side-chain is fed two ways, each in a session of its own: the routing
# the README gives (x42's No Delay Line around the send, no region moved),
# and a plain pre-fader send, which Ardour delivers a plug-in latency late;
# the plain session is also rendered with the mic region moved by the
# latency, the yardstick of a reference in time.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
bundle=$(readlink -f "$1")
name=$(basename "$bundle")
lib=/usr/lib/ardour7
command -v ardour7-lua >/dev/null || { echo "FAIL  ardour7-lua is not installed (scripts/install-deps.sh)"; exit 1; }
[ -d /usr/lib/lv2/nodelay.lv2 ] || { echo "FAIL  x42's No Delay Line is not installed (x42-plugins, scripts/install-deps.sh)"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_CONFIG_HOME="$tmp/.config" XDG_CACHE_HOME="$tmp/.cache" XDG_DATA_HOME="$tmp/.local/share"
mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CONFIG_HOME/ardour7/export"
if [ "${name##*.}" = lv2 ]; then
  # Where users install it; Ardour reads LV2 bundles without a scan.
  export QV_PLUGIN_TYPE=LV2 LV2_PATH="$HOME/.lv2:/usr/lib/lv2"
  cp -rp "$bundle" "$HOME/.lv2/"
  # The preset bundle that sets the values (QV_LV2_PRESETS, from lv2-check.sh).
  [ -n "${QV_LV2_PRESETS:-}" ] && cp -r "$QV_LV2_PRESETS" "$HOME/.lv2/"
else
  # The scanner's cache only counts when it is newer than the library: keep times.
  cp -rp "$bundle" "$HOME/.vst3/"
  LD_LIBRARY_PATH=$lib "$lib/ardour-vst3-scanner" -f -q "$HOME/.vst3/$name"
fi
cp "$here/ardour/qv-drum-voice.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"
cp "$here/ardour/QV float.format" "$here/ardour/QV float.preset" "$XDG_CONFIG_HOME/ardour7/export/"

export QV_DIR="$tmp/session" QV_RENDERS="$tmp/renders" QV_PRESET=8e1d7c52-3f0a-4b6e-9d21-6a4c0e5b7f33
# Ardour 7.3's luasession corrupts its own heap now and then (also with its
# own ACE plug-ins in place of ours): on a loaded machine malloc aborts in
# its main thread (loading the export presets, saving the session) in two
# or three steps in a hundred, each try of a step on its own. A step counts
# once it printed "done"; a step that died before that is run again, up to
# five times (create starts from a fresh session).
run() {
  local attempt keep=""
  # Ardour may save the session on its way down even when it then crashes:
  # a step run again must start from the session as the first try found
  # it, or it moves a region twice or adds a second send.
  if [ "$QV_MODE" != create ] && [ -d "$QV_DIR" ]; then
    keep="$tmp/before-step"; rm -rf "$keep"; cp -a "$QV_DIR" "$keep"
  fi
  for attempt in 1 2 3 4 5; do
    [ "$QV_MODE" = create ] && rm -rf "$QV_DIR"
    if [ "$attempt" -gt 1 ] && [ -n "$keep" ]; then rm -rf "$QV_DIR"; cp -a "$keep" "$QV_DIR"; fi
    # An attempt that died may have left its export half written, and the
    # next one must not be compared by what the dead one left.
    [ -n "${QV_RENDER:-}" ] && rm -f "$QV_RENDERS/$QV_RENDER".* "$QV_RENDERS/$QV_RENDER"-*
    # render.lua ends its process with SIGKILL once done: no "Killed" line.
    local status=0
    { timeout 120 ardour7-lua "$here/ardour/render.lua" > "$tmp/lua.log" 2>&1; } 2> /dev/null || status=$?
    if grep -q "^QV done $QV_MODE\$" "$tmp/lua.log"; then
      sed -n 's/^QV //p' "$tmp/lua.log"
      return 0
    fi
    echo "      (ardour7-lua $QV_MODE died before it finished, attempt $attempt, status $status: $(grep -v MP3 "$tmp/lua.log" | tail -1))" >&2
  done
  grep -v MP3 "$tmp/lua.log" | tail -20 >&2
  echo "FAIL  ardour7-lua ($QV_MODE)" >&2
  exit 1
}
fact() { sed -n "s/^QV $1 //p" "$tmp/lua.log"; }
failures=0
expect() { if [ "$2" = "$3" ]; then echo "ok    $1"; else echo "FAIL  $1 (got \"$2\", want \"$3\")"; failures=$((failures + 1)); fi; }

QV_MODE=create run | sed 's/^/      /'
expect "Ardour loads the plug-in" "$(fact loaded)" "Orlent Tarvelo Lite"
expect "Ardour reads the latency" "$(fact latency)" "1024"
if [ "${QV_PLUGIN_TYPE:-}" = LV2 ]; then
  expect "preset \"QV check\" loaded (strength 150 %, reduction 24 dB)" "$(fact 'preset loaded')" "true"
else
  expect "parameters Strength, Reduction, Bypass" "$(fact 'param 0'),$(fact 'param 1'),$(fact 'param 2')" "Strength,Reduction,Bypass"
fi
expect "session saved" "$(fact saved)" "0"
QV_MODE=snare run > /dev/null
QV_MODE=mix QV_RENDER=mixraw run > /dev/null
plain="$tmp/session-plain"
cp -rp "$QV_DIR" "$plain"

QV_MODE=sidechain QV_SEND=readahead run | sed 's/^/      /'
expect "side-chain added from Lua" "$(fact 'sidechain added')" "true"
expect "the hi-hat track: No Delay Line reporting, the send, No Delay Line delaying, the fader" \
  "$(fact 'hat chain' | sed -E 's/.*,Trim,//; s/,Meter,.*//')" "No Delay Line,send 1,No Delay Line,Fader"
expect "send from the hi-hat track connected to the side-chain" "$(fact 'send connected')" "true"
expect "session saved with the side-chain" "$(fact saved)" "0"
QV_DIR=$plain QV_MODE=sidechain QV_SEND=plain run > /dev/null
expect "plain send connected to the side-chain" "$(fact 'send connected')" "true"

# The LV2's sessions as the version before its control ports saved them: no
# Port or Controllable of Strength, Reduction or Bypass, the values in the
# plug-in's state alone. Reloaded, they must play those values.
if [ "${QV_PLUGIN_TYPE:-}" = LV2 ]; then
  for session in "$QV_DIR" "$plain"; do
    sed -i -E '/<(Port|Controllable) [^>]*symbol="(strength|reduction|bypass)"[^>]*\/>/d' "$session/qvcheck.ardour"
    expect "the session holds no controls of the parameters ($(basename "$session"))" \
      "$(grep -cE 'symbol="(strength|reduction|bypass)"' "$session/qvcheck.ardour" || true)" "0"
  done
fi
# cleaned2 is exported after a second and a half of listening to the session:
# a bounce must not depend on what the plug-in heard before it.
for render in cleaned1 cleaned2 plain aligned; do
  align="" listen="" dir=$QV_DIR
  [ "$render" = aligned ] && align=1024
  [ "$render" = cleaned2 ] && listen=1.5
  [ "$render" = plain ] || [ "$render" = aligned ] && dir=$plain
  QV_DIR=$dir QV_MODE=render QV_RENDER=$render QV_ALIGN=$align QV_LISTEN=$listen run > /dev/null
  [ "$render" = cleaned1 ] && expect "the reloaded hi-hat track reports the plug-in's latency" "$(fact 'hat latency')" "1024"
  # The LV2's values here came from a preset's state (its controls hold
  # none of them in the session): the controls show what the plug-in gave
  # them. The VST3's are normalised.
  if [ "${QV_PLUGIN_TYPE:-}" = LV2 ]; then
    expect "reloaded session shows strength 150 %, reduction 24 dB on its controls ($render)" "$(fact strength),$(fact reduction)" "150.0,24.0"
    continue
  fi
  expect "reloaded session restores strength 150 % ($render)" "$(fact strength)" "0.75"
  expect "reloaded session restores reduction 24 dB ($render)" "$(fact reduction | cut -c1-6)" "0.4000"
done
# Three exports in a row, with no stop between them.
QV_MODE=render QV_RENDER=again QV_REPEAT=3 run > /dev/null
QV_MODE=mix QV_RENDER=mixrouted run > /dev/null
# The host's own controls: set, saved, read back from the reloaded session,
# and what the plug-in does with them (in a copy: the session above stays as
# the caller reads it). Strength 100 %, Reduction 12 dB and Bypass on, then
# Bypass off by its control in the reloaded session.
controls=""
if [ "${QV_PLUGIN_TYPE:-}" = LV2 ]; then
  controls="$tmp/session-controls"
  cp -rp "$QV_DIR" "$controls"
  QV_DIR=$controls QV_MODE=controls run > /dev/null
  expect "Strength, Reduction and Bypass set by the host's controls" "$(fact 'controls set')" "true,true,true"
  # One export per process (Ardour 7.3 often dies making a second).
  for render in bypassed controlled; do
    QV_DIR=$controls QV_MODE=controlled QV_RENDER=$render run > /dev/null
    expect "the reloaded session's controls read Strength 100, Reduction 12, Bypass 1 ($render)" "$(fact controls)" "100.0,12.0,1.0"
  done
fi
# The session as it ended, for the caller to read (QV_SESSION_OUT).
[ -n "${QV_SESSION_OUT:-}" ] && cp -r "$QV_DIR" "$QV_SESSION_OUT"

node "$here/ardour/compare.mjs" "$QV_RENDERS" 1024 ${controls:+controls} || failures=$((failures + 1))
[ "$failures" -eq 0 ] && echo "all Ardour checks passed"
exit "$failures"
