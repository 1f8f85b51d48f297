#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "Shared/vst3/ShellProcessor.h"
#include "tarvelo/SnareDemo.h"

namespace qv
{

/** Plays the built-in snare demo through a processor on the message thread,
    in real time: every tick processes the blocks that are due, looping the
    demo, with the hi-hat on the side-chain when the processor has one. For
    tools and tests that show the real editor with sound flowing. */
struct DemoFeeder : juce::Timer
{
    DemoFeeder (ShellProcessor& p, double sampleRate, int blockSize)
        : processor (p), demo (tarvelo::makeSnareDemo (sampleRate)), rate (sampleRate),
          buffer (juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), blockSize)
    {
        start = juce::Time::getMillisecondCounterHiRes();
        startTimer (5);
    }

    void timerCallback() override
    {
        const auto due = (juce::int64) ((juce::Time::getMillisecondCounterHiRes() - start) * 0.001 * rate);
        const int n = buffer.getNumSamples();
        const int sideFirst = processor.getMainBusNumInputChannels();
        const int channels = processor.getTotalNumInputChannels();
        while (done + n <= due)
        {
            buffer.clear();
            for (int i = 0; i < n; ++i)
            {
                const auto at = (size_t) ((done + i) % (juce::int64) demo.main.size());
                for (int c = 0; c < channels; ++c)
                    buffer.setSample (c, i, c < sideFirst ? demo.main[at] : demo.side[at]);
            }
            processor.processBlock (buffer, midi);
            done += n;
        }
    }

    ShellProcessor& processor;
    tarvelo::SnareDemo demo;
    double rate, start = 0;
    juce::int64 done = 0;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

} // namespace qv
