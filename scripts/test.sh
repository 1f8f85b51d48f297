#!/usr/bin/env bash
# Runs every test: installs what is missing, builds (for Linux, and the
# Windows VST3 with MinGW for the checks under Wine), then the C++ suites
# (CTest, including the host, editor and standalone checks under Xvfb), the
# page's Node tests, the real-browser tests, and the sanitizer, thread and
# fuzz smoke runs. Ends with one line that counts everything.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${QV_BUILD_DIR:-build/main}
LOGS="$BUILD_DIR/test-logs"
JOBS=${QV_JOBS:-$(nproc)}

bash scripts/install-deps.sh || exit 1
start=$(date +%s)
bash scripts/build.sh || { echo "build failed"; exit 1; }
echo "build: $(( $(date +%s) - start )) s"
mkdir -p "$LOGS"

passed=0; failed=0; skipped=0; status=0
count() { passed=$((passed + $1)); failed=$((failed + $2)); if [ "$2" -ne 0 ]; then status=1; fi; }

# The Windows VST3 and its host check, for the Wine checks among the system
# tests (host.wine, host.wine_validators).
wstart=$(date +%s)
if bash scripts/build-windows.sh; then
  echo "windows build: $(( $(date +%s) - wstart )) s"
else
  echo "windows build failed"
  count 0 1
fi

# C++ suites: the unit suites in parallel, then the system checks (real
# hosts, windows under Xvfb) one at a time, so no two start a display at once.
run_ctest() {
  local name=$1; shift
  ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 \
    --output-junit "$ROOT/$LOGS/$name.xml" "$@" | tee "$LOGS/$name.txt"
  local rc=${PIPESTATUS[0]} total fail skip
  total=$(grep -o 'tests="[0-9]*"' "$LOGS/$name.xml" 2>/dev/null | head -n1 | grep -o '[0-9]*')
  fail=$(grep -o 'failures="[0-9]*"' "$LOGS/$name.xml" 2>/dev/null | head -n1 | grep -o '[0-9]*')
  skip=$(grep -o 'skipped="[0-9]*"' "$LOGS/$name.xml" 2>/dev/null | head -n1 | grep -o '[0-9]*')
  total=${total:-0}; fail=${fail:-0}; skip=${skip:-0}
  if [ "$rc" -ne 0 ] && [ "$fail" -eq 0 ]; then fail=1; fi
  # A check that skipped itself (a tool not at hand) counts as neither.
  skipped=$((skipped + skip))
  count $((total - fail - skip)) "$fail"
}
# The unit suites open no window; give them a display that cannot exist, since
# JUCE takes an unset DISPLAY for :0 and would attach to any server there.
DISPLAY=:65535 run_ctest ctest-unit -LE system -j "$JOBS"
run_ctest ctest-system -L system -j 1

# Node's test runner: pure page logic, then real Chromium one file at a time.
run_node() {
  local name=$1 conc=$2; shift 2
  local files=("$@")
  [ ${#files[@]} -eq 0 ] && return
  node --test --test-concurrency="$conc" --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$LOGS/$name.tap" "${files[@]}"
  local rc=$?
  local p f
  p=$(grep -E '^# pass ' "$LOGS/$name.tap" | tail -n1 | awk '{print $3}')
  f=$(grep -E '^# fail ' "$LOGS/$name.tap" | tail -n1 | awk '{print $3}')
  p=${p:-0}; f=${f:-0}
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  count "$p" "$f"
}
shopt -s nullglob
export QV_BUILD_DIR="$ROOT/$BUILD_DIR"
run_node web "$JOBS" tests/web/*.test.mjs
run_node browser 1 tests/browser/*.test.mjs

# Sanitizers (AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer)
# and the fuzz smoke, each in a build directory of its own.
if [ -x scripts/sanitize.sh ] && [ "${QV_SKIP_SANITIZERS:-0}" != 1 ]; then
  bash scripts/sanitize.sh > "$LOGS/sanitize.txt" 2>&1
  san_rc=$?
  tail -n 40 "$LOGS/sanitize.txt"
  sp=$(grep -E '^sanitize: [0-9]+ passed, [0-9]+ failed' "$LOGS/sanitize.txt" | tail -n1 | awk '{print $2}')
  sf=$(grep -E '^sanitize: [0-9]+ passed, [0-9]+ failed' "$LOGS/sanitize.txt" | tail -n1 | awk '{print $4}')
  sp=${sp:-0}; sf=${sf:-0}
  if [ "$san_rc" -ne 0 ] && [ "$sf" -eq 0 ]; then sf=1; fi
  # The failures' own lines, which the last 40 rarely hold: a CI log is all
  # that is kept of a run.
  if [ "$sf" -gt 0 ]; then
    echo "---- failures in the sanitizer stage"
    grep -E -B3 -A10 ': Failure$|\*\*\*(Failed|Timeout)|^---- sanitizer report in|build FAILED' "$LOGS/sanitize.txt" | head -n 300
  fi
  count "$sp" "$sf"
fi

echo "total time: $(( $(date +%s) - start )) s"
echo "all: $passed passed, $failed failed, $skipped skipped"
exit $status
