#pragma once

#include <ostream>
#include <string>
#include <vector>
#include "EngineKit.h"

namespace tarvelo::render
{

/** Where the tool talks: results on out, warnings, errors and the progress
    bar on err (the bar only when err is a terminal). A render to standard
    output says everything on err. */
struct Console
{
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
};

/** The whole command: arguments without the program name, as the bytes the
    shell passed; returns the exit code (0 done, 1 a render failed, 2 the
    command line was wrong). */
int runRenderTool (const std::vector<std::string>& args, const EngineKit& kit, Console& console);

} // namespace tarvelo::render
