#pragma once

#include "Console.h"
#include "EngineKit.h"
#include "RenderOptions.h"

namespace tarvelo::render
{

/** --demo DIR: writes the built-in snare demo's channel and reference into
    DIR, cleans it (cleaned.wav, and removed.wav with what was taken away)
    and says how much nearer to the demo's clean snare the result is.
    Returns the exit code. */
int renderDemo (const EngineKit& kit, const RenderOptions& options, Console& console);

} // namespace tarvelo::render
