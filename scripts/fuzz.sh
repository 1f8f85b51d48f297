#!/usr/bin/env bash
# Fuzzes every libFuzzer target of fuzz/ with ASan + UBSan and prints the
# executions per target. Default: at least a million executions each
# (QV_FUZZ_RUNS), with no time limit unless QV_FUZZ_SECONDS is set; targets
# run side by side on QV_JOBS cores. New inputs go to build/fuzz-work/<target>
# (the seeds in fuzz/corpus stay as they are); a crash leaves its input in
# build/fuzz-artifacts/<target>/ - copy it to fuzz/regressions/<target>/
# once it is fixed, so CTest replays it from then on.
# Usage: scripts/fuzz.sh [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

BUILD=${QV_FUZZ_BUILD:-build/asan}
RUNS=${QV_FUZZ_RUNS:-1000000}
SECONDS_LIMIT=${QV_FUZZ_SECONDS:-0}
JOBS=${QV_JOBS:-$(nproc)}

if [ ! -f "$BUILD/build.ninja" ]; then
  FLAGS="-O1 -gline-tables-only -DNDEBUG"
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$FLAGS" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$FLAGS" \
    -DQV_SANITIZE=address,undefined -DQV_BUILD_FUZZ=ON \
    -DQV_BUILD_PLUGIN=OFF -DQV_BUILD_BENCH=OFF >/dev/null
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
ninja -C "$BUILD" -j"$JOBS" "${targets[@]}" >/dev/null

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/fuzz/ubsan.supp}"
[ -f fuzz/lsan.supp ] && export LSAN_OPTIONS="suppressions=$ROOT/fuzz/lsan.supp"

# State blocks and engine states are a few kilobytes; the rest stay small.
max_len() {
  case "$1" in
    fuzz_plugin_state|fuzz_engine_state) echo 20000 ;;
    *) echo 4096 ;;
  esac
}

logs=$BUILD/fuzz-logs
mkdir -p "$logs"
run_one() {
  local t=$1
  local work=$BUILD/fuzz-work/$t art=$BUILD/fuzz-artifacts/$t
  mkdir -p "$work" "$art"
  local dirs=("$work")
  for d in fuzz/corpus/$t fuzz/regressions/$t; do [ -d "$d" ] && dirs+=("$d"); done
  local args=(-runs="$RUNS" -max_len="$(max_len "$t")" -artifact_prefix="$art/" -print_final_stats=1)
  [ "$SECONDS_LIMIT" != 0 ] && args+=(-max_total_time="$SECONDS_LIMIT")
  if "$BUILD/fuzz/$t" "${args[@]}" "${dirs[@]}" >"$logs/$t.log" 2>&1; then
    echo "ok" >"$logs/$t.status"
  else
    echo "FAILED" >"$logs/$t.status"
  fi
}

pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 0.2; done
done
wait "${pids[@]}" || true

failed=0
printf '%-24s %12s %8s %10s  %s\n' target executions seconds exec/s result
for t in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$t.log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$logs/$t.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$logs/$t.log" | tail -1)
  status=$(cat "$logs/$t.status")
  printf '%-24s %12s %8s %10s  %s\n' "$t" "${runs:-?}" "${secs:-?}" "${rate:-?}" "$status"
  if [ "$status" != ok ]; then
    failed=1
    echo "---- $t (log: $logs/$t.log)"
    grep -E -A30 'ERROR|fuzz check failed|runtime error|SUMMARY' "$logs/$t.log" | head -60 || true
  fi
done
exit $failed
