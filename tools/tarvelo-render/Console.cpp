/*
 * Sends results to err whenever "-" claims standard output for audio or report.
 */
#include "Console.h"

#include "RenderOptions.h"

namespace tarvelo::render
{

std::ostream& resultsStream (Console& console, const RenderOptions& options)
{
    return options.output == "-" || options.report == "-" ? console.err : console.out;
}

} // namespace tarvelo::render
