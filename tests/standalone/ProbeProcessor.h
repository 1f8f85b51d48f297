#pragma once
// The product's processor as the standalone application makes it, noting
// what its first block sample holds on each input bus before it processes.
#include "Shared/vst3/ShellProcessor.h"
#include <array>
#include <atomic>

namespace qv::test
{

struct ProbeProcessor : ShellProcessor
{
    using ShellProcessor::processBlock;

    static std::unique_ptr<ProbeProcessor> asInTheStandalone()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
        auto p = std::make_unique<ProbeProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return p;
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        // The buffer as the processor reads it: its buses' channels, in
        // order, as many as the buffer holds.
        const auto note = [&] (int bus, std::array<float, 2>& seen) {
            seen = { -1.0f, -1.0f };
            if (bus >= getBusCount (true))
                return;
            const int first = getChannelIndexInProcessBlockBuffer (true, bus, 0);
            for (int c = 0; c < juce::jmin (2, getChannelCountOfBus (true, bus)); ++c)
                if (first + c < buffer.getNumChannels())
                    seen[(size_t) c] = buffer.getSample (first + c, 0);
        };
        note (0, channel);
        note (1, reference);
        ShellProcessor::processBlock (buffer, midi);
    }

    // -1: the bus has no such channel.
    std::array<float, 2> channel {}, reference {};
};

} // namespace qv::test
