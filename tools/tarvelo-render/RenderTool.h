#pragma once

#include <string>
#include <vector>
#include "Console.h"
#include "EngineKit.h"

namespace tarvelo::render
{

/** The program's exit codes besides 0. */
constexpr int exitFailed = 1;   // a render failed
constexpr int exitUsage = 2;    // the command line was wrong

/** The whole command: arguments without the program name, as the bytes the
    shell passed; returns the exit code (0 done, 1 a render failed, 2 the
    command line was wrong). */
int runRenderTool (const std::vector<std::string>& args, const EngineKit& kit, Console& console);

} // namespace tarvelo::render
