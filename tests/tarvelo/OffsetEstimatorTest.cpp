// The offset estimator: it finds the offset of clicks and answers "no
// offset" when it cannot know; the engine reports it (only while someone
// reads it), also through the Lite, which keeps the offset itself neutral.
#include <gtest/gtest.h>

#include "EngineRig.h"
#include "tarvelo/Plugin.h"
#include "tarvelo/engine/OffsetEstimator.h"

using namespace enginetest;

namespace
{
/** Clicks (a few samples of noise, randomly spaced) as a hat-like track. */
std::vector<float> clicks (int n, double rate, unsigned seed)
{
    std::vector<float> v ((size_t) n, 0.0f);
    unsigned x = seed;
    // A linear congruential step modulo 2^32; dropping the low 8 bits leaves 24, so 0 gives -1.0,
    // 8388608 gives 0.0, and the result stays below 1.
    auto draw = [&x] { x = x * 1664525u + 1013904223u; return (double) (x >> 8) / 8388608.0 - 1.0; };
    // Clicks start 0.12 to 0.22 s apart. Stopping 2000 samples before the end leaves room for the
    // 1500 written from each start; the shortest gap, 5760 samples at 48 kHz, keeps bursts from
    // overlapping.
    for (double t = 0.05; t * rate < n - 2000; t += 0.12 + 0.1 * std::abs (draw()))
        for (int i = 0; i < 1500; ++i)
            v[(size_t) (t * rate) + (size_t) i] = (float) (0.5 * draw() * std::exp (-i / (0.004 * rate)));
    return v;
}

// Shifts the track d samples later at the same length: zeros fill the start and the last d samples
// are lost. A negative d would turn into a huge index and give only silence.
std::vector<float> delayed (const std::vector<float>& v, int d)
{
    std::vector<float> r (v.size(), 0.0f);
    for (size_t i = (size_t) d; i < v.size(); ++i)
        r[i] = v[i - (size_t) d];
    return r;
}

// Plays the channel, the same on both sides, through a fresh estimator in blocks of 128 and
// returns its last answer. A reference must be at least as long as the channel; a remainder
// shorter than a block is not played.
tarvelo::OffsetEstimate estimate (const std::vector<float>& channel, const std::vector<float>* reference, double rate)
{
    tarvelo::OffsetEstimator e;
    e.prepare (rate);
    std::vector<double> l (128), r (128);
    for (size_t o = 0; o + 128 <= channel.size(); o += 128)
    {
        for (int i = 0; i < 128; ++i)
        {
            l[(size_t) i] = channel[o + (size_t) i];
            r[(size_t) i] = reference != nullptr ? (*reference)[o + (size_t) i] : 0.0;
        }
        // Every 16 blocks, starting before the first, so the estimate is already asked for when
        // audio arrives.
        if (o % 2048 == 0)
        {
            e.wanted();     // as the editor's reports do
            e.update();
        }
        e.add (l.data(), l.data(), reference != nullptr ? r.data() : nullptr, r.data(), 128);
    }
    e.update();
    return e.latest();
}
}

TEST (OffsetEstimate, FindsTheOffsetOfClicksAndNothingWhereThereIsNone)
{
    const double rate = 48000.0;
    const auto hat = clicks (5 * 48000, rate, 3);
    const auto other = clicks (5 * 48000, rate, 99);
    const auto channel = scaled (delayed (hat, 600), 0.2f);     // the bleed 12.5 ms after the reference
    auto e = estimate (channel, &hat, rate);
    // The sign is the reference's: 600 samples at 48 kHz are 12.5 ms, negative because the
    // reference comes first. The tolerance of 0.5 ms is 24 samples.
    EXPECT_NEAR (e.offsetMs, -12.5, 0.5);
    EXPECT_GT (e.confidence, 0.5);
    e = estimate (hat, &channel, rate);                          // the other way round: late
    EXPECT_NEAR (e.offsetMs, 12.5, 0.5);

    const auto silent = silence (5 * 48000);
    const auto noiseA = noise (5 * 48000, 0.3, 5), noiseB = noise (5 * 48000, 0.3, 6);
    struct Case { const char* name; const std::vector<float>& channel; const std::vector<float>* reference; };
    for (auto c : { Case { "no reference", channel, nullptr }, Case { "silent reference", channel, &silent },
                    Case { "pure noise", noiseA, &noiseB }, Case { "noise against clicks", noiseA, &hat },
                    Case { "unrelated clicks", channel, &other } })
    {
        e = estimate (c.channel, c.reference, rate);
        // Both values must be exactly 0: an unsure estimator may not hand out a guess with a low
        // confidence.
        EXPECT_EQ (e.confidence, 0.0) << c.name;
        EXPECT_EQ (e.offsetMs, 0.0) << c.name;
    }
}

TEST (OffsetEstimate, ReportedByTheEngine)
{
    Rig rig;
    auto r = rig.report();
    EXPECT_EQ ((double) r["offsetMs"], 0.0);
    EXPECT_EQ ((double) r["offsetConf"], 0.0);

    const auto hat = clicks (5 * 48000, 48000.0, 8);
    const auto channel = scaled (delayed (hat, 96), 0.3f);      // 2 ms
    for (size_t o = 0; o < hat.size(); o += 4800)
    {
        std::vector<float> c (channel.begin() + (long) o, channel.begin() + (long) o + 4800);
        std::vector<float> h (hat.begin() + (long) o, hat.begin() + (long) o + 4800);
        rig.run (c, &h);
        rig.engine.idle (rig.params.data());
        // Reading the report in each turn is what keeps the estimate going; the second rig below
        // gets the same audio without it.
        r = rig.report();
    }
    EXPECT_NEAR ((double) r["offsetMs"], -2.0, 0.5);
    EXPECT_GT ((double) r["offsetConf"], 0.5);

    // Nobody reading the estimate (no editor open): the audio side does no
    // work for it, and no estimate appears.
    Rig unread;
    for (size_t o = 0; o < hat.size(); o += 4800)
    {
        std::vector<float> c (channel.begin() + (long) o, channel.begin() + (long) o + 4800);
        std::vector<float> h (hat.begin() + (long) o, hat.begin() + (long) o + 4800);
        unread.run (c, &h);
        unread.engine.idle (unread.params.data());
    }
    // The only reading comes after the audio, too late for an estimate.
    EXPECT_EQ ((double) unread.report()["offsetConf"], 0.0);
}

TEST (OffsetEstimate, TheLiteKeepsTheRecordingSettingsNeutralAndStillReportsTheEstimate)
{
    const auto map = qv::makeLiteParamMap();
    // Stops here on a mismatch, because the loop below indexes base by setting position.
    ASSERT_EQ ((int) map.base.size(), tarvelo::setting::count);
    for (int i : { (int) tarvelo::setting::offset, (int) tarvelo::setting::capMode, (int) tarvelo::setting::tail,
                   (int) tarvelo::setting::follow })
        EXPECT_EQ (map.base[(size_t) i], 0.0f) << i;

    auto lite = tarvelo::makeLiteEngine();
    lite->prepare (48000.0, 480, 2);
    float params[3] {};     // the Lite's own defaults
    const auto specs = qv::makeProductInfo().paramSpecs;
    ASSERT_EQ (specs.size(), std::size (params));
    for (size_t i = 0; i < specs.size(); ++i)
        params[i] = specs[i].def;
    EXPECT_EQ (lite->computeLatency (params), 1024);
    const auto hat = clicks (5 * 48000, 48000.0, 4);
    auto channel = scaled (hat, 0.3f);
    const auto reference = delayed (hat, 1008);     // 21 ms late
    qv::HostInfo host;
    for (size_t o = 0; o + 480 <= channel.size(); o += 480)
    {
        // The buffer wraps the track's own memory, so process works on channel in place; each
        // block is passed once and not used again.
        float* chans[2] { channel.data() + o, channel.data() + o };
        juce::AudioBuffer<float> buffer (chans, 1, 480);
        lite->setSideChain (reference.data() + o, nullptr);
        lite->process (buffer, params, host);
        if (o % 2400 == 0)
        {
            lite->idle (params);
            juce::DynamicObject::Ptr r (new juce::DynamicObject());
            lite->report (*r);      // as the open editor does
        }
    }
    juce::DynamicObject::Ptr report (new juce::DynamicObject());
    lite->report (*report);
    EXPECT_NEAR ((double) report->getProperty ("offsetMs"), 21.0, 0.5);
    EXPECT_GT ((double) report->getProperty ("offsetConf"), 0.5);
    // Acting on the 21 ms would have added 1008 samples.
    EXPECT_EQ (lite->latency(), 1024);      // the sound is the Lite's own: no delay added
}
