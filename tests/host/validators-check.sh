#!/usr/bin/env bash
# validators-check.sh BUNDLE.vst3
# Runs the two standard VST3 validators on the built bundle: Steinberg's SDK
# validator in its extensive mode (-e) and pluginval at strictness 10 with
# its editor tests, under a private Xvfb and a private home folder.
# The validators are tools beside the project, found through QV_SHARED_TOOLS
# (.ci/run sets it when ../shared/tools exists); without them the check
# reports itself skipped (exit 77), never passed.
set -uo pipefail
skip=77
bundle=$(readlink -f "$1")

tools=${QV_SHARED_TOOLS:-}
if [ -z "$tools" ]; then
  echo "SKIP  QV_SHARED_TOOLS is not set: no validators to run (it names the folder with pluginval and validator)"
  exit $skip
fi
for tool in validator pluginval; do
  if [ ! -x "$tools/$tool" ]; then
    echo "SKIP  $tools/$tool is missing or not executable"
    exit $skip
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# WebKit and Mesa write caches into the home and XDG folders.
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache" \
       XDG_DATA_HOME="$tmp/home/.local/share" XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export WEBKIT_DISABLE_COMPOSITING_MODE=1

failures=0
# verdict STATUS OK-TEXT FAIL-TEXT LOG PATTERN: one line, and on failure the
# log's lines around PATTERN.
verdict() {
  if [ "$1" -eq 0 ]; then echo "ok    $2"; return; fi
  echo "FAIL  $3"
  grep -E -B3 -A3 "$5" "$4" | head -n 80
  failures=$((failures + 1))
}
t0=$(date +%s)

"$tools/validator" -e "$bundle" > "$tmp/validator.txt" 2>&1
rc=$?
result=$(grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed' "$tmp/validator.txt" | tail -n1)
[ "$rc" -eq 0 ] && [[ "$result" == *", 0 tests failed" ]]
verdict $? "SDK validator -e: ${result#Result: }" "SDK validator -e (exit $rc): ${result:-no result line}" \
  "$tmp/validator.txt" '\[(Failed|Error)\]|ERROR'
t1=$(date +%s)

# A test that prints nothing for a minute has hung: pluginval's own timeout
# turns that into a failure.
bash "$(dirname "$0")/../../scripts/with-display.sh" -s "-screen 0 1280x1024x24" \
  "$tools/pluginval" --strictness-level 10 --timeout-ms 60000 \
  --validate "$bundle" > "$tmp/pluginval.txt" 2>&1
rc=$?
tests=$(grep -c '^Starting tests in: ' "$tmp/pluginval.txt")
[ "$rc" -eq 0 ] && grep -q 'Starting tests in: pluginval / Editor\.\.\.' "$tmp/pluginval.txt" \
  && grep -q 'Completed tests in pluginval / Fuzz parameters' "$tmp/pluginval.txt" \
  && ! grep -qE '!!! |FAILED' "$tmp/pluginval.txt"
verdict $? "pluginval at strictness 10 with its editor tests: $tests test groups passed" \
  "pluginval at strictness 10 (exit $rc)" "$tmp/pluginval.txt" 'failed|FAILED|\*\*\*'
t2=$(date +%s)
echo "      seconds: validator $((t1 - t0)), pluginval $((t2 - t1))"

[ "$failures" -eq 0 ] && echo "both validators passed"
exit "$failures"
