#pragma once

#include "CheckReport.h"

namespace qv::hostcheck
{

/** Loads the bundle through JUCE's VST3 hosting and checks parameters,
    buses, latency, the sound with and without a reference, and the state
    block round trip with every malformed block it must ignore. */
void runHostedChecks (const juce::File& bundle, CheckReport& report);

} // namespace qv::hostcheck
