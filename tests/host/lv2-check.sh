#!/usr/bin/env bash
# lv2-check.sh BUNDLE.lv2
# The LV2 edition as hosts see it:
# 1. lilv (lv2ls, lv2info) finds exactly one plug-in with the expected ports:
#    stereo main input, a stereo side-chain group marked as such, stereo
#    output, the latency port, the host's enable (bypass) port, the X11 UI
#    and the state interface; the three parameters are control input ports
#    after those, with their ranges, defaults, units and the bypass's texts.
# 2. Ardour 7 headless runs it (ardour-check.sh with the bundle in ~/.lv2):
#    without a reference the output is the input delayed by the latency
#    Ardour compensates, with the hi-hat on the side-chain the bleed comes
#    down; the values come from a preset (state restore), two damaged
#    presets loaded after it change nothing, and the session reloaded and
#    saved again still holds the values and the page's text; the host's own
#    controls set in a session read the same after a reload and set the sound.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
bundle=$(readlink -f "$1")
uri="urn:qivara:orlent-tarvelo-lite"
for tool in lv2ls lv2info serdi node; do
  command -v "$tool" >/dev/null || { echo "FAIL  $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
expect() { if [ "$2" = "$3" ]; then echo "ok    $1"; else echo "FAIL  $1 (got \"$2\", want \"$3\")"; failures=$((failures + 1)); fi; }

# --- 1. lilv ---------------------------------------------------------------
mkdir -p "$tmp/lv2"
cp -r "$bundle" "$tmp/lv2/"
export LV2_PATH="$tmp/lv2"
expect "lv2ls lists one plug-in, $uri" "$(lv2ls | tr '\n' ' ')" "$uri "
lv2info "$uri" > "$tmp/info.txt"

# One line per port: "symbol|types|group|designation|properties".
ports=$(awk '
  function flush() { if (sym != "") print sym "|" types "|" group "|" des "|" props; sym = types = group = des = props = "" }
  /^\tPort [0-9]+:/ { flush(); inport = 1; key = ""; next }
  !inport || /^[ \t]*$/ { next }
  /^\t\t[A-Z][A-Za-z ]*:/ { split($0, kv, ":"); key = kv[1]; gsub(/^\t\t/, "", key); sub(/^[^:]*:[ \t]*/, "") }
  { gsub(/^[ \t]+/, ""); v = $0; sub(/.*[#\/:]/, "", v) }
  key == "Type" { types = types (types ? "," : "") v }
  key == "Symbol" { sym = $0 }
  key == "Group" { group = v }
  key == "Designation" { des = v }
  key == "Properties" && v != "" { props = props (props ? "," : "") v }
  END { flush() }' "$tmp/info.txt")
port() { echo "$ports" | awk -F'|' -v s="$1" '$1 == s { print $2 "|" $3 "|" $4 "|" $5 }'; }
expect "fourteen ports" "$(echo "$ports" | wc -l)" "14"
expect "audio_in_1: main input, left" "$(port audio_in_1 | cut -d'|' -f1-3)" "AudioPort,InputPort|input_group_1|left"
expect "audio_in_2: main input, right" "$(port audio_in_2 | cut -d'|' -f1-3)" "AudioPort,InputPort|input_group_1|right"
for n in 3 4; do
  line=$(port audio_in_$n)
  expect "audio_in_$n: side-chain group" "$(echo "$line" | cut -d'|' -f1-2)" "AudioPort,InputPort|input_group_2"
  # Not optional: JUCE's wrapper reads every input port it has.
  expect "audio_in_$n: marked as side-chain, to be connected" "$(echo "$line" | cut -d'|' -f4)" "isSideChain"
done
# The names hosts show for the side-chain (the symbols above stay).
names=$(awk '/^\t\tSymbol:/ { s = $2 } /^\t\tName:/ && (s == "audio_in_3" || s == "audio_in_4") { sub(/^[^:]*:[ \t]*/, ""); printf "%s|", $0 }' "$tmp/info.txt")
expect "the side-chain ports are named Reference L and R" "$names" "Reference L|Reference R|"
expect "audio_out_1, audio_out_2: stereo output" "$(port audio_out_1 | cut -d'|' -f1,3),$(port audio_out_2 | cut -d'|' -f1,3)" \
  "AudioPort,OutputPort|left,AudioPort,OutputPort|right"
expect "latency: control output designated latency, reporting it" \
  "$(port latency | cut -d'|' -f1,3),$(port latency | cut -d'|' -f4 | tr ',' '\n' | grep -c reportsLatency)" "ControlPort,OutputPort|latency,1"
expect "enabled: the host's bypass switch (lv2:enabled)" "$(port enabled | cut -d'|' -f1,3)" "ControlPort,InputPort|enabled"
expect "the latency is reported by a port" "$(grep -c 'Has latency: *yes' "$tmp/info.txt")" "1"
expect "an X11 UI" "$(grep -c 'Class: *http://lv2plug.in/ns/extensions/ui#X11UI' "$tmp/info.txt")" "1"
expect "the state interface" "$(grep -c 'http://lv2plug.in/ns/ext/state#interface' "$tmp/info.txt")" "1"
expect "the web view's helper travels in the bundle" "$([ -x "$bundle/qv-webview-helper" ] && echo yes)" "yes"

# The parameters, as triples of the description: control input ports after
# JUCE's, which hosts keep and restore (patch properties they do not).
serdi -i turtle -o ntriples "file://$tmp/lv2/$(basename "$bundle")/dsp.ttl" 2>/dev/null > "$tmp/dsp.nt"
node_of() { grep -F '<http://lv2plug.in/ns/lv2core#symbol> "'"$1"'"' "$tmp/dsp.nt" | awk '{print $1}'; }
value() { # port symbol, predicate suffix → objects, literal or IRI tail
  grep -F "$(node_of "$1") " "$tmp/dsp.nt" | grep -F "$2> " | sed -E 's/^[^ ]+ [^ ]+ //; s/ \.$//; s/^"([^"]*)".*/\1/; s/^<.*[#:]([^#:>]*)>$/\1/' | sort | tr '\n' ' '
}
# Each also one whose value the plug-in may give Ardour (its automation
# extension), which the output port then takes.
for row in "strength 11 Strength 0 200 120 pc" "reduction 12 Reduction 0 60 18 db"; do
  set -- $row
  expect "parameter $1: control input port $2, \"$3\", $4 to $5, default $6, unit $7" \
    "$(port "$1" | cut -d'|' -f1)|$(value "$1" lv2core#index)|$(value "$1" lv2core#name)|$(value "$1" lv2core#minimum)|$(value "$1" lv2core#maximum)|$(value "$1" lv2core#default)|$(value "$1" units#unit)|$(value "$1" lv2core#portProperty)" \
    "ControlPort,InputPort|$2 |$3 |$4 |$5 |$6 |$7 |automationController "
done
expect "parameter bypass: control input port 13, \"Bypass\", a toggle from 0 to 1, default 0" \
  "$(port bypass | cut -d'|' -f1)|$(value bypass lv2core#index)|$(value bypass lv2core#name)|$(value bypass lv2core#minimum)|$(value bypass lv2core#maximum)|$(value bypass lv2core#default)|$(value bypass lv2core#portProperty)" \
  "ControlPort,InputPort|13 |Bypass |0 |1 |0 |automationController enumeration toggled "
expect "the output port takes Ardour's automation messages" \
  "$(value out atom#supports)" "Message automationControl "
points=$(grep -F "$(node_of bypass) <http://lv2plug.in/ns/lv2core#scalePoint>" "$tmp/dsp.nt" | awk '{print $3}' | while read -r node; do
  label=$(grep -F "$node <http://www.w3.org/2000/01/rdf-schema#label>" "$tmp/dsp.nt" | sed -E 's/.*"(.*)".*/\1/')
  val=$(grep -F "$node <http://www.w3.org/1999/02/22-rdf-syntax-ns#value>" "$tmp/dsp.nt" | sed -E 's/.*"(.*)".*/\1/')
  echo "$val=$label"
done | sort | tr '\n' ' ')
expect "bypass texts" "$points" "0=Off 1=On "
expect "no patch properties besides the ports (hosts would show each twice)" "$(grep -cE "<$uri> <http://lv2plug.in/ns/ext/patch#(writable|readable)>" "$tmp/dsp.nt")" "0"

# --- 2. Ardour ---------------------------------------------------------------
# A state block in the form JUCE's LV2 wrapper keeps it (lv2/state-text.mjs).
block() { node "$here/lv2/state-text.mjs" encode "$@"; }
page="qv lv2 check"
good="<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QVPLUGIN ui=\"$page\" eng=\"\"><PARAM id=\"strength\" value=\"150\"/><PARAM id=\"reduction\" value=\"24\"/><PARAM id=\"bypass\" value=\"0\"/></QVPLUGIN>"
presets="$tmp/qv-check-presets.lv2"
mkdir -p "$presets"
preset() { # label, base64 state
  cat <<EOF
<$uri:${1// /-}>
	a pset:Preset ;
	lv2:appliesTo <$uri> ;
	rdfs:label "$1" ;
	state:state [ <$uri:StateString> "$2" ] .

EOF
}
{
  echo '@prefix lv2: <http://lv2plug.in/ns/lv2core#> .'
  echo '@prefix pset: <http://lv2plug.in/ns/ext/presets#> .'
  echo '@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .'
  echo '@prefix state: <http://lv2plug.in/ns/ext/state#> .'
  echo
  preset "QV check" "$(block "$good")"
  # Cut in the middle (its length field still claims the whole text), and another product's state.
  preset "QV damaged" "$(block "${good:0:120}" ${#good})"
  preset "QV foreign" "$(block '<?xml version="1.0" encoding="UTF-8"?> <OTHERPLUGIN ui="foreign"/>')"
} > "$presets/manifest.ttl"

set +e
QV_LV2_PRESETS="$presets" QV_SESSION_OUT="$tmp/session" "$here/ardour-check.sh" "$bundle"
ardour=$?
set -e
[ "$ardour" -eq 0 ] || failures=$((failures + 1))

# The plug-in state Ardour keeps in the session folder: the newest one is what
# the reloaded plug-in saved when the session was saved again.
state=$(find "$tmp/session/plugins" -name state.ttl 2>/dev/null | sed -E 's/.*state([0-9]+)\/state.ttl$/\1 &/' | sort -n | tail -n1 | cut -d' ' -f2-)
if [ -z "$state" ]; then
  echo "FAIL  Ardour saved no LV2 state in the session"
  failures=$((failures + 1))
else
  saved=$(serdi -i turtle -o ntriples "file://$state" 2>/dev/null | grep -F "<$uri:StateString>" | sed -E 's/.*"([^"]*)".*/\1/' \
          | node "$here/lv2/state-text.mjs" decode || true)
  echo "      reloaded and saved again: ${saved:0:300}"
  number() { echo "$saved" | grep -oE "id=\"$1\" value=\"[^\"]*\"" | head -n1 | sed -E 's/.*value="([^"]*)"/\1/' | awk '{ printf "%.3f", $1 }'; }
  expect "the reloaded session's state holds strength 150 and reduction 24" "$(number strength),$(number reduction)" "150.000,24.000"
  expect "the reloaded session's state holds the page's text" "$(echo "$saved" | grep -oE 'ui="[^"]*"')" "ui=\"$page\""
fi

[ "$failures" -eq 0 ] && echo "all LV2 checks passed"
exit "$failures"
