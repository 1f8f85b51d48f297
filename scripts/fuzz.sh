#!/usr/bin/env bash
# Fuzzes every libFuzzer target of fuzz/ with ASan + UBSan and prints, per
# target, the executions, the corpus kept and the largest input reached
# beside its -max_len. Default: at least a million executions each
# (QV_FUZZ_RUNS), with no time limit unless QV_FUZZ_SECONDS is set.
# QV_FUZZ_WORKERS processes share each target's executions (libFuzzer's
# -jobs) and targets run one after the other; with one worker, QV_JOBS
# targets run side by side. New inputs go to
# <build>/fuzz-work/<target> (the seeds in fuzz/corpus stay as they are); a
# crash leaves its input in <build>/fuzz-artifacts/<target>/ - copy it to
# fuzz/regressions/<target>/ once it is fixed, so CTest replays it from then on.
# fuzz/dict/<target>.dict, where there is one, is the target's dictionary.
#
# The build is build/fuzz (JUCE's instrumented modules at -O1, faster per
# execution than the CI build); QV_FUZZ_BUILD=build/asan reuses the sanitizer
# build, as scripts/sanitize.sh does for its smoke.
# Usage: scripts/fuzz.sh [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

BUILD=${QV_FUZZ_BUILD:-build/fuzz}
RUNS=${QV_FUZZ_RUNS:-1000000}
SECONDS_LIMIT=${QV_FUZZ_SECONDS:-0}
WORKERS=${QV_FUZZ_WORKERS:-1}
JOBS=${QV_JOBS:-$(nproc)}

if [ ! -f "$BUILD/build.ninja" ]; then
  FLAGS="-O1 -gline-tables-only -DNDEBUG"
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$FLAGS" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$FLAGS" \
    -DQV_SANITIZE=address,undefined -DQV_BUILD_FUZZ=ON -DQV_SANITIZE_JUCE_OPT=-O1 \
    -DQV_BUILD_TESTS=OFF -DQV_BUILD_PLUGIN=OFF -DQV_BUILD_BENCH=OFF >/dev/null
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
ninja -C "$BUILD" -j"$JOBS" "${targets[@]}" >/dev/null

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/fuzz/ubsan.supp}"

# Each target's inputs may be as large as the bound its reader enforces, and
# a little past it: a plug-in state 1 MiB (Shared/vst3/XmlBounds.h), and so
# the engine's state text that rides in it; a page message 1 MiB
# (QV_MAX_PAGE_MESSAGE); a typed parameter text 4096 bytes after the 5 bytes
# that pick the setting and its position. Every target's mutator grows inputs
# to those sizes at once, so their length is not made to creep up from small
# (-len_control=0).
max_len() {
  case "$1" in
    fuzz_param_text) echo 4101 ;;
    *) echo 1049600 ;;
  esac
}
len_flags() {
  echo -len_control=0
}
# Arbitrary JSON keys become JUCE identifiers, which live on in JUCE's string
# pool: every such input looks like a leak to libFuzzer's per-input check and
# costs a full heap scan. For the message targets leaks are checked once, when
# each fuzzing process ends (ASAN_OPTIONS detect_leaks=1).
leak_flags() {
  case "$1" in
    fuzz_engine_messages|fuzz_page_messages) echo -detect_leaks=0 ;;
    *) echo -detect_leaks=1 ;;
  esac
}

logs=$ROOT/$BUILD/fuzz-logs
mkdir -p "$logs"

# One target; its table line goes to $logs/<target>.result.
run_target() {
  local t=$1
  local work=$ROOT/$BUILD/fuzz-work/$t
  local art=$ROOT/$BUILD/fuzz-artifacts/$t
  mkdir -p "$work" "$art" "$logs/$t"
  rm -f "$logs/$t"/*.log
  local dirs=("$work")
  for d in fuzz/corpus/$t fuzz/regressions/$t; do [ -d "$d" ] && dirs+=("$ROOT/$d"); done
  local args=(-max_len="$(max_len "$t")" "$(len_flags "$t")" "$(leak_flags "$t")" -artifact_prefix="$art/" -print_final_stats=1)
  # The target's keys and values (fuzz/dict): JUCE compares its strings in
  # loops that give libFuzzer no hint of the words they look for.
  [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="$ROOT/fuzz/dict/$t.dict")
  [ "$SECONDS_LIMIT" != 0 ] && args+=(-max_total_time="$SECONDS_LIMIT")
  local start status=ok
  start=$(date +%s)
  if [ "$WORKERS" -gt 1 ]; then
    # Each worker runs its share; libFuzzer writes fuzz-<n>.log per worker.
    (cd "$logs/$t" && "$ROOT/$BUILD/fuzz/$t" -jobs="$WORKERS" -workers="$WORKERS" \
        -runs=$(( (RUNS + WORKERS - 1) / WORKERS )) "${args[@]}" "${dirs[@]}" >"$logs/$t/main.txt" 2>&1) || status=FAILED
  else
    "$ROOT/$BUILD/fuzz/$t" -runs="$RUNS" "${args[@]}" "${dirs[@]}" >"$logs/$t/fuzz-0.log" 2>&1 || status=FAILED
  fi
  local secs runs corpus largest
  secs=$(( $(date +%s) - start ))
  runs=$(cat "$logs/$t"/fuzz-*.log 2>/dev/null | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s+=$1} END{print s+0}')
  grep -qE 'ERROR|fuzz check failed|runtime error' "$logs/$t"/fuzz-*.log 2>/dev/null && status=FAILED
  # How far the inputs reached: the largest size in the target's "qv-reach:"
  # lines (the largest input of each kind it ran) or in the kept corpus.
  corpus=$(find "$work" -type f | wc -l)
  largest=$( { cat "$logs/$t"/fuzz-*.log 2>/dev/null | sed -n 's/^qv-reach: .*, \([0-9]*\) bytes$/\1/p'
               find "$work" -type f -printf '%s\n'; } | sort -n | tail -1)
  printf '%-24s %12s %8s %10s %8s %9s %9s  %s\n' "$t" "$runs" "$secs" "$(( runs / (secs > 0 ? secs : 1) ))" \
    "$corpus" "${largest:-0}" "$(max_len "$t")" "$status" >"$logs/$t.result"
}

# Single-worker runs (the CI smoke) share the cores target by target.
parallel=1
[ "$WORKERS" -eq 1 ] && parallel=$JOBS
for t in "${targets[@]}"; do
  run_target "$t" &
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 0.2; done
done
wait

failed=0
for t in "${targets[@]}"; do
  if ! grep -q ' ok$' "$logs/$t.result" 2>/dev/null; then
    failed=1
    echo "---- $t (logs: $logs/$t)"
    cat "$logs/$t"/fuzz-*.log 2>/dev/null | grep -E -A30 'ERROR|fuzz check failed|runtime error' | head -60 || true
  fi
done

printf '%-24s %12s %8s %10s %8s %9s %9s  %s\n' target executions seconds exec/s corpus largest max_len result
for t in "${targets[@]}"; do
  cat "$logs/$t.result" 2>/dev/null || printf '%-24s %12s %8s %10s %8s %9s %9s  %s\n' "$t" ? ? ? ? ? ? FAILED
done
exit $failed
