#pragma once

#include <string>
#include <vector>
#include "EngineKit.h"
#include "RenderOptions.h"
#include "SampleReader.h"

namespace tarvelo::render
{

/** --auto: a first pass over (at most the first two minutes of) the files;
    the settings it finds go into params unless given by hand. Returns the
    line that says what was found and set. reference may be null. */
std::string analyseForAuto (const EngineKit& kit, const RenderOptions& options, SampleReader& channel,
                            SampleReader* reference, std::vector<float>& params);

} // namespace tarvelo::render
