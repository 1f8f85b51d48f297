#pragma once

#include <vector>
#include "Console.h"
#include "FileRender.h"

namespace tarvelo::render
{

/** Several files at once, each on its own engine, on --jobs threads (one
    per core by default); a failure stops only its own file. Prints a line
    per file as it ends and a closing line, writes the session's report and
    returns the exit code. */
int renderSession (const FileRenderer& renderer, const RenderOptions& options, const std::vector<FileJob>& jobs, Console& console);

} // namespace tarvelo::render
