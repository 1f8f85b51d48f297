#!/usr/bin/env bash
# wine-validators-check.sh WINDOWS_BUILD_DIR
# Steinberg's VST3 validator (-e) and pluginval (strictness 10, no editor:
# the Windows module has none) as Windows programs under Wine, on the
# Windows module. They are tools beside the project, found in
# $QV_SHARED_TOOLS/win; without them, or without Wine or the Windows build,
# the check reports itself skipped (exit 77), never passed.
set -uo pipefail
skip=77
windows=${1:?usage: $0 WINDOWS_BUILD_DIR}

tools=${QV_SHARED_TOOLS:-}
[ -n "$tools" ] || { echo "SKIP  QV_SHARED_TOOLS is not set: no Windows validators to run"; exit $skip; }
for tool in validator.exe pluginval.exe; do
  [ -f "$tools/win/$tool" ] || { echo "SKIP  $tools/win/$tool is missing"; exit $skip; }
done
command -v wine >/dev/null || { echo "SKIP  wine is not installed (scripts/install-deps.sh installs it)"; exit $skip; }
[ -f "$windows/deliverables.txt" ] || { echo "SKIP  no Windows build in $windows: run scripts/build-windows.sh"; exit $skip; }
bundle=$(readlink -f "$(sed -n 's/^vst3-bundle=//p' "$windows/deliverables.txt")")
library=$(readlink -f "$(sed -n 's/^vst3-library=//p' "$windows/deliverables.txt")")
validator=$(readlink -f "$tools/win/validator.exe")
pluginval=$(readlink -f "$tools/win/pluginval.exe")

source "$(dirname "$0")/wine-prefix.sh"
winpath() { echo "Z:${1//\//\\}"; }
failures=0
t0=$(date +%s)

wine_run "$validator" -e "$(winpath "$bundle")" > "$QV_WINE_TMP/validator.txt"
rc=$?
result=$(grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed' "$QV_WINE_TMP/validator.txt" | tail -n1)
if [ "$rc" -eq 0 ] && [[ "$result" == *", 0 tests failed" ]]; then
  echo "ok    SDK validator -e under Wine: ${result#Result: }"
else
  echo "FAIL  SDK validator -e under Wine (exit $rc): ${result:-no result line}"
  grep -E -B3 -A3 '\[(Failed|Error)\]|ERROR' "$QV_WINE_TMP/validator.txt" | head -n 60
  failures=$((failures + 1))
fi
t1=$(date +%s)

# JUCE 7's VST3 hosting on Windows finds the plug-in from the library inside
# the bundle only.
wine_run "$pluginval" --strictness-level 10 --skip-gui-tests --timeout-ms 120000 \
  --validate "$(winpath "$library")" > "$QV_WINE_TMP/pluginval.txt"
rc=$?
groups=$(grep -c '^Starting tests in: ' "$QV_WINE_TMP/pluginval.txt")
if [ "$rc" -eq 0 ] && grep -q 'Completed tests in pluginval / Fuzz parameters' "$QV_WINE_TMP/pluginval.txt" \
   && ! grep -qE '!!! |FAILED' "$QV_WINE_TMP/pluginval.txt"; then
  echo "ok    pluginval at strictness 10 under Wine (no editor tests): $groups test groups passed"
else
  echo "FAIL  pluginval at strictness 10 under Wine (exit $rc)"
  grep -E -B3 -A3 'failed|FAILED|\*\*\*' "$QV_WINE_TMP/pluginval.txt" | head -n 60
  failures=$((failures + 1))
fi
t2=$(date +%s)
echo "      seconds: Wine prefix $QV_WINE_START_SECONDS, validator $((t1 - t0)), pluginval $((t2 - t1))"

[ "$failures" -eq 0 ] && echo "both validators passed under Wine"
exit "$failures"
