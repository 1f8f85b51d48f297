#!/usr/bin/env bash
# Sanitizer runs, each in its own build directory, with clang:
#   build/asan  AddressSanitizer + UndefinedBehaviorSanitizer + the fuzz
#               targets; the whole CTest suite except label "system" (those
#               drive Xvfb, the web helper and Chromium, which do not run
#               inside an instrumented host), fuzz regressions included.
#   build/tsan  ThreadSanitizer; the tests labelled "concurrency".
#   then a short smoke of every fuzz target (QV_FUZZ_SMOKE_RUNS executions or
#   QV_FUZZ_SMOKE_SECONDS seconds each, whichever ends first).
# Usage: scripts/sanitize.sh [asan] [tsan] [smoke]   (default: all three)
# Any finding fails the script.
set -euo pipefail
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
        -DQV_BUILD_TESTS=ON -DQV_BUILD_PLUGIN=OFF -DQV_BUILD_BENCH=OFF)

export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/fuzz/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
# Reports that belong to JUCE itself, each with its reason, live here.
[ -f fuzz/lsan.supp ] && export LSAN_OPTIONS="suppressions=$ROOT/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
[ -f fuzz/tsan.supp ] && export TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$ROOT/fuzz/tsan.supp"
# Tests that open windows get a display of their own elsewhere; here none.
unset DISPLAY || true

stamp() { date +%s; }
report=()

if want asan; then
  t0=$(stamp)
  cmake -S . -B build/asan "${common[@]}" -DQV_SANITIZE=address,undefined -DQV_BUILD_FUZZ=ON >/dev/null
  ninja -C build/asan -j"$JOBS"
  t1=$(stamp)
  ctest --test-dir build/asan -LE system --output-on-failure -j"$JOBS" --timeout 300
  t2=$(stamp)
  report+=("asan+ubsan: build $((t1 - t0)) s, tests $((t2 - t1)) s")
fi

if want tsan; then
  t0=$(stamp)
  cmake -S . -B build/tsan "${common[@]}" -DQV_SANITIZE=thread >/dev/null
  ninja -C build/tsan -j"$JOBS"
  t1=$(stamp)
  ctest --test-dir build/tsan -L concurrency -LE system --output-on-failure -j"$JOBS" --timeout 300 --no-tests=ignore
  t2=$(stamp)
  report+=("tsan: build $((t1 - t0)) s, tests $((t2 - t1)) s")
fi

if want smoke; then
  [ -d build/asan ] || { echo "sanitize: smoke needs build/asan (run with asan first)"; exit 1; }
  t0=$(stamp)
  QV_FUZZ_RUNS=$SMOKE_RUNS QV_FUZZ_SECONDS=$SMOKE_SECONDS QV_FUZZ_WORKERS=1 QV_FUZZ_BUILD=build/asan scripts/fuzz.sh
  t1=$(stamp)
  report+=("fuzz smoke: $((t1 - t0)) s")
fi

printf 'sanitize: %s\n' "${report[@]}"
