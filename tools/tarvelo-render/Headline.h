#pragma once

#include <string>
#include "Renderer.h"

namespace tarvelo::render
{

/** "12.3 s" */
std::string secondsText (double s);

/** "-4.5 dB" */
std::string decibelsText (double db);

/** "4.5 dB where the reference sounded": the engine's own measure of the
    bleed it took away and where it was taken. */
std::string engineFigureText (const RenderStats& stats);

/** "0.1 dB quieter than the input", "as loud as the input (0.0 dB)". */
std::string measuredChangeText (double db);

/** The headline: the engine's own figure, said to be the engine's, and
    beside it the change the file written shows against the input. */
std::string reductionLine (const RenderStats& stats, bool listen);

} // namespace tarvelo::render
