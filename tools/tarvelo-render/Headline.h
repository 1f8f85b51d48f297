#pragma once

#include <string>
#include "Renderer.h"

namespace tarvelo::render
{

/** "12.3 s" */
std::string secondsText (double s);

/** "-4.5 dB" */
std::string decibelsText (double db);

/** The headline and the whole-file change, explained in one line. */
std::string reductionLine (const RenderStats& stats, bool listen);

} // namespace tarvelo::render
