#pragma once

#include "CheckReport.h"

namespace qv::hostcheck
{

/** Loads the bundle through JUCE's VST3 hosting and checks parameters,
    buses, latency, the sound with and without a reference, odd block sizes
    and blocks larger than announced, the state block round trip with every
    malformed block it must ignore, mono buses, and rates from 8 to 384 kHz. */
void runHostedChecks (const juce::File& bundle, CheckReport& report);

/** Plays input (float32: all of the main channel, then all of the
    side-chain) through the plug-in at its defaults, at 48 kHz in blocks of
    512 with the side-chain on, and writes the first output channel (float32)
    to output: the same render from builds for different systems, compared
    sample for sample. */
bool renderFile (const juce::File& bundle, const juce::File& input, const juce::File& output, CheckReport& report);

} // namespace qv::hostcheck
