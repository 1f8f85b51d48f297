/*
 * Provides a predictable engine and a kit that builds it, so render results can be worked out by
 * hand. Audio passes through a delay ring per channel, and process measures the energy of the
 * delayed input and of the wet signal. The figures and the removal are then derived from those
 * sums. Prepare must come before the first process, because it sizes the rings, and the side-chain
 * has to be set again before each block.
 */
#pragma once

#include <vector>
#include "EngineKit.h"

namespace tarvelo::render::test
{

/** A stand-in with the engine's outward behaviour that matters to the
    renderer: a fixed delay, the dry/wet mix at position 1, the listen switch,
    the per-window figures and a state text. With a side-chain
    its wet signal is the delayed input at half level (6 dB taken away). */
class FakeEngine : public qv::Engine
{
public:
    explicit FakeEngine (int delaySamples) : delay (delaySamples) {}

    // Clears the audio history and the running totals, while the listen switch and the state text
    // survive.
    void prepare (double, int, int) override
    {
        ring[0].assign ((size_t) delay + 1, 0.0f);
        ring[1].assign ((size_t) delay + 1, 0.0f);
        writePos = 0;
        totalIn = totalOut = 0.0;
    }

    void process (juce::AudioBuffer<float>& buffer, const float* params, const qv::HostInfo&) override
    {
        const double mix = params[1] / 100.0;
        const double wetGain = side != nullptr ? 0.5 : 1.0;
        const int n = buffer.getNumSamples();
        const int size = delay + 1;
        double in = 0.0, out = 0.0;

        for (int i = 0; i < n; ++i)
        {
            // With delay + 1 slots, the slot after the write position holds the oldest sample: for
            // a delay of 3, the sample written at time 1 is read at time 4. With delay 0 both
            // positions are the same slot, so the write below has to come before the read.
            const int readPos = (writePos + 1) % size;
            for (int c = 0; c < buffer.getNumChannels() && c < 2; ++c)
            {
                auto& r = ring[(size_t) c];
                r[(size_t) writePos] = buffer.getSample (c, i);
                const double dry = r[(size_t) readPos];
                const double wet = dry * wetGain;
                // Listen outputs what was taken away, which is silence without a side-chain.
                // Otherwise, at mix 50 with a side-chain, a dry 1.0 gives 1.0 + 0.5 * (0.5 - 1.0)
                // = 0.75.
                const double y = listen ? dry - wet : dry + mix * (wet - dry);
                buffer.setSample (c, i, (float) y);
                in += dry * dry;
                // Measured before the mix, so the reported reduction does not depend on mix or
                // listen.
                out += wet * wet;
            }
            writePos = readPos;
        }
        lastIn = in;
        lastOut = out;
        totalIn += in;
        totalOut += out;
        // The pointer serves for one block only, and is tested for null but never read through.
        side = nullptr;
    }

    double tailSeconds (const float*) override { return 0.0; }
    int latency() const override { return delay; }
    int computeLatency (const float*) override { return delay; }
    void idle (const float*) override {}

    void report (juce::DynamicObject&) override {}

    bool takeWindowFigures (WindowFigures& f) override
    {
        f.numBands = 96;
        for (int b = 0; b < 96; ++b)
        {
            // The block's energy is spread evenly over the 96 bands, and silence reads -120 dB
            // because the logarithm of zero is not finite.
            f.inDb[b] = (float) (lastIn > 0 ? 10.0 * std::log10 (lastIn / 96) : -120.0);
            f.outDb[b] = (float) (lastOut > 0 ? 10.0 * std::log10 (lastOut / 96) : -120.0);
        }
        // Half level is a quarter of the energy, so a side-chained block gives 10 * log10 (4),
        // about 6.02 dB.
        f.reduction = lastIn > 0 && lastOut > 0 ? 10.0 * std::log10 (lastIn / lastOut) : 0.0;
        f.reference = false;
        return true;
    }

    // Covers everything since the last prepare, and the last member stays false until non-silent
    // input has come out of the delay.
    Removal removal() const override
    {
        const double db = totalIn > 0 && totalOut > 0 ? 10.0 * std::log10 (totalIn / totalOut) : 0.0;
        return { db, db, totalIn > 0 };
    }

    void setSideChain (const float* left, const float*) override { side = left; }

    void receive (const juce::var& m) override
    {
        if (m["type"] == "set" && m["k"] == "listen")
            listen = (bool) m["v"];
    }

    juce::String saveState() override { return state; }
    // Text without the expected prefix leaves the earlier state in place.
    void loadState (const juce::String& text) override { if (text.startsWith ("fake1")) state = text; }

private:
    int delay;
    std::vector<float> ring[2];
    int writePos = 0;
    const float* side = nullptr;
    bool listen = false;
    double lastIn = 0.0, lastOut = 0.0, totalIn = 0.0, totalOut = 0.0;
    juce::String state;
};

/** Settings: strength (0..200) and mix (0..100), as the real table has them. */
inline EngineKit makeFakeKit (int delay)
{
    EngineKit kit;
    kit.make = [delay] { return std::make_unique<FakeEngine> (delay); };

    qv::ParamSpec strength;
    strength.id = "strength"; strength.min = 0; strength.max = 200; strength.def = 120; strength.unit = "%";
    qv::ParamSpec mix;
    mix.id = "mix"; mix.min = 0; mix.max = 100; mix.def = 100; mix.unit = "%";
    qv::ParamSpec mode;
    mode.id = "mode"; mode.kind = qv::ParamSpec::choice; mode.max = 1; mode.options = { "Reference", "Gate" };

    // The order matters: process reads mix from position 1, and the defaults below follow the same
    // positions.
    kit.settings = { strength, mix, mode };
    kit.defaults = { 120.0f, 100.0f, 0.0f };
    return kit;
}

} // namespace tarvelo::render::test
