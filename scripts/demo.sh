#!/usr/bin/env bash
# The main job: install what is missing, build everything, then clean the
# built-in demo (a snare mic with hi-hat bleed, the hi-hat's own mic as the
# reference) through the engine and say where the files are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${QV_BUILD_DIR:-build/main}
# The configure step writes where the deliverables land.
vst3=$(sed -n 's|^vst3-library=||p' "$BUILD_DIR/deliverables.txt")
standalone=$(sed -n 's|^standalone=||p' "$BUILD_DIR/deliverables.txt")
lv2=$(sed -n 's|^lv2-bundle=||p' "$BUILD_DIR/deliverables.txt")
echo
echo "Deliverables:"
echo "  VST3 module:            ${vst3%/Contents/*}"
echo "  LV2 bundle:             $lv2"
echo "  Standalone application: $standalone"
echo
RENDER=$(find "$BUILD_DIR/tools" -type f -name tarvelo-render -perm -u+x | head -n1)
# Any arguments go to the demo: a folder, or engine settings (--strength 150).
"$RENDER" --demo "$@"
