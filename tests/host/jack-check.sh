#!/usr/bin/env bash
# jack-check.sh APP RENDER
# jack-check.sh BUNDLE.lv2 RENDER   (the LV2 edition in jalv instead)
# The standalone application as a Linux user runs it, under JACK (jackd's
# dummy backend, a server name no other run uses at the same time): it opens JUCE's JACK device, shows its inputs as JACK ports, takes
# the reference on its third and fourth, and cleans a channel fed through
# them. jack-play feeds a pure hi-hat bleed (the demo's hi-hat, 6 dB down and
# 1 ms late) on the first two inputs and the hi-hat's own mic on the other
# two, silent for its first two seconds; jack-record takes the fed input and
# the output in the same graph. Without the reference the output must be the
# input 1024 samples later; with it the bleed must come down as far as
# tarvelo-render takes it on the same files. The server is then killed: the
# application must say so and stay up, and once a server of the same name
# runs again, reopen it as it was (four inputs, ports renamed) and clean the
# same feed as far again. Then the application must come up, and stay up,
# with devices of 1, 2, 3 and 6 inputs. A mono channel on "Input L" alone
# comes out cleaned on both outputs.
# Given the LV2 bundle, jalv hosts it as a JACK client with the same name and
# the same feed (its ports are the LV2 port symbols).
set -uo pipefail
name="Orlent Tarvelo Lite"
here=$(dirname "$(readlink -f "$0")")
failures=0 lead_in=4
expect() { if [ "$2" = "$3" ]; then echo "ok    $1"; else echo "FAIL  $1 (got \"$2\", want \"$3\")"; failures=$((failures + 1)); fi; }
check() { if [ "$2" = 1 ]; then echo "ok    $1"; else echo "FAIL  $1"; failures=$((failures + 1)); fi; }

start_server() { # capture ports
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 -C "$1" -P 2 > "$tmp/jackd.log" 2>&1 &
  jackd_pid=$!
  for _ in $(seq 1 100); do jack_lsp > /dev/null 2>&1 && return 0; sleep 0.1; done
  echo "FAIL  jackd did not start"; cat "$tmp/jackd.log"; return 1
}
stop_server() { kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null; }
xruns() { grep -c 'XRun' "$tmp/jackd.log"; }

settings() { # input channel mask
  mkdir -p "$HOME/.config"
  cat > "$HOME/.config/$name.settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000" audioDeviceBufferSize="1024" audioDeviceInChans="$1" audioDeviceOutChans="11"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
XML
}

# The application's JACK input ports, and all its ports by their short names.
inputs_of_app() { jack_lsp -p 2>/dev/null | awk -v c="$name:" 'index($0, c) == 1 { p = 1; next } p && /properties: input/ { n++ } { p = 0 } END { print n + 0 }'; }
ports_of_app() { jack_lsp 2>/dev/null | sed -n "s/^$name://p" | paste -sd, -; }

start_app() { # number of input ports to wait for, then their names
  if [ -n "$jalv" ]; then
    # jalv takes commands on its input: a pipe held open keeps it running.
    rm -f "$tmp/jalv.in"; mkfifo "$tmp/jalv.in"
    LV2_PATH="$tmp/lv2" jalv -x -n "$name" urn:qivara:orlent-tarvelo-lite < "$tmp/jalv.in" > "$tmp/app.log" 2>&1 &
    app_pid=$!
    exec 8> "$tmp/jalv.in"
  else
    "$app" > "$tmp/app.log" 2>&1 &
    app_pid=$!
  fi
  for _ in $(seq 1 150); do
    if [ -n "$jalv" ]; then ports_of_app | grep -q "audio_out_2" && return 0
    elif [ "$(inputs_of_app)" = "$1" ] && ports_of_app | grep -q "Output R"; then return 0; fi
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}
stop_app() { kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; [ -n "$jalv" ] && exec 8>&-; }

# A starved jackd can refuse a client for a moment ("cannot connect to JACK"):
# a connection is tried again until the graph shows it, for up to 10 s.
connect() { # from to
  for _ in $(seq 1 100); do
    jack_connect "$1" "$2" 2>/dev/null && return 0
    jack_lsp -c "$1" 2>/dev/null | grep -qxF "   $2" && return 0
    sleep 0.1
  done
  echo "      (JACK did not connect $1 to $2)"; return 1
}

# Plays the feed through the application and records its input, its output
# and the reference in the same graph. A take during which jackd reported
# xruns (a client ran late on a starved machine), refused a connection, or
# that was connected after the feed's silence is recorded again, up to three
# takes; the last one is judged whatever happened, with its xruns (in
# RECORDING.xruns).
play_through() { # recording
  local take
  for take in 1 2 3; do
    record_take "$1" && break
    [ "$take" = 3 ] && break
    echo "      (take $take: $dropped xruns in jackd${refused:+, a connection refused}${late:+, connected after $connected_after ms}: recorded again)"
  done
  echo "$dropped" > "$1.xruns"
  echo "      the judged take (take $take): $dropped xruns in jackd, connected after $connected_after ms"
}
record_take() { # recording
  local before rec play started feed
  refused="" late="" before=$(xruns)
  # Ring buffers of seconds (not of the whole file: jack-play starts only
  # once its ring is full): a starved disk thread in either tool otherwise
  # runs them dry within a cycle or two.
  jack-record -b 262144 -n 3 -t $((11 + lead_in)) "$1" > "$tmp/rec.log" 2>&1 &
  rec=$!
  for _ in $(seq 1 100); do jack_lsp 2>/dev/null | grep -q "^jack-record-$rec:in_3" && break; sleep 0.1; done
  connect "$name:$output" "jack-record-$rec:in_2" || refused=1
  JACK_PLAY_CONNECT_TO="nowhere:%d" jack-play -b 262144 "$tmp/play.wav" > "$tmp/play.log" 2>&1 &
  play=$! started=$(date +%s%N)
  for _ in $(seq 1 250); do jack_lsp 2>/dev/null | grep -q "^jack-play-$play:out_4" && break; sleep 0.02; done
  connect "jack-play-$play:out_1" "jack-record-$rec:in_1" || refused=1
  connect "jack-play-$play:out_3" "jack-record-$rec:in_3" || refused=1
  for feed in "${ports[@]}"; do connect "jack-play-$play:out_${feed%%:*}" "$name:${feed#*:}" || refused=1; done
  # JACK's clock never runs ahead of the wall clock: connected within the
  # silence, nothing of the feed was missed.
  connected_after=$(( ($(date +%s%N) - started) / 1000000 ))
  [ "$connected_after" -lt $((lead_in * 1000 - 200)) ] || late=1
  echo "      connections: $(jack_lsp -c | tr '\n' ' ' | sed 's/  */ /g')"
  wait "$play"; wait "$rec"
  dropped=$(( $(xruns) - before ))
  [ "$dropped" -eq 0 ] && [ -z "$refused" ] && [ -z "$late" ]
}

judge() { # recording, what is judged
  node "$here/jack/analyse.mjs" "$1" "$tmp/rendered.wav" "$tmp/fed.wav" 2 > "$tmp/figures" || { echo "FAIL  analyse.mjs"; failures=$((failures + 1)); return; }
  sed 's/^/      /' "$tmp/figures"
  fig() { sed -n "s/^$1 //p" "$tmp/figures"; }
  expect "without the reference the output is the input 1024 samples later$2" "$(fig latency)" "1024"
  # Sample for sample in every cycle, apart from two around each xrun jackd
  # reported in the take (a client that ran late), and never in under half.
  local dropped
  dropped=$(cat "$1.xruns")
  check "  ... sample for sample in every JACK cycle no xrun spoiled ($(fig exact-cycles) exact, $dropped xruns)" \
    "$(fig exact-cycles | awk -F/ -v x="$dropped" '{ print ($2 - $1 <= 2 * x && 2 * $1 >= $2) ? 1 : 0 }')"
  check "with the reference on inputs 3 and 4 the bleed comes down by more than 10 dB$2" \
    "$(awk -v r="$(fig removed-standalone)" 'BEGIN { print (r > 10) ? 1 : 0 }')"
  check "  ... as far as tarvelo-render takes it on the same files (within 1.5 dB)" \
    "$(awk -v a="$(fig removed-standalone)" -v b="$(fig removed-renderer)" 'BEGIN { d = a - b; if (d < 0) d = -d; print (d < 1.5) ? 1 : 0 }')"
}

inner() {
  # The material, from the demo.
  "$render" --demo "$tmp/demo" > /dev/null || { echo "FAIL  tarvelo-render --demo"; return 1; }
  sox "$tmp/demo/reference.wav" "$tmp/bleed.wav" gain -6 pad 0.001@0 trim 0 9.6
  sox "$tmp/demo/reference.wav" "$tmp/ref.wav" trim 2 pad 2@0
  sox -M "$tmp/bleed.wav" "$tmp/bleed.wav" "$tmp/ref.wav" "$tmp/ref.wav" "$tmp/fed.wav"
  # Silence first: the recorder and the application are connected to the
  # player while it plays that ($lead_in s).
  sox "$tmp/fed.wav" "$tmp/play.wav" pad "$lead_in@0"
  "$render" "$tmp/bleed.wav" --reference "$tmp/ref.wav" -o "$tmp/rendered.wav" > /dev/null \
    || { echo "FAIL  tarvelo-render on the same files"; return 1; }

  local try
  for try in 1 2 3; do
    start_server 4 || return 1
    settings 1111
    start_app 4 && break
    # A starved jackd may refuse the application's client too.
    if [ "$try" -lt 3 ] && grep -q "^Cannot open .* client" "$tmp/app.log"; then
      echo "      (jackd refused the application's client: both started again)"; stop_app; stop_server; continue
    fi
    echo "FAIL  the application did not open JACK with 4 inputs"; tail -20 "$tmp/app.log"; stop_app; stop_server; return 1
  done
  echo "ok    the application opens JACK with 4 inputs"
  if [ -n "$jalv" ]; then
    ports=(1:audio_in_1 2:audio_in_2 3:audio_in_3 4:audio_in_4) output=audio_out_1
  else
    expect "its ports say what they carry" "$(ports_of_app)" "Input L,Input R,Reference L,Reference R,Output L,Output R"
    ports=("1:Input L" "2:Input R" "3:Reference L" "4:Reference R") output="Output L"
  fi

  play_through "$tmp/rec.wav"
  check "the application is still running after playing" "$(kill -0 "$app_pid" 2>/dev/null && echo 1)"
  if [ -z "$jalv" ]; then
    # The server dies mid-run: the application says so, stays up, and when
    # a server of the same name is back it opens it again as it was (four
    # inputs, ports renamed) and cleans as before.
    kill -KILL "$jackd_pid"; wait "$jackd_pid" 2>/dev/null
    local said=""
    for _ in $(seq 1 50); do grep -q "^JACK server stopped" "$tmp/app.log" && { said=1; break; }; sleep 0.1; done
    check "with its JACK server gone the application says so" "$said"
    [ -z "$said" ] && tail -20 "$tmp/app.log"
    sleep 2
    check "  ... and keeps running without it" "$(kill -0 "$app_pid" 2>/dev/null && echo 1)"
    start_server 4 || return 1
    local back=""
    for _ in $(seq 1 150); do
      if [ "$(inputs_of_app)" = 4 ] && [ "$(ports_of_app)" = "Input L,Input R,Reference L,Reference R,Output L,Output R" ] \
         && grep -q "^JACK server back" "$tmp/app.log"; then back=1; break; fi
      kill -0 "$app_pid" 2>/dev/null || break
      sleep 0.1
    done
    check "with the server back it reconnects, its four inputs and ports named as before ($(ports_of_app))" "$back"
    sed -n 's/^\(JACK server .*\)/      \1/p' "$tmp/app.log"
    play_through "$tmp/rec-again.wav"
    check "the application is still running after playing again" "$(kill -0 "$app_pid" 2>/dev/null && echo 1)"
    # A mono channel: "Input L" alone, "Input R" left unconnected (JUCE's
    # device then passes the connected ports only, packed). Both outputs
    # carry it, cleaned: "Output R" is recorded.
    jack_disconnect "system:capture_2" "$name:Input R"
    ports=("1:Input L" "3:Reference L" "4:Reference R") output="Output R"
    play_through "$tmp/rec-mono.wav"
  fi
  stop_app; stop_server

  judge "$tmp/rec.wav" ""
  if [ -z "$jalv" ]; then
    judge "$tmp/rec-again.wav" " (the server back)"
    judge "$tmp/rec-mono.wav" " (Input L alone, at Output R)"
  fi

  # Any number of device inputs: up, ports shown, still up 3 s later.
  [ -n "$jalv" ] && { [ "$failures" -eq 0 ] && echo "all JACK checks passed (jalv)"; return "$failures"; }
  for inputs in 1 2 3 6; do
    start_server "$inputs" || return 1
    settings "$(printf '1%.0s' $(seq 1 "$inputs"))"
    if start_app "$inputs"; then
      sleep 3
      check "with $inputs device inputs the application runs ($(ports_of_app))" \
        "$(kill -0 "$app_pid" 2>/dev/null && echo 1)"
    else
      check "with $inputs device inputs the application opens JACK" 0; tail -5 "$tmp/app.log"
    fi
    stop_app; stop_server
  done
  [ "$failures" -eq 0 ] && echo "all JACK checks passed"
  return "$failures"
}

if [ "${1:-}" = "--inner" ]; then
  app=$2 render=$3 tmp=$4 jalv=""
  if [ -d "$app" ]; then jalv=1; mkdir -p "$tmp/lv2"; cp -r "$app" "$tmp/lv2/"; fi
  inner
  exit
fi
tools=(jackd jack_lsp jack_connect jack-play jack-record sox node)
[ -d "$1" ] && tools+=(jalv)
for tool in "${tools[@]}"; do
  command -v "$tool" > /dev/null || { echo "FAIL  $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
app=$(readlink -f "$1")
render=$(readlink -f "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache" \
       XDG_DATA_HOME="$tmp/home/.local/share" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" && mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# JACK's registry holds eight servers and reclaims an entry only for a server
# of the same name whose process is gone: a new name per run would fill it
# with every run that was killed. One of four names, each held by a lock
# while in use, is unique among runs at the same time and reclaims its own
# stale entry.
# With all four in use (several test runs on one machine), wait for one.
slot="" waited=0
while [ -z "$slot" ]; do
  for candidate in 0 1 2 3; do
    exec 9> "/tmp/qv-jack-check-$candidate.lock"
    if flock -n 9; then slot=$candidate; break; fi
    exec 9>&-
  done
  [ -n "$slot" ] && break
  [ "$waited" -ge 240 ] && { echo "FAIL  four JACK checks have run on this machine for 240 s"; exit 1; }
  sleep 1; waited=$((waited + 1))
done
if [ "$waited" -gt 0 ]; then echo "      (waited ${waited} s for one of the four JACK server names)"; fi
export JACK_DEFAULT_SERVER="qv-jack-check-$slot" WEBKIT_DISABLE_COMPOSITING_MODE=1
bash "$here/../../scripts/with-display.sh" -s "-screen 0 1280x800x24" bash "$(readlink -f "$0")" --inner "$app" "$render" "$tmp"
