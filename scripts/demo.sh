#!/usr/bin/env bash
# The main job: install what is missing, build everything, then clean the
# built-in demo (a snare mic with hi-hat bleed, the hi-hat's own mic as the
# reference) through the engine and say where the files are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${QV_BUILD_DIR:-build/main}
ART="$BUILD_DIR/tarvelo/plugin/TarveloLite_artefacts/Release"
echo
echo "Deliverables:"
echo "  VST3 module:            $ART/VST3/Orlent Tarvelo Lite.vst3"
echo "  Standalone application: $ART/Standalone/Orlent Tarvelo Lite"
echo
RENDER=$(find "$BUILD_DIR/tools" -type f -name tarvelo-render -perm -u+x | head -n1)
"$RENDER" "$@"
