#!/usr/bin/env bash
# wine-check.sh WINDOWS_BUILD_DIR ENGINE_RENDER LINUX_HOST_CHECK LINUX_BUNDLE
# The Windows VST3 module under Wine, headless: the VST3 host check built for
# Windows runs every check it runs on Linux (factory, parameters, buses,
# latency, sound, odd and oversized blocks, state and damaged states, mono,
# 8 to 384 kHz); then the built-in demo is rendered through the Windows
# module under Wine and through the Linux module, and the two renders are
# compared sample for sample (they must agree within -120 dBFS: the two C
# libraries' exp and log differ in their last bits).
# Skipped (exit 77), with the reason, when Wine or the Windows build
# (scripts/build-windows.sh) is not at hand.
set -uo pipefail
skip=77
[ $# -eq 4 ] || { echo "usage: $0 WINDOWS_BUILD_DIR ENGINE_RENDER LINUX_HOST_CHECK LINUX_BUNDLE" >&2; exit 2; }
windows=$1 engine_render=$2 linux_check=$3 linux_bundle=$4

command -v wine >/dev/null || { echo "SKIP  wine is not installed (scripts/install-deps.sh installs it)"; exit $skip; }
if [ ! -f "$windows/deliverables.txt" ] || [ ! -f "$windows/tools/vst3-host-check/vst3-host-check.exe" ]; then
  echo "SKIP  no Windows build in $windows: run scripts/build-windows.sh"
  exit $skip
fi
bundle=$(sed -n 's/^vst3-bundle=//p' "$windows/deliverables.txt")
bundle=$(readlink -f "$bundle")
host_check=$(readlink -f "$windows/tools/vst3-host-check/vst3-host-check.exe")
[ -d "$bundle" ] || { echo "FAIL  the Windows build has no bundle at $bundle"; exit 1; }

source "$(dirname "$0")/wine-prefix.sh"
winpath() { echo "Z:${1//\//\\}"; }

failures=0
work=$QV_WINE_TMP/work
mkdir -p "$work"

t0=$(date +%s)
(cd "$work" && wine_run "$host_check" "$(winpath "$bundle")") > "$work/check.txt"
rc=$?
passed=$(grep -c '^ok ' "$work/check.txt")
if [ "$rc" -eq 0 ] && grep -q '^all checks passed$' "$work/check.txt"; then
  echo "ok    VST3 host check under Wine: $passed checks passed"
else
  echo "FAIL  VST3 host check under Wine (exit $rc)"
  grep -E '^FAIL' "$work/check.txt" | head -n 40
  tail -n 5 "$work/check.txt"
  failures=$((failures + 1))
fi
grep -E '^      ' "$work/check.txt" | grep -v 'state text' | sed 's/^      /      wine: /'
t1=$(date +%s)

# The same demo through both modules.
"$engine_render" --demo --rate 48000 > "$work/demo.f32" \
  && "$linux_check" --render "$linux_bundle" "$work/demo.f32" "$work/linux.f32" > "$work/linux-render.txt" 2>&1 \
  && (cd "$work" && wine_run "$host_check" --render "$(winpath "$bundle")" demo.f32 windows.f32) > "$work/windows-render.txt"
rc=$?
if [ "$rc" -ne 0 ]; then
  echo "FAIL  the demo did not render on both systems (exit $rc)"
  cat "$work/linux-render.txt" "$work/windows-render.txt" 2>/dev/null | grep -v '^ok' | head -n 20
  failures=$((failures + 1))
else
  python3 - "$work/linux.f32" "$work/windows.f32" <<'PY'
import array, math, sys
a = array.array('f'); a.frombytes(open(sys.argv[1], 'rb').read())
b = array.array('f'); b.frombytes(open(sys.argv[2], 'rb').read())
if len(a) != len(b) or not a:
    print(f"FAIL  demo renders of {len(a)} and {len(b)} samples"); sys.exit(1)
diff = [abs(x - y) for x, y in zip(a, b)]
worst = max(diff)
finite = all(math.isfinite(x) for x in b)
db = 20 * math.log10(worst) if worst > 0 else -math.inf
differing = sum(1 for d in diff if d > 0)
line = (f"demo render, Windows under Wine against Linux: {len(a)} samples, {differing} differ, "
        f"largest difference {worst:.3g} ({db:.1f} dBFS)")
ok = finite and worst <= 1e-6
print(("ok    " if ok else "FAIL  ") + line + ("" if ok else ": more than -120 dBFS"))
sys.exit(0 if ok else 1)
PY
  [ $? -eq 0 ] || failures=$((failures + 1))
fi
t2=$(date +%s)
echo "      seconds: Wine prefix $QV_WINE_START_SECONDS, host check $((t1 - t0)), demo renders $((t2 - t1))"

[ "$failures" -eq 0 ] && echo "the Windows module passed under Wine"
exit "$failures"
