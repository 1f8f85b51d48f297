// The latency a VST3 host reads from the built module right after it
// announces the rate, as JUCE's own host does (setupProcessing, then
// getLatencySamples, then setActive) and without running a message loop:
// the figure must already be the one for that rate, on a fresh instance and
// after a rate change, since a host that reads it there aligns the track by
// it and may never read it again.
#include "BuiltModule.h"
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
constexpr int block = 256;

using qv::test::bundlePath;
std::unique_ptr<juce::AudioPluginInstance> loadBundle (double rate) { return qv::test::loadBundle (rate, block); }

struct RateCase
{
    double rate;
    int latency;   // the analysis window: 1024 samples, doubled above 60 kHz
};

const RateCase rates[] { { 44100.0, 1024 }, { 48000.0, 1024 }, { 96000.0, 2048 }, { 192000.0, 2048 } };
} // namespace

TEST (Vst3Latency, TrueAtActivationForEveryAnnouncedRate)
{
    for (const auto& c : rates)
    {
        auto instance = loadBundle (c.rate);
        ASSERT_NE (instance, nullptr) << bundlePath();
        instance->prepareToPlay (c.rate, block);
        EXPECT_EQ (instance->getLatencySamples(), c.latency) << "fresh instance at " << c.rate << " Hz";
        instance->releaseResources();
    }
}

TEST (Vst3Latency, FollowsARateChangeAtOnce)
{
    auto instance = loadBundle (48000.0);
    ASSERT_NE (instance, nullptr) << bundlePath();

    // Up, down and up again across the 60 kHz step, each from the other side.
    for (const auto& c : { rates[1], rates[2], rates[0], rates[3], rates[1] })
    {
        instance->prepareToPlay (c.rate, block);
        EXPECT_EQ (instance->getLatencySamples(), c.latency) << "after changing to " << c.rate << " Hz";

        // Still processes at the new rate: a block comes out finite.
        juce::AudioBuffer<float> buffer (instance->getTotalNumInputChannels(), block);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) (i + ch)));
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);
        EXPECT_TRUE (std::isfinite (buffer.getMagnitude (0, block))) << c.rate;
        instance->releaseResources();
    }
}
