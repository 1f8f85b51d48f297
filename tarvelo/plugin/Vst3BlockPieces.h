#pragma once

#include <pluginterfaces/vst/ivstaudioprocessor.h>

namespace qv
{

/** Hands a process call to the audio module in pieces of at most
    maxSamplesPerBlock samples: the longest block the host announced in
    setupProcessing. JUCE 7's wrapper sizes its channel buffers for that
    announcement and writes past them when a host sends a longer block,
    which hosts do (and the VST3 rules forbid). Each piece sees the host's
    channels from its own offset on, the transport moved on by as much; the
    parameter changes and events go with the first piece, where a host
    would have put them in a block of the announced size. Allocates nothing.
    Returns the first result that is not kResultOk, or kResultOk. */
Steinberg::tresult processInPieces (Steinberg::Vst::IAudioProcessor& processor, Steinberg::Vst::ProcessData& data,
                                    Steinberg::int32 maxSamplesPerBlock);

} // namespace qv
