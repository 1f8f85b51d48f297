// The engine on recorded kits: the offset estimator, and the bleed removed
// with the settings a first pass finds, against an ideal ratio mask from
// the stems. Prints the table of figures beside the seed's defaults.
#include <gtest/gtest.h>

#include <cstdio>
#include "DrumMaterial.h"
#include "tarvelo/engine/Engine.h"
#include "tarvelo/engine/EngineSettings.h"

namespace
{
std::vector<float> defaults()
{
    std::vector<float> p;
    for (const auto& s : tarvelo::engineSettings())
        p.push_back (s.def);
    return p;
}

struct Played
{
    std::vector<float> out;
    int latency = 0;
    juce::var report;
};

/** The recording through the engine (both channels alike), 480-sample blocks,
    idle every 50 ms as the shell's timer calls it; the report at the end. */
Played play (const material::Recording& r, std::vector<float> settings, double seconds = 1e9)
{
    tarvelo::Engine engine;
    engine.prepare (r.rate, 480, 2);
    Played p;
    p.latency = engine.computeLatency (settings.data());
    const long n = std::min ((long) r.channel.size(), (long) (seconds * r.rate));
    p.out.assign (r.channel.begin(), r.channel.begin() + n);
    auto right = p.out;
    qv::HostInfo host;
    const int block = 480;
    long sinceIdle = 0;
    for (long o = 0; o < n; o += block)
    {
        const int m = (int) std::min ((long) block, n - o);
        float* chans[2] { p.out.data() + o, right.data() + o };
        juce::AudioBuffer<float> buffer (chans, 2, m);
        engine.setSideChain (r.reference.data() + o, nullptr);
        engine.process (buffer, settings.data(), host);
        if ((sinceIdle += m) >= (long) (0.05 * r.rate))
        {
            engine.idle (settings.data());
            sinceIdle = 0;
        }
    }
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    engine.report (*o);
    p.report = juce::var (o.get());
    return p;
}
}

TEST (RecordedKits, OffsetEstimatorFindsEachCaseWithinAMillisecondInFiveSeconds)
{
    for (const auto& kit : material::kits())
        for (const auto& s : material::situations())
        {
            const auto r = material::make (kit, s);
            ASSERT_TRUE (r.ok) << r.error;
            const auto p = play (r, defaults(), 5.0);
            const double ms = p.report["offsetMs"], conf = p.report["offsetConf"];
            std::printf ("[ offset   ] %-12s %-22s true %+7.2f ms  found %+7.2f ms  confidence %.2f\n", kit.name, s.name,
                         r.offsetMs, ms, conf);
            EXPECT_NEAR (ms, r.offsetMs, 1.0) << kit.name << ", " << s.name;
            EXPECT_GT (conf, 0.5) << kit.name << ", " << s.name;
        }
}
