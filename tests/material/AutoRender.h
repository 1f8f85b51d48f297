#pragma once

// tarvelo-render --auto on a recording from the material: the channel and
// the reference written as files, rendered, the output read back.
#include <string>
#include <vector>
#include "DrumMaterial.h"

namespace material
{

struct AutoRendered
{
    bool ok = false;
    std::string error;
    std::string found;      // the renderer's "--auto: " line, what the first pass found
    std::vector<float> left, right;   // right empty for mono
};

/** Renders r with --auto in the folder dir (which must exist). */
AutoRendered renderAuto (const Recording& r, const std::string& dir);

} // namespace material
