#pragma once

#include <juce_core/juce_core.h>
#include "EngineKit.h"

namespace tarvelo::render
{

/** Everything one run of the renderer was asked to do, checked. */
struct RenderOptions
{
    bool demo = false;              // no INPUT: render the built-in demo
    juce::File demoDir;
    juce::File input, output, reference;
    juce::File profileIn, profileOut, report;
    bool learn = false;
    double learnStart = 0.0, learnEnd = 0.0;    // seconds
    bool listen = false;
    int bits = 0;                   // 0 = like the input; 16, 24 or 32 (float)
    bool pathGiven = false;         // --path was given explicitly
    std::vector<float> params;      // the engine's parameter vector
    juce::StringArray changed;      // ids of the settings the user set
};

/** Reads the arguments (without the program name). Unknown options, missing
    values and values outside a setting's range fail with a message that
    names the option. Paths are resolved against the working directory. */
juce::Result parseRenderOptions (const juce::StringArray& args, const EngineKit& kit, RenderOptions& out);

/** The usage text. */
juce::String renderUsage (const EngineKit& kit);

} // namespace tarvelo::render
