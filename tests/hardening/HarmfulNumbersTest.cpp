// Numbers that can hurt a spectral engine: silence after a loud passage,
// denormal-range input, NaN and infinity storms, a side-chain of NaN, and
// settings at and beyond their ends. The output must stay finite and free of
// subnormal floats, and once the input and settings are sane again the
// engine must come back to normal sound instead of staying silenced.

#include "tarvelo/engine/Engine.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float pinf = std::numeric_limits<float>::infinity();

std::vector<float> defaultSettings()
{
    std::vector<float> s;
    for (const auto& spec : tarvelo::engineSettings())
        s.push_back (spec.def);
    return s;
}

/** Drives one engine block by block with a signal of our choosing on the
    channel and on the side-chain, and watches every output sample. */
class EngineRig
{
public:
    EngineRig()
    {
        settings = defaultSettings();
        buffer.setSize (2, blockSize);
        side.resize (blockSize);
        engine.prepare (rate, blockSize, 2);
        engine.computeLatency (settings.data());
    }

    using Source = std::function<float (long)>;

    /** Runs the given seconds; returns the RMS of the last 100 ms. */
    double run (double seconds, const Source& main, const Source& sideChain = {})
    {
        const long blocks = (long) std::ceil (seconds * rate / blockSize);
        const long tailBlocks = (long) (0.1 * rate / blockSize);
        double tailSum = 0.0;
        long tailCount = 0;
        for (long b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i, ++t)
            {
                const float x = main (t);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
                if (sideChain)
                    side[(size_t) i] = sideChain (t);
            }
            engine.setSideChain (sideChain ? side.data() : nullptr, nullptr);
            engine.process (buffer, settings.data(), host);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float y = buffer.getSample (ch, i);
                    if (! std::isfinite (y))
                        ++nonFinite;
                    if (std::fpclassify (y) == FP_SUBNORMAL)
                        ++subnormal;
                    if (b >= blocks - tailBlocks)
                    {
                        tailSum += (double) y * y;
                        ++tailCount;
                    }
                }
        }
        return tailCount > 0 ? std::sqrt (tailSum / (double) tailCount) : 0.0;
    }

    tarvelo::Engine engine;
    std::vector<float> settings;
    juce::AudioBuffer<float> buffer;
    std::vector<float> side;
    qv::HostInfo host;
    long t = 0;
    long nonFinite = 0, subnormal = 0;
};

EngineRig::Source sine (double hz, float level)
{
    return [=] (long t) { return level * (float) std::sin (2.0 * M_PI * hz * (double) t / rate); };
}

EngineRig::Source constant (float v)
{
    return [=] (long) { return v; };
}

EngineRig::Source noise (float level, unsigned seed)
{
    auto gen = std::make_shared<std::mt19937> (seed);
    return [=] (long) { return level * std::uniform_real_distribution<float> (-1.0f, 1.0f) (*gen); };
}

// A 440 Hz tone at -12 dBFS with a silent side-chain leaves the engine
// nothing to remove: after its delay the output is the tone itself.
constexpr double toneRms = 0.25 / M_SQRT2;

void expectSoundsNormal (EngineRig& rig, const char* after)
{
    const double rms = rig.run (1.0, sine (440.0, 0.25f), constant (0.0f));
    EXPECT_NEAR (20.0 * std::log10 (rms / toneRms), 0.0, 1.0) << "no recovery after " << after;
}

} // namespace

TEST (HarmfulNumbers, SilenceAfterALoudPassageDecaysToExactZero)
{
    EngineRig rig;
    rig.run (2.0, noise (8.0f, 1), noise (8.0f, 2));
    const double tail = rig.run (20.0, constant (0.0f), constant (0.0f));
    EXPECT_EQ (rig.nonFinite, 0);
    EXPECT_EQ (rig.subnormal, 0);
    EXPECT_EQ (tail, 0.0);
}

TEST (HarmfulNumbers, InputThatCannotBeProcessedIsCleanedAndSoundComesBack)
{
    struct Case { const char* name; EngineRig::Source main, side; };
    const float tiniest = std::numeric_limits<float>::denorm_min();
    const std::vector<Case> cases {
        { "denormal input", constant (tiniest), constant (-tiniest) },
        { "denormal-range tone", sine (440.0, 1e-38f), sine (440.0, 1e-38f) },
        { "NaN storm", constant (qnan), constant (qnan) },
        { "infinity storm", [] (long t) { return t % 2 ? pinf : -pinf; }, constant (pinf) },
        { "mixed storm", [] (long t) { const float v[] { qnan, pinf, 0.5f, -pinf, 1e30f, -1e-40f }; return v[t % 6]; },
                         [] (long t) { return t % 3 ? qnan : 2.0f; } },
        { "NaN side-chain under a tone", sine (440.0, 0.25f), constant (qnan) },
        { "full-scale clipping", [] (long t) { return t % 2 ? 64.0f : -64.0f; }, constant (64.0f) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineRig rig;
        rig.run (1.0, sine (300.0, 0.5f), sine (300.0, 0.5f));
        rig.run (1.0, c.main, c.side);
        expectSoundsNormal (rig, c.name);
        EXPECT_EQ (rig.nonFinite, 0);
        EXPECT_EQ (rig.subnormal, 0);
    }
}

TEST (HarmfulNumbers, SettingsAtAndBeyondTheirEndsKeepTheOutputFiniteAndRecover)
{
    const auto specs = tarvelo::engineSettings();
    ASSERT_EQ (specs.size(), (size_t) tarvelo::setting::count);
    for (size_t k = 0; k < specs.size(); ++k)
    {
        const float lo = specs[k].min, hi = specs[k].max, span = hi - lo;
        for (const float v : { lo, hi, lo - span, hi + span, -1e30f, 1e30f, 0.0f, qnan, pinf, -pinf })
        {
            SCOPED_TRACE (specs[k].id + " = " + juce::String (v));
            EngineRig rig;
            rig.settings[k] = v;
            // The window (quality) and its delay change only at prepare time
            // in a host, but an engine must survive any vector it is handed.
            rig.engine.computeLatency (rig.settings.data());
            rig.run (0.3, noise (0.5f, 3), noise (0.5f, 4));
            EXPECT_EQ (rig.nonFinite, 0);
            EXPECT_EQ (rig.subnormal, 0);
            rig.settings = defaultSettings();
            rig.engine.computeLatency (rig.settings.data());
            expectSoundsNormal (rig, "the setting went back to its default");
        }
    }
}
