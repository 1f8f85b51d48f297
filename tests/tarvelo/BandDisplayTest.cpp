// The engine's display data in its reports: bands and flags, resting while
// no report takes them, and snapshots nobody reads.
#include <gtest/gtest.h>
#include <cstring>

#include "EngineRig.h"

using namespace enginetest;

TEST (EngineDisplay, ReportCarriesBandsAndFlags)
{
    Rig rig;
    const auto side = noise (24000, 0.3);
    rig.run (scaled (side, 0.3f), &side);
    const auto r = rig.report();
    for (const char* key : { "inDb", "estDb", "outDb", "maskDb", "pathDb" })
        ASSERT_EQ (r[key].size(), 96) << key;
    EXPECT_TRUE (r.hasProperty ("reduction"));
    EXPECT_EQ ((int) r["ref"], 1);
    EXPECT_EQ ((int) r["learned"], 0);
    EXPECT_EQ ((double) r["learnSecs"], 0.0);
    EXPECT_NEAR ((double) r["pathDb"][40], 10.0 * std::log10 (0.09), 1e-3);   // adapted after one chunk
    EXPECT_GT ((double) r["inDb"][60], -40.0);
    // "meter" fields of the frame come first.
    EXPECT_EQ (r.getDynamicObject()->getProperties().getName (0).toString(), "type");

    // No window since the last report: no band data.
    const auto again = rig.report();
    EXPECT_FALSE (again.hasProperty ("inDb"));
    EXPECT_TRUE (again.hasProperty ("gate"));
}

TEST (EngineDisplay, RestsWhileNoReportIsTakenAndWakesAfresh)
{
    // Loud until well after the display goes quiet (three seconds of audio
    // without a report), then silent.
    Rig rig;
    rig.run (sine (48000 * 7 / 2, 1000.0, 48000.0));
    rig.run (silence (24000));
    const auto quiet = rig.report();
    EXPECT_FALSE (quiet.hasProperty ("inDb"));     // withdrawn, not an old one
    EXPECT_TRUE (quiet.hasProperty ("gate"));
    rig.run (silence (256), nullptr, 256);     // one window
    const auto woken = rig.report();
    ASSERT_TRUE (woken.hasProperty ("inDb"));
    EXPECT_EQ ((double) woken["inDb"][54], -120.0);    // nothing of the loud windows from before

    // Whether anyone watches never changes the sound, the learned and
    // adapted paths included.
    const auto side = noise (48000 * 5, 0.3, 9);
    auto in = scaled (side, 0.4f);
    for (int i = 0; i < (int) in.size(); ++i)
        in[(size_t) i] += 0.3f * (float) std::sin (0.02 * i);
    Rig watched, unwatched;
    std::vector<float> a, b;
    juce::var last;
    for (int o = 0; o < (int) in.size(); o += 1600)
    {
        const int m = std::min (1600, (int) in.size() - o);
        const std::vector<float> part (in.begin() + o, in.begin() + o + m), sidePart (side.begin() + o, side.begin() + o + m);
        const auto x = watched.run (part, &sidePart);
        last = watched.report();
        const auto y = unwatched.run (part, &sidePart);
        a.insert (a.end(), x.begin(), x.end());
        b.insert (b.end(), y.begin(), y.end());
    }
    ASSERT_EQ (a.size(), b.size());
    EXPECT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0);
    ASSERT_TRUE (last.hasProperty ("pathDb"));
    EXPECT_LT ((double) last["pathDb"][40], -3.0);     // the path did adapt
}

TEST (EngineDisplay, UnreadSnapshotsClearAfterNinePublications)
{
    // Each 256-sample block at Normal quality is exactly one window.
    auto loudAfter = [] (int silentWindows)
    {
        Rig rig;
        rig.run (silence (2048), nullptr, 256);
        rig.report();                                    // the snapshot is taken
        rig.run (silence (256), nullptr, 256);          // publication 1 clears at once
        rig.run (sine (256, 1000.0, 48000.0), nullptr, 256);
        rig.run (silence (256 * silentWindows), nullptr, 256);
        const auto r = rig.report();
        return (double) r["inDb"][54];    // the band of 1 kHz
    };
    // Publications 2 .. 10 accumulate; the tenth clears after storing. The
    // snapshot of publication 11 only covers silent windows.
    EXPECT_GT (loudAfter (8), -60.0);
    EXPECT_EQ (loudAfter (9), -120.0);
}
