/*
 * Words the render figures for the user; the short phrases are built first and reductionLine joins
 * them into the headline.
 */
#include "Headline.h"

#include <cmath>

namespace tarvelo::render
{

std::string secondsText (double s)
{
    return juce::String (s, 1).toStdString() + " s";
}

std::string decibelsText (double db)
{
    return juce::String (db, 1).toStdString() + " dB";
}

std::string engineFigureText (const RenderStats& s)
{
    return decibelsText (s.engineReduction) + (s.engineWhereReference ? " where the reference sounded" : " where the channel sounded");
}

std::string measuredChangeText (double db)
{
    // Below 0.05 the figure would print as 0.0, so -0.04 is called equal and not "0.0 dB quieter".
    // Beyond that the sign moves into the word: -3.2 reads "3.2 dB quieter than the input".
    if (std::abs (db) < 0.05)
        return "as loud as the input (0.0 dB)";
    return decibelsText (std::abs (db)) + (db < 0.0 ? " quieter" : " louder") + " than the input";
}

std::string reductionLine (const RenderStats& s, bool listen)
{
    return "Reduction: " + engineFigureText (s) + ", the engine's own figure (the bleed it took from the channel, before mix and output gain, as the plug-in's \"Shadows cleared\" reads it); "
         + "the file written" + (listen ? " (what was taken away)" : "") + " is " + measuredChangeText (s.measuredChange)
         + " over its whole length";
}

} // namespace tarvelo::render
