// Learning at its edges: what the rings still hold at the press, and a
// learned path across a new prepare.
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
