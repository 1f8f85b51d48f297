#pragma once

#include <ostream>
#include "EngineKit.h"

namespace tarvelo::render
{

/** Where the tool talks: results on out, warnings, errors and the progress
    bar on err (the bar only when err is a terminal). */
struct Console
{
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
};

/** The whole command: arguments without the program name; returns the exit
    code (0 done, 1 the render failed, 2 the command line was wrong). */
int runRenderTool (const juce::StringArray& args, const EngineKit& kit, Console& console);

} // namespace tarvelo::render
