#pragma once

#include <ostream>

namespace tarvelo::render
{

struct RenderOptions;

/** Where the tool talks: results on out, warnings, errors and the progress
    bar on err (the bar only when err is a terminal). A render to standard
    output says everything on err. */
struct Console
{
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
};

/** Where the results go: standard output may carry the audio or the
    report; then the words go to err. */
std::ostream& resultsStream (Console& console, const RenderOptions& options);

} // namespace tarvelo::render
