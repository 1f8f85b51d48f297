#!/usr/bin/env bash
# Sanitizer runs, each in its own build directory, with clang:
#   build/asan  AddressSanitizer + UndefinedBehaviorSanitizer over everything
#               we build, the plug-in, the fuzz targets and the web helper's C
#               code included; the whole CTest suite except labels "system"
#               and "material" (the recorded-kit measurements, long numeric
#               runs of engine code the other suites reach; fuzz regressions
#               included), then the system tests whose
#               every program is ours and instrumented: the VST3 host check
#               through the real module, the editor and face tests and the
#               editor drills (each with the helper). Left out: Ardour, the
#               plug-in validators and the LV2 check (uninstrumented hosts
#               load the module), the standalone check (ALSA unloads its
#               plug-ins before LeakSanitizer can name their leaks).
#   build/tsan  ThreadSanitizer; the tests labelled "concurrency": the
#               editor's end-to-end test with its helper, and the VST3 module
#               under JUCE's hosting, among them.
#   then a short smoke of every fuzz target (QV_FUZZ_SMOKE_RUNS executions or
#   QV_FUZZ_SMOKE_SECONDS seconds each, whichever ends first).
# Every sanitized process of a CTest step, helpers and child processes too,
# writes its report to a file of that step: a report fails the step even
# when the program that saw it carried on (an editor restarting a helper).
# Usage: scripts/sanitize.sh [asan] [tsan] [smoke]   (default: all three)
# Every step runs even when an earlier one failed; the last line counts the
# tests ("sanitize: N passed, M failed"), and any finding fails the script.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

JOBS=${QV_JOBS:-$(nproc)}
SMOKE_RUNS=${QV_FUZZ_SMOKE_RUNS:-50000}
SMOKE_SECONDS=${QV_FUZZ_SMOKE_SECONDS:-20}
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(asan tsan smoke)
want() { [[ " ${steps[*]} " == *" $1 "* ]]; }

# -O1 keeps the instrumented tests quick; line tables are enough for reports.
FLAGS="-O1 -gline-tables-only -DNDEBUG"
common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$FLAGS" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$FLAGS"
        -DQV_BUILD_TESTS=ON -DQV_BUILD_PLUGIN=ON -DQV_BUILD_BENCH=OFF)

export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/fuzz/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
# Reports that belong to JUCE itself, each with its reason, live here.
[ -f fuzz/lsan.supp ] && export LSAN_OPTIONS="suppressions=$ROOT/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
[ -f fuzz/tsan.supp ] && export TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$ROOT/fuzz/tsan.supp"
# Tests that open windows start a display of their own (DISPLAY= in their
# CTest properties, or scripts/with-display.sh). The rest get one that cannot exist: JUCE
# takes an unset DISPLAY for :0 and would attach to whatever server runs
# there, and die with it.
export DISPLAY=:65535

stamp() { date +%s; }
report=()
passed=0; failed=0
count() { passed=$((passed + $1)); failed=$((failed + $2)); }

# CTest in one build directory; counts from its JUnit report. Usage:
# run_ctest DIR NAME [ctest options...]; the sanitizers' reports of the run go
# to DIR/sanitizer-logs/NAME, and each process that wrote one counts as a
# failed test.
run_ctest() {
  local dir=$1 name=$2; shift 2
  local junit=$ROOT/$dir/sanitize-$name.xml logs=$ROOT/$dir/sanitizer-logs/$name
  rm -f "$junit"
  rm -rf "$logs" && mkdir -p "$logs"
  ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$logs/report" UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$logs/report" \
    TSAN_OPTIONS="$TSAN_OPTIONS:log_path=$logs/report" \
    ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --timeout 300 --output-junit "$junit" "$@"
  local rc=$?
  local reports=0 f
  for f in "$logs"/report.*; do
    [ -e "$f" ] || continue
    # The runtimes also write notices that are no finding into these files
    # (LeakSanitizer's "Unable to get registers from thread N" when a thread
    # ends while it stops the world): a finding always has its headline.
    if ! grep -qE 'ERROR: [A-Za-z]+Sanitizer|WARNING: ThreadSanitizer|runtime error:|SUMMARY: [A-Za-z]+Sanitizer|FATAL: |fatal error' "$f"; then
      echo "---- sanitizer notice in $dir ($name), not a finding: $f"
      head -n 5 "$f"
      continue
    fi
    reports=$((reports + 1))
    echo "---- sanitizer report in $dir ($name): $f"
    head -n 60 "$f"
  done
  local total fails
  total=$(grep -o 'tests="[0-9]*"' "$junit" 2>/dev/null | head -n1 | grep -o '[0-9]*')
  fails=$(grep -o 'failures="[0-9]*"' "$junit" 2>/dev/null | head -n1 | grep -o '[0-9]*')
  total=${total:-0}; fails=${fails:-0}
  if [ "$rc" -ne 0 ] && [ "$fails" -eq 0 ]; then fails=1; fi
  count $((total - fails)) $((fails + reports))
}

# A configure or build that fails counts as one failed test.
# Usage: build DIR [cmake options...] [-- ninja targets...]
build() {
  local dir=$1; shift
  local opts=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  [ $# -gt 0 ] && shift && targets=("$@")
  if cmake -S . -B "$dir" "${common[@]}" "${opts[@]}" >/dev/null && ninja -C "$dir" -j"$JOBS" "${targets[@]}"; then
    return 0
  fi
  count 0 1
  return 1
}

if want asan; then
  t0=$(stamp)
  if build build/asan -DQV_SANITIZE=address,undefined -DQV_BUILD_FUZZ=ON; then
    t1=$(stamp)
    run_ctest build/asan unit -LE "system|material"
    t2=$(stamp)
    # One at a time, as scripts/test.sh runs them: each starts a display.
    run_ctest build/asan system -L system -j1 \
      -R '^(host[.]vst3_host_check|editor_e2e|editor_plugin|editor_drills|editor_drills_missing_helper|face_editor)$'
    report+=("asan+ubsan: build $((t1 - t0)) s, tests $((t2 - t1)) s, system tests $(($(stamp) - t2)) s")
  else
    report+=("asan+ubsan: build FAILED")
  fi
fi

if want tsan; then
  t0=$(stamp)
  # Only the programs that hold tests labelled "concurrency" (a new one
  # belongs in this list too), so the thread build stays short; naming
  # host_thread_tests builds the VST3 module it loads.
  if build build/tsan -DQV_SANITIZE=thread -- \
      tarvelo_engine_realtime_tests product_concurrency_tests render_tests \
      qv_support_tests webview_process_tests hardening_realtime_tests \
      editor_e2e_test editor_e2e_test_webview_helper host_thread_tests; then
    t1=$(stamp)
    run_ctest build/tsan concurrency -L concurrency --no-tests=ignore
    report+=("tsan: build $((t1 - t0)) s, tests $(($(stamp) - t1)) s")
  else
    report+=("tsan: build FAILED")
  fi
fi

if want smoke; then
  if [ -f build/asan/build.ninja ]; then
    t0=$(stamp)
    QV_FUZZ_RUNS=$SMOKE_RUNS QV_FUZZ_SECONDS=$SMOKE_SECONDS QV_FUZZ_WORKERS=1 QV_FUZZ_BUILD=build/asan \
      scripts/fuzz.sh | tee build/asan/fuzz-smoke.txt
    # One test per target: its line in fuzz.sh's table ends in ok or FAILED.
    ok=$(grep -cE '^fuzz_[a-z_]+ .* ok$' build/asan/fuzz-smoke.txt)
    bad=$(grep -cE '^fuzz_[a-z_]+ .* FAILED$' build/asan/fuzz-smoke.txt)
    [ "$ok" -eq 0 ] && [ "$bad" -eq 0 ] && bad=1
    count "$ok" "$bad"
    report+=("fuzz smoke: $(($(stamp) - t0)) s")
  else
    count 0 1
    report+=("fuzz smoke: no build/asan")
  fi
fi

printf 'sanitize: %s\n' "${report[@]}"
echo "sanitize: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
