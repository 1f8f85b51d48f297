// The bleed path through the engine: the adaptive path's chunks and start,
// learning (its result, a silent side-chain, a path sent meanwhile, the last
// sixteen seconds, gate mode, reference presence) and learning at its edges:
// what the rings still hold at the press, and a learned path across a new
// prepare.
#include <gtest/gtest.h>

#include "EngineRig.h"

using namespace enginetest;
using tarvelo::EngineProbe;
namespace setting = tarvelo::setting;

namespace
{
/** Learns for the given samples of side-chain `side` heard in the channel at
    amplitude g, then releases the switch; returns the report's posts. */
juce::Array<juce::var> learnOn (Rig& rig, const std::vector<float>& side, float g)
{
    rig.set ("learn", true);
    rig.run (scaled (side, g), &side);
    rig.set ("learn", false);
    const auto tail = silence (512);
    rig.run (tail, &tail);
    const auto report = rig.report();
    if (auto* a = report["post"].getArray())
        return *a;
    return {};
}
}

TEST (EngineLearnAtThePress, SilenceRightAfterASoundingReferenceFails)
{
    // The reference sounds up to the press; the rings then still hold it for
    // one window length, which must not count as a learned second of silence.
    Rig rig;
    rig.params[setting::path] = 1.0f;
    const auto before = noise (48000, 0.3, 5);
    rig.run (scaled (before, 0.5f), &before);

    const auto posts = learnOn (rig, silence (48000), 0.0f);
    ASSERT_EQ (posts.size(), 1);
    EXPECT_FALSE ((bool) posts[0]["ok"]);
    EXPECT_FALSE (EngineProbe::hasProfile (rig.engine));
    EXPECT_EQ (EngineProbe::learnSecs (rig.engine), 0.0);
}

TEST (EngineLearnAtThePress, BleedIsMeasuredFromTheFirstWindowAfterThePress)
{
    // Normal quality at 48 kHz: N = 1024, a window every 256 samples. Windows
    // that end less than N samples after the press are skipped when sound
    // came before it; after a prepare the rings hold only zeros, so the
    // first window already counts.
    struct Case { const char* what; int soundBefore; int learnSamples; int measured; };
    const Case cases[] {
        { "right after prepare", 0, 4096, 16 },
        { "press on a window boundary", 4096, 4096, 13 },       // 16 windows, 3 overlap the press
        { "press in the middle of a hop", 48000, 48000, 184 },  // 188 windows, 4 overlap the press
    };
    for (const auto& c : cases)
    {
        Rig rig;
        if (c.soundBefore > 0)
        {
            const auto before = noise (c.soundBefore, 0.3, 6);
            rig.run (scaled (before, 0.7f), &before);      // another path: power ratio 0.49
        }
        const auto posts = learnOn (rig, noise (c.learnSamples, 0.3, 5), 0.25f);
        EXPECT_EQ (EngineProbe::learnSecs (rig.engine), c.measured * 256 / 48000.0) << c.what;
        ASSERT_EQ (posts.size(), 1) << c.what;
        EXPECT_TRUE ((bool) posts[0]["ok"]) << c.what;
        for (int b = 30; b < 90; b += 10)
            EXPECT_NEAR (EngineProbe::profile (rig.engine)[b], 0.0625, 0.0625 * 0.05) << c.what << " band " << b;
    }
}

TEST (EngineLearnAtThePress, LearnedPathStaysInUseAcrossPrepare)
{
    auto learned = [] (Rig& rig)
    {
        rig.set ("learn", true);
        const auto side = noise (96000, 0.3, 5);
        rig.run (scaled (side, 0.25f), &side);
        rig.set ("learn", false);
        rig.run (silence (512));      // the result is staged, not yet taken over
    };
    auto prepareAgain = [] (Rig& rig, double rate)
    {
        rig.engine.prepare (rate, 512, 2);
        rig.engine.computeLatency (rig.params.data());
        rig.run (silence (512));
    };

    // Path Learned: the stored path is in use again at once, at the old or a new rate.
    for (double rate : { 48000.0, 96000.0 })
    {
        Rig rig;
        rig.params[setting::path] = 1.0f;
        learned (rig);
        const auto saved = rig.engine.saveState();
        prepareAgain (rig, rate);
        EXPECT_TRUE (EngineProbe::useLearned (rig.engine)) << rate;
        const auto r = rig.report();
        EXPECT_EQ ((int) r["usingLearned"], 1);
        EXPECT_EQ ((int) r["learned"], 1);
        EXPECT_NEAR ((double) r["pathDb"][50], 10.0 * std::log10 (0.0625), 0.05);
        EXPECT_EQ (rig.engine.saveState(), saved);
    }

    // Path Adaptive: nothing in use after the prepare, but switching to Learned takes it.
    Rig rig;
    learned (rig);
    prepareAgain (rig, 48000.0);
    EXPECT_EQ ((int) rig.report()["learned"], 0);
    rig.params[setting::path] = 1.0f;
    rig.run (silence (256));
    EXPECT_TRUE (EngineProbe::useLearned (rig.engine));
    EXPECT_NEAR (EngineProbe::profile (rig.engine)[50], 0.0625, 0.0625 * 0.05);

    // A clear empties the stored copy: nothing comes back after a prepare.
    auto clear = profileMessage (ratioOf (0.5));
    clear.getDynamicObject()->setProperty ("clear", true);
    rig.engine.receive (clear);
    prepareAgain (rig, 48000.0);
    EXPECT_FALSE (EngineProbe::hasProfile (rig.engine));
    EXPECT_FALSE (EngineProbe::useLearned (rig.engine));
}

TEST (EnginePath, ChunksOf47And94WindowsAt48kHz)
{
    struct Case { int quality; int hop; int chunk; };
    for (auto c : { Case { 1, 256, 47 }, Case { 0, 128, 94 } })
    {
        Rig rig (48000.0, c.quality);
        const auto side = noise ((c.chunk - 1) * c.hop, 0.3);
        rig.run (scaled (side, 0.2f), &side, c.hop);
        const auto& ring = EngineProbe::ring (rig.engine);
        EXPECT_EQ (ring.rcount, 0);
        EXPECT_EQ (ring.cframes, c.chunk - 1);
        const auto more = noise (c.hop, 0.3, 9);
        rig.run (scaled (more, 0.2f), &more, c.hop);
        EXPECT_EQ (ring.rcount, 1) << c.quality;
        EXPECT_EQ (ring.cframes, 0);
    }
}

TEST (EnginePath, AdaptivePathStartsAt005AndFollowsTheReference)
{
    Rig rig;
    for (int b = 0; b < tarvelo::numBands; ++b)
        EXPECT_EQ (EngineProbe::adapt (rig.engine)[b], 0.05);

    // A quiet low tone as reference that never reaches the upper bands; the
    // channel hears it at half the amplitude (a quarter of the power).
    const auto side = sine (48 * 256, 100.0, 48000.0, 0.01);
    rig.run (scaled (side, 0.5f), &side, 256);
    ASSERT_EQ (EngineProbe::ring (rig.engine).rcount, 1);
    const double* adapt = EngineProbe::adapt (rig.engine);
    EXPECT_EQ (adapt[95], 0.0);
    EXPECT_EQ (adapt[80], 0.0);
    // Band 27 holds 100 Hz (20 x 1000^(27/95) = 102 Hz).
    EXPECT_NEAR (adapt[27], 0.25, 0.01);
}

namespace
{
/** Learns on side-chain noise heard in the channel at amplitude gain g
    (power ratio g^2) for the given seconds. */
void learn (Rig& rig, double seconds, float g, bool silentSide = false)
{
    rig.set ("learn", true);
    const int n = (int) (seconds * 48000.0);
    const auto side = silentSide ? silence (n) : noise (n, 0.3, 5);
    rig.run (scaled (side, silentSide ? 0.0f : g), &side);
    rig.set ("learn", false);
    const auto tail = silence (512);
    rig.run (tail, &tail);
}
}

TEST (EngineLearning, SuccessPostsStoresAndTakesOver)
{
    Rig rig;
    rig.params[setting::path] = 1.0f;     // Learned: adaptive until something is learned
    learn (rig, 2.0, 0.25f);

    EXPECT_TRUE (EngineProbe::hasProfile (rig.engine));
    EXPECT_TRUE (EngineProbe::useLearned (rig.engine));
    const double* profile = EngineProbe::profile (rig.engine);
    for (int b = 30; b < 90; ++b)
        EXPECT_NEAR (profile[b], 0.0625, 0.0625 * 0.01) << b;

    const auto report = rig.report();
    EXPECT_EQ ((int) report["learned"], 1);
    EXPECT_EQ ((int) report["usingLearned"], 1);
    const auto posts = postsOf (report);
    ASSERT_EQ (posts.size(), 1);
    EXPECT_EQ (posts[0]["type"].toString(), "profile");
    EXPECT_TRUE ((bool) posts[0]["ok"]);
    ASSERT_EQ (posts[0]["ratio"].size(), 96);
    EXPECT_NEAR ((double) posts[0]["ratio"][50], 0.0625, 0.001);
    EXPECT_TRUE (postsOf (rig.report()).isEmpty());     // posted once

    const auto saved = juce::StringArray::fromTokens (rig.engine.saveState(), " ", "");
    ASSERT_EQ (saved.size(), 97);
    EXPECT_EQ (saved[0], "qvbleed1");
    EXPECT_NEAR (saved[51].getDoubleValue(), 0.0625, 0.001);
}

TEST (EngineLearning, SilentSideChainFailsAndKeepsTheOldPath)
{
    Rig rig;
    rig.params[setting::path] = 1.0f;
    learn (rig, 1.0, 0.5f);
    rig.report();
    const std::vector<double> before (EngineProbe::profile (rig.engine), EngineProbe::profile (rig.engine) + 96);

    learn (rig, 1.0, 0.0f, true);
    const auto posts = postsOf (rig.report());
    ASSERT_EQ (posts.size(), 1);
    EXPECT_FALSE ((bool) posts[0]["ok"]);
    EXPECT_FALSE (posts[0].hasProperty ("ratio"));
    EXPECT_EQ (std::vector<double> (EngineProbe::profile (rig.engine), EngineProbe::profile (rig.engine) + 96), before);
    EXPECT_TRUE (EngineProbe::useLearned (rig.engine));
}

TEST (EngineLearning, APathSentAfterALearningResultWins)
{
    // The result is staged but not yet taken over when the page sends a path:
    // the saved path must be the one the audio side then uses.
    Rig rig;
    learn (rig, 1.0, 0.5f);
    rig.engine.receive (profileMessage (ratioOf (0.125)));
    rig.run (silence (256));
    EXPECT_EQ (EngineProbe::profile (rig.engine)[40], 0.125);
    EXPECT_TRUE (rig.engine.saveState().startsWith ("qvbleed1 0.125000"));

    // The same for a loaded state.
    const auto eighth = rig.engine.saveState();
    learn (rig, 1.0, 0.5f);
    rig.engine.loadState (eighth);
    rig.run (silence (256));
    EXPECT_TRUE (rig.engine.saveState().startsWith ("qvbleed1 0.125000"));
    EXPECT_EQ (EngineProbe::profile (rig.engine)[40], 0.125);
}

TEST (EngineLearning, TwentySecondsKeepTheLastSixteen)
{
    // 4 s at power ratio 0.01, 6 s at 0.04, 10 s at 0.09: over all 80 chunks
    // the median would be 0.04; over the last 64 it is 0.09.
    Rig rig;
    rig.set ("learn", true);
    for (auto [seconds, g] : { std::pair { 4.0, 0.1f }, std::pair { 6.0, 0.2f }, std::pair { 10.0, 0.3f } })
    {
        const auto side = noise ((int) (seconds * 48000.0), 0.3, 11);
        rig.run (scaled (side, g), &side);
    }
    EXPECT_NEAR (EngineProbe::learnSecs (rig.engine), 20.0, 0.01);
    rig.set ("learn", false);
    const auto tail = silence (512);
    rig.run (tail, &tail);
    EXPECT_EQ (EngineProbe::ring (rig.engine).rcount, 64);
    EXPECT_NEAR (EngineProbe::profile (rig.engine)[60], 0.09, 0.09 * 0.02);
}

TEST (EngineLearning, GateModeLearnsButDoesNotAdapt)
{
    Rig rig;
    rig.params[setting::mode] = 1.0f;
    const auto side = noise (2 * 48000, 0.3, 3);
    rig.run (scaled (side, 0.5f), &side);
    EXPECT_EQ (EngineProbe::ring (rig.engine).rcount, 0);      // not transformed, not measured
    EXPECT_EQ ((int) rig.report()["ref"], 1);                  // but present
    learn (rig, 1.0, 0.5f);
    EXPECT_TRUE (EngineProbe::hasProfile (rig.engine));
    EXPECT_EQ ((int) rig.report()["gate"], 1);
}

TEST (EngineLearning, ReferencePresenceHoldsForOneAndAHalfSeconds)
{
    Rig rig;
    const auto side = noise (4800, 0.3);
    rig.run (scaled (side, 0.1f), &side);
    EXPECT_EQ ((int) rig.report()["ref"], 1);
    const auto quiet = silence (48000 + 24000 - 2048);
    rig.run (quiet, &quiet);
    EXPECT_EQ ((int) rig.report()["ref"], 1);
    const auto more = silence (4096);
    rig.run (more, &more);
    EXPECT_EQ ((int) rig.report()["ref"], 0);
    rig.run (silence (512));
    EXPECT_EQ ((int) rig.report()["ref"], 0);
}
