#!/usr/bin/env bash
# How a batch of stems speeds up with jobs: for N = 1, 2, 4 and the number of
# cores this process may use (nproc, so it follows taskset), renders 2N
# ten-minute stereo stems (each with a mono reference) once with -j 1 and
# once with -j N, three times each, and prints the wall time, the CPU time
# per file and the speed-up (wall at -j 1 over wall at -j N).
# Usage: flock /work/bench.lock taskset -c 10-14 bash bench/render/batch-scaling.sh [BUILD_DIR]
# Env: RENDER (another tarvelo-render to measure), MINUTES (10), RUNS (3), WORK (a temporary folder; needs about
# 0.35 GB per stem of 10 minutes).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-build/main}
RENDER=${RENDER:-$BUILD_DIR/tools/tarvelo-render/tarvelo-render}
BENCH=$BUILD_DIR/bench/render/render_bench
MINUTES=${MINUTES:-10}
RUNS=${RUNS:-3}
CORES=$(nproc)
WORK=${WORK:-$(mktemp -d /tmp/batch-scaling.XXXXXX)}
trap 'rm -rf "$WORK"' EXIT

counts=(1 2 4 "$CORES")
max=0
for n in "${counts[@]}"; do (( n > max )) && max=$n; done
"$BENCH" --stems "$WORK/source" "$MINUTES"
# Separate files, so no stem is read through another's cache pages.
for ((i = 1; i <= 2 * max; i++)); do
  cp "$WORK/source/channel.wav" "$WORK/stem$i.wav"
done

# Prints "wall cpu" in seconds for one batch of the first COUNT stems.
batch() {
  local count=$1 jobs=$2 list=$WORK/pairs.txt
  : > "$list"
  for ((i = 1; i <= count; i++)); do printf 'stem%d.wav\tsource/reference.wav\n' "$i" >> "$list"; done
  rm -rf "$WORK/out"
  /usr/bin/time -f '%e %U %S' -o "$WORK/time" "$RENDER" --pairs "$list" -o "$WORK/out" -j "$jobs" --progress none >/dev/null
  awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$WORK/time"
}

echo "batch-scaling: $MINUTES-minute stereo stems at 48 kHz, $CORES cores ($(taskset -pc $$ | sed 's/.*: //')), $RUNS runs"
printf '%-4s %-6s %-22s %-22s %-22s %-22s %s\n' N stems "wall -j 1 (s)" "wall -j N (s)" "cpu/file -j 1 (s)" "cpu/file -j N (s)" "speed-up"
seen=""
for n in "${counts[@]}"; do
  [[ " $seen " == *" $n "* ]] && continue
  seen="$seen $n"
  stems=$((2 * n))
  w1=() wn=() c1=() cn=() sp=()
  for ((r = 0; r < RUNS; r++)); do
    read -r a ca < <(batch "$stems" 1)
    read -r b cb < <(batch "$stems" "$n")
    w1+=("$a") wn+=("$b")
    c1+=("$(awk -v c="$ca" -v s="$stems" 'BEGIN { printf "%.2f", c / s }')")
    cn+=("$(awk -v c="$cb" -v s="$stems" 'BEGIN { printf "%.2f", c / s }')")
    sp+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')")
  done
  printf '%-4s %-6s %-22s %-22s %-22s %-22s %s\n' "$n" "$stems" "${w1[*]}" "${wn[*]}" "${c1[*]}" "${cn[*]}" "${sp[*]}"
done
