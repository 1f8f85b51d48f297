#!/usr/bin/env bash
# CPU of the open editor, summed over the whole process tree: the program, our
# web helper, WebKit's web and network processes (they spawn late: the tree is
# walked through the ppid links at every reading), in % of one core.
#
#   bench/editor/editor-cpu.sh [SECONDS]      (default 10 s per reading)
#
# Readings, each with WEBKIT_DISABLE_COMPOSITING_MODE=1 (off, as CI runs), as
# shipped (no environment: the helper asks WebKit never to composite through
# GL) and with WebKit's default compositing (QV_WEBVIEW_ACCELERATION=default):
#   standalone idle       the standalone application, editor open, no sound
#   standalone unmapped   the same with its window unmapped (xdotool windowunmap)
#   harness idle          tools/editor-harness --no-audio (same processor and editor)
#   harness playing       the harness playing the snare demo in real time
#   harness unmapped      the harness playing, its window unmapped
#   JUCE window alone     an empty JUCE window of the same size (--no-editor):
#                         JUCE 7 runs a 100 Hz vblank timer for every window
#                         on a display that gives no refresh rate (Xvfb),
#                         mapped or not; the editor's web view slows it while
#                         no window of ours can be seen, the empty one does not
# The standalone application has no sound card under Xvfb, so the demo is
# played by the harness: the same processor and editor in a plain window,
# fed from a real-time thread.
# Targets: idle <= 10 %, playing <= 15 %, unmapped <= 1 %.
#
#   bench/editor/editor-cpu.sh --face [SECONDS]   (default 20 s per reading)
#
# The face against its anchor, as shipped, in one X server, one after the
# other: the harness playing the demo (face), the same with the page told it
# is not shown, its window still mapped: nothing is drawn, and the face tells
# the editor so, which then builds and sends no states (frozen face: the cost
# of a stream nothing on the page follows), the anchor page (bench/editor/anchor: a bare WebKitGTK
# window, acceleration never, animating the face's moving parts at its rates:
# three meters at 20 frames a second, the ground and lantern canvases at 10)
# and the harness playing unmapped; then the ratio face / anchor. The frozen
# face is also read against the harness playing in an empty window of the same
# size (window alone, playing: the demo's real-time audio thread and JUCE's
# 100 Hz repaint clock for a mapped window), which is no part of the editor,
# its helper or WebKit: the difference is theirs.
# Targets: frozen <= 2 %, face <= 1.3 x the anchor, unmapped <= 1 %.
# Needs a build (QV_BUILD_DIR, default build/main), Xvfb, xdotool.
set -euo pipefail

# Inside the X server: one run of a program, its readings printed as rows
# "label|total|share by process".
inner() {
  local label=$1 program=$2; shift 2
  "$program" "$@" > "$tmp/out" 2>&1 &
  local pid=$! window=""
  for _ in $(seq 1 150); do
    window=$(xdotool search --onlyvisible --name "^Orlent Tarvelo Lite\$" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.2
  done
  [ -n "$window" ] || { echo "editor-cpu: no window for $label"; cat "$tmp/out"; kill "$pid"; return 1; }
  # The page loads and settles (fonts, first states) before the first reading.
  for _ in $(seq 1 150); do
    [ "$label" = "JUCE window alone" ] && break
    python3 "$tmp/tree.py" "$pid" 0 | grep -q WebKitWebProces && break
    sleep 0.2
  done
  sleep 6
  echo "$label idle|$(python3 "$tmp/tree.py" "$pid" "$seconds")"
  xdotool windowunmap "$window"
  sleep 2
  echo "$label unmapped|$(python3 "$tmp/tree.py" "$pid" "$seconds")"
  xdotool windowmap "$window"
  sleep 1
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

# One reading of a program in the face mode: "label|total|share".
reading() {
  local label=$1 title=$2 unmap=$3 program=$4; shift 4
  "$program" "$@" > "$tmp/out" 2>&1 &
  local pid=$! window=""
  for _ in $(seq 1 150); do
    window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.2
  done
  [ -n "$window" ] || { echo "editor-cpu: no window for $label"; cat "$tmp/out"; kill "$pid"; return 1; }
  for _ in $(seq 1 150); do
    [ "$label" = "window alone, playing" ] && break
    python3 "$tmp/tree.py" "$pid" 0 | grep -q WebKitWebProces && break
    sleep 0.2
  done
  sleep 6
  if [ "$unmap" = 1 ]; then xdotool windowunmap "$window"; sleep 2; fi
  echo "$label|$(python3 "$tmp/tree.py" "$pid" "$seconds")"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

if [ "${1:-}" = "--face-inner" ]; then
  tmp=$2 seconds=$3 harness=$4 anchor=$5 page=$6
  reading "face playing" "Orlent Tarvelo Lite" 0 "$harness" --seconds 100000
  reading "frozen face" "Orlent Tarvelo Lite" 0 "$harness" --seconds 100000 --frozen
  reading "window alone, playing" "Orlent Tarvelo Lite" 0 "$harness" --seconds 100000 --no-editor
  reading "anchor page" "Anchor page" 0 "$anchor" "$page"
  reading "face unmapped, playing" "Orlent Tarvelo Lite" 1 "$harness" --seconds 100000
  exit
fi

if [ "${1:-}" = "--inner" ]; then
  tmp=$2 seconds=$3 app=$4 harness=$5
  inner standalone "$app"
  inner harness "$harness" --seconds 100000 --no-audio | grep '^harness idle'
  inner harness "$harness" --seconds 100000 | sed -e 's/^harness idle/harness playing/' -e 's/^harness unmapped/harness unmapped, playing/'
  inner "JUCE window alone" "$harness" --seconds 100000 --no-editor --no-audio
  exit
fi

self=$(readlink -f "$0")
cd "$(dirname "$self")/../.."
face=0
if [ "${1:-}" = "--face" ]; then face=1; shift; fi
seconds=${1:-$([ "$face" = 1 ] && echo 20 || echo 10)}
build=${QV_BUILD_DIR:-build/main}
app=$(sed -n 's/^standalone=//p' "$build/deliverables.txt" 2>/dev/null || true)
harness=$build/tools/editor-harness/editor-harness
[ -x "$app" ] || { echo "editor-cpu: no standalone application in $build (build it first)"; exit 1; }
[ -x "$harness" ] || { echo "editor-cpu: build $harness first"; exit 1; }
app=$(readlink -f "$app")
harness=$(readlink -f "$harness")


tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# utime+stime of a process and all its descendants over an interval, from
# /proc/PID/stat; processes that appear during the interval count from zero.
cat > "$tmp/tree.py" <<'PY'
import os, sys, time
root, seconds = int(sys.argv[1]), float(sys.argv[2])
tick = os.sysconf('SC_CLK_TCK')
def table():
    procs = {}
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % name) as f:
                text = f.read()
        except OSError:
            continue
        close = text.rfind(')')
        comm = text[text.find('(') + 1:close]
        fields = text[close + 2:].split()
        procs[int(name)] = (int(fields[1]), comm, int(fields[11]) + int(fields[12]))
    tree, grown = {root}, True
    while grown:
        grown = False
        for pid, (ppid, _, _) in procs.items():
            if ppid in tree and pid not in tree:
                tree.add(pid); grown = True
    return {pid: procs[pid] for pid in tree if pid in procs}
if seconds <= 0:
    print(' '.join(c for _, c, _ in table().values())); sys.exit()
a = table(); t0 = time.monotonic()
time.sleep(seconds)
b = table(); t1 = time.monotonic()
parts, total = {}, 0.0
for pid, (_, comm, ticks) in b.items():
    used = (ticks - a[pid][2]) if pid in a else ticks
    share = 100.0 * used / tick / (t1 - t0)
    parts[comm] = parts.get(comm, 0.0) + share
    total += share
print('%6.1f %%|' % total + ', '.join('%s %.1f' % (c, v) for c, v in sorted(parts.items(), key=lambda kv: -kv[1])))
PY
export HOME="$tmp" XDG_CONFIG_HOME="$tmp/.config" XDG_CACHE_HOME="$tmp/.cache" \
       XDG_DATA_HOME="$tmp/.local/share" XDG_RUNTIME_DIR="$tmp/run" GDK_BACKEND=x11
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
if [ "$face" = 1 ]; then
  anchor=$build/bench/editor/anchor-page
  [ -x "$anchor" ] || { echo "editor-cpu: build $anchor first"; exit 1; }
  echo "The face against its anchor, as shipped (readings of $seconds s, % of one core)"
  bash scripts/with-display.sh -s "-screen 0 1280x800x24" bash "$self" --face-inner "$tmp" "$seconds" "$harness" \
      "$(readlink -f "$anchor")" "$(readlink -f bench/editor/anchor/anchor.html)" > "$tmp/face"
  awk -F'|' '{ printf "  %-26s %s   (%s)\n", $1, $2, $3 }' "$tmp/face"
  awk -F'|' '{ v[$1] = $2 + 0 } END { if (v["anchor page"] > 0) printf "  ratio face / anchor        %.2f\n", v["face playing"] / v["anchor page"]
                                        printf "  frozen face beyond the window alone %.1f %%\n", v["frozen face"] - v["window alone, playing"] }' "$tmp/face"
  echo "targets: frozen <= 2 % (editor, helper and WebKit: beyond the window alone), face <= 1.3 x the anchor, unmapped <= 1 %"
  exit
fi
for compositing in off shipped default; do
  unset WEBKIT_DISABLE_COMPOSITING_MODE QV_WEBVIEW_ACCELERATION
  case $compositing in
    off) export WEBKIT_DISABLE_COMPOSITING_MODE=1 ;;
    default) export QV_WEBVIEW_ACCELERATION=default ;;
  esac
  echo "WebKit compositing: $compositing (readings of $seconds s, % of one core)"
  bash scripts/with-display.sh -s "-screen 0 1280x800x24" bash "$self" --inner "$tmp" "$seconds" "$app" "$harness" \
    | awk -F'|' '{ printf "  %-30s %s   (%s)\n", $1, $2, $3 }'
done
echo "targets: idle <= 10 %, playing <= 15 %, unmapped <= 1 %"
