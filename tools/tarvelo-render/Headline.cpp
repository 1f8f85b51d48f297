#include "Headline.h"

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

std::string reductionLine (const RenderStats& s, bool listen)
{
    return "Reduction: " + decibelsText (s.reduction) + (s.reductionWhereReference ? " where the reference sounded" : " where the channel sounded")
         + " (the engine's own average, as the plug-in's \"Shadows cleared\" reads it); whole file " + decibelsText (s.wholeFileReduction)
         + " quieter, a figure ruled by the instrument the channel is for, which is kept"
         + (listen ? " (the file holds what was taken away)" : "");
}

} // namespace tarvelo::render
