#!/usr/bin/env bash
# Renders the same cases through two engine-render binaries (say, one built
# from an earlier commit and the current one) and compares every output byte
# for byte: the check that a change for speed left every output bit as it was.
#   bash bench/engine/render-identity.sh OLD/engine-render NEW/engine-render
# Cases: Fast, Normal and High; 44.1, 48 and 96 kHz; blocks of 1 to 512
# samples; gate mode, a focus range, learning in both path modes, the room
# tail, both reference offsets, the relative cap (with a quiet reference),
# extreme and soft settings, mix and output, bypass, no side-chain; and the
# demo played with its reports (compared without the measured "load").
# Prints one line per differing file and a summary; exits 1 if any differ.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 OLD_ENGINE_RENDER NEW_ENGINE_RENDER" >&2; exit 2; }
A=$(realpath "$1"); B=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Inputs: the built-in demo with a second channel and a side-chain of its own.
for r in 44100 48000 96000; do
  "$A" --demo --rate $r > demo$r.f32
  python3 - "$r" <<'EOF'
import array, math, sys
rate = sys.argv[1]
a = array.array('f'); a.frombytes(open(f'demo{rate}.f32', 'rb').read())
n = len(a) // 2
main, side = a[:n], a[n:]
out = array.array('f', bytes(16 * n))
for i in range(n):
    out[4 * i] = main[i]
    out[4 * i + 1] = 0.8 * main[i - 7] if i >= 7 else 0.0
    out[4 * i + 2] = side[i]
    out[4 * i + 3] = 0.9 * side[i] + 1e-3 * math.sin(i * 0.01)
open(f'in{rate}.f32', 'wb').write(out.tobytes())
if rate == '48000':
    mono = array.array('f', bytes(8 * n))
    quiet = array.array('f', out)
    for i in range(n):
        mono[2 * i], mono[2 * i + 1] = out[4 * i], out[4 * i + 1]
        quiet[4 * i + 2] *= 0.05
        quiet[4 * i + 3] *= 0.05
    open('noside48000.f32', 'wb').write(mono.tobytes())
    open('quiet48000.f32', 'wb').write(quiet.tobytes())
EOF
done

# Settings in the engine's order; the named ones overridden by variables.
s() {
  echo "${ST:-120},${RD:-18},${TH:--18},${SM:-50},${LO:-20},${HI:-20000},${MX:-100},${OU:-0},${AT:-2},${RL:-120},${HO:-60},${MO:-0},${PA:-0},$1,${BY:-0},${OF:-0},${CA:-0},${TA:-0}"
}
cases() {
  local R=$1 O=$2
  mkdir -p "$O"
  run() {
    local name=$1 rate=$2 block=$3 set=$4; shift 4
    "$R" --side --rate "$rate" --block "$block" --settings "$set" "$@" < "${IN:-in}$rate.f32" > "$O/$name.f32" \
      || echo "render failed: $name"
  }
  run fast48_512 48000 512 "$(s 0)"
  run norm48_512 48000 512 "$(s 1)"
  run high48_512 48000 512 "$(s 2)"
  run norm48_1 48000 1 "$(s 1)"
  run norm48_37 48000 37 "$(s 1)"
  run fast44_77 44100 77 "$(s 0)"
  run high96_333 96000 333 "$(s 2)"
  run norm96_128 96000 128 "$(s 1)"
  run fast96_37 96000 37 "$(s 0)"
  run gate48_77 48000 77 "$(MO=1 s 1)"
  run gate44_333 44100 333 "$(MO=1 TH=-30 s 0)"
  run focus48 48000 128 "$(LO=200 HI=5000 s 1)"
  run focusgate_1 48000 1 "$(LO=500 HI=2500 MO=1 s 0)"
  run learnAdaptive 48000 256 "$(PA=0 s 1)" --learn-on 24000 --learn-off 120000
  run learnLearned 48000 333 "$(PA=1 s 0)" --learn-on 20000 --learn-off 130000
  run learnHigh96 96000 512 "$(PA=1 s 2)" --learn-on 40000 --learn-off 300000
  run tail300 48000 128 "$(TA=300 s 1)"
  run tail1000 96000 77 "$(TA=1000 s 2)"
  run offsetLate20 48000 128 "$(OF=20 s 1)"
  run offsetEarly15 44100 37 "$(OF=-15 s 0)"
  IN=quiet run capRelative 48000 512 "$(CA=1 s 1)"
  IN=quiet run capRelativeHigh 48000 77 "$(CA=1 ST=200 s 2)"
  IN=quiet run capUnityFast 48000 64 "$(s 0)"
  run extreme 48000 128 "$(ST=200 RD=60 SM=0 AT=0.5 RL=5 HO=0 TH=-60 s 0)"
  run soft 48000 128 "$(ST=20 RD=3 SM=100 AT=200 RL=2000 HO=1000 s 2)"
  run mixOut 48000 100 "$(MX=50 OU=6 s 1)"
  run bypass 48000 128 "$(BY=1 s 1)"
  "$R" --rate 48000 --block 128 --settings "$(s 1)" < noside48000.f32 > "$O/noside.f32" || echo "render failed: noside"
  for q in 0 1 2; do
    "$R" --play-demo 3 --settings "$(s $q)" --reports "$O/reports$q.jsonl" --report-ms 20 > "$O/play$q.f32" \
      || echo "render failed: play$q"
  done
}
cases "$A" old
cases "$B" new

differ=0
for f in old/*; do
  g=new/${f#old/}
  case $f in
    *.jsonl) cmp -s <(sed 's/"load":[^,]*,//' "$f") <(sed 's/"load":[^,]*,//' "$g") ;;
    *) cmp -s "$f" "$g" ;;
  esac || { echo "differs: ${f#old/}"; differ=1; }
done
echo "render-identity: $(ls old | wc -l) files, $([ $differ = 0 ] && echo 'all identical' || echo 'some differ')"
exit $differ
