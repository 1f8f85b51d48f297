// The engine on recorded kits: the offset estimator, and the bleed removed
// with the settings a first pass finds, against an ideal ratio mask from
// the stems. Prints the table of figures beside the plug-in's defaults, each
// case also over the whole file as the wide table scores it (bar 3's removal
// and bar 4's SDR are the checked figures here).
#include <gtest/gtest.h>

#include <cstdio>
#include "AutoRender.h"
#include "DrumMaterial.h"
#include "tarvelo/engine/Engine.h"
#include "tarvelo/engine/EngineSettings.h"
#include "tarvelo/engine/RecordingAnalysis.h"
#include "tests/tarvelo/EngineRig.h"

namespace
{
using enginetest::defaultSettings;

// out is as long as the part played and lags the input by latency samples; score() needs that
// number to line it up with the stems.
struct Played
{
    std::vector<float> out;
    int latency = 0;
    juce::var report;
};

/** The recording through the engine (both channels alike), 480-sample blocks,
    idle and a report every 50 ms as the shell's and the editor's timers call
    them; the report at the end. */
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
            juce::DynamicObject::Ptr shown (new juce::DynamicObject());
            engine.report (*shown);     // as the open editor does: the estimate is wanted
            sinceIdle = 0;
        }
    }
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    engine.report (*o);
    p.report = juce::var (o.get());
    return p;
}
}

// Five seconds take in bar 1, bar 2 and half of bar 3, so the estimate has to hold up with the
// snare playing as well.
TEST (RecordedKits, OffsetEstimatorFindsEachCaseWithinAMillisecondInFiveSeconds)
{
    for (const auto& kit : material::kits())
        for (const auto& s : material::situations())
        {
            const auto r = material::make (kit, s);
            ASSERT_TRUE (r.ok) << r.error;
            const auto p = play (r, defaultSettings(), 5.0);
            // A property the report lacks reads as 0, so a missing confidence fails the 0.5 limit
            // below.
            const double ms = p.report["offsetMs"], conf = p.report["offsetConf"];
            std::printf ("[ offset   ] %-12s %-22s true %+7.2f ms  found %+7.2f ms  confidence %.2f\n", kit.name, s.name,
                         r.offsetMs, ms, conf);
            EXPECT_NEAR (ms, r.offsetMs, 1.0) << kit.name << ", " << s.name;
            EXPECT_GT (conf, 0.5) << kit.name << ", " << s.name;
        }
}

TEST (RecordedKits, WithWhatTheFirstPassFindsTheEngineComesCloseToTheIdealMask)
{
    std::printf ("[ table    ] %-12s %-22s | %-27s | %-27s | %-20s | found\n", "kit", "case",
                 "defaults: removed, snare, SDR+", "auto: removed, snare, SDR+", "mask: removed, SDR+");
    std::printf ("[ whole    ] %-12s %-22s | %-35s | %-35s | %-17s\n", "kit", "case",
                 "the same, whole file: removed, snare, SDR+", "render --auto: removed, snare, SDR+", "mask: removed, SDR+");
    const auto dir = juce::File::createTempFile ("kits");
    ASSERT_TRUE (dir.createDirectory());
    for (const auto& kit : material::kits())
        for (const auto& s : material::situations())
        {
            SCOPED_TRACE (std::string (kit.name) + ", " + s.name);
            const auto r = material::make (kit, s);
            ASSERT_TRUE (r.ok) << r.error;

            const auto plain = play (r, defaultSettings());
            const auto fs = material::score (r, plain.out, plain.latency);

            const auto a = tarvelo::analyseRecording (r.channel.data(), r.channel.data(), r.reference.data(),
                                                      r.reference.data(), (long) r.channel.size(), r.rate);
            auto settings = defaultSettings();
            tarvelo::applyAnalysis (a, settings.data());
            const auto mine = play (r, settings);
            const auto fa = material::score (r, mine.out, mine.latency);

            const auto fm = material::score (r, material::idealMask (r), 0);
            std::printf ("[ table    ] %-12s %-22s | %5.1f dB %+5.2f dB %5.1f dB | %5.1f dB %+5.2f dB %5.1f dB | %5.1f dB %5.1f dB"
                         " | %+.2f ms (%.2f), level %+.1f dB, tail %.0f ms\n",
                         kit.name, s.name, fs.removedDb, fs.snareChangeDb, fs.sdrGainDb, fa.removedDb, fa.snareChangeDb,
                         fa.sdrGainDb, fm.removedDb, fm.sdrGainDb, a.offset.offsetMs, a.offset.confidence, a.levelDb,
                         a.tailMs);

            EXPECT_EQ (a.tailMs > 0.0, s.roomMs > 0.0) << "the first pass finds a room where there is one, and only there";
            EXPECT_GT (fa.removedDb, fm.removedDb - 2.0);
            EXPECT_GT (fa.snareChangeDb, -1.0);
            EXPECT_GE (fa.sdrGainDb, 0.8 * fm.sdrGainDb);

            // The same output, and tarvelo-render --auto's, over the whole file as the wide table scores them;
            // SHORT where --auto misses the targets there (rooms: within 1.5 dB of the mask's removal).
            std::vector<float> maskR;
            const auto maskL = material::idealMaskStereo (r, maskR);
            const auto wm = material::scoreWhole (r, s, maskL, maskR, 0);
            const auto wa = material::scoreWhole (r, s, mine.out, {}, mine.latency);
            const auto rendered = material::renderAuto (r, dir.getFullPathName().toStdString());
            ASSERT_TRUE (rendered.ok) << rendered.error;
            const auto wr = material::scoreWhole (r, s, rendered.left, rendered.right, 0);
            const double shareA = wa.sdrGainDb / wm.sdrGainDb, shareR = wr.sdrGainDb / wm.sdrGainDb;
            const bool met = wr.removedDb >= wm.removedDb - (s.roomMs > 0.0 ? 1.5 : 2.0) && wr.snareChangeDb >= -1.0
                          && shareR >= 0.85;
            std::printf ("[ whole    ] %-12s %-22s | %5.1f dB %+5.2f dB %5.1f dB %5.1f %% | %5.1f dB %+5.2f dB %5.1f dB %5.1f %%"
                         " | %5.1f dB %5.1f dB %s\n",
                         kit.name, s.name, wa.removedDb, wa.snareChangeDb, wa.sdrGainDb, 100.0 * shareA, wr.removedDb,
                         wr.snareChangeDb, wr.sdrGainDb, 100.0 * shareR, wm.removedDb, wm.sdrGainDb, met ? "" : "SHORT");
        }
    dir.deleteRecursively();
}

TEST (RecordedKits, LearningTakesTheRoomTailWithTheDirectPath)
{
    // Learn on the first bar (hat only), then go on with the learned path.
    const auto& kit = material::kits()[1];
    material::Situation room { "room tail 250 ms" };
    room.roomMs = 250.0;
    const auto r = material::make (kit, room);
    ASSERT_TRUE (r.ok) << r.error;
    const long bar = (long) (r.barSeconds * r.rate);
    // The cut falls on the bar line, so learning hears the hat without the snare, which first
    // comes in with bar 2 in rest.
    const std::vector<float> first (r.channel.begin(), r.channel.begin() + bar), firstRef (r.reference.begin(), r.reference.begin() + bar);
    const std::vector<float> rest (r.channel.begin() + bar, r.channel.end()), restRef (r.reference.begin() + bar, r.reference.end());
    const auto ideal = material::score (r, material::idealMask (r), 0);

    double removed[2] {};
    for (float tailMs : { 0.0f, 250.0f })
    {
        enginetest::Rig rig (r.rate);
        rig.params[tarvelo::setting::tail] = tailMs;
        rig.params[tarvelo::setting::smoothing] = 10.0f;
        rig.params[tarvelo::setting::path] = 1.0f;
        rig.set ("learn", true);
        auto out = rig.run (first, &firstRef);
        rig.set ("learn", false);
        const auto later = rig.run (rest, &restRef);
        // score() finds bars 3 and 4 by their position, so the learning bar has to stay in front
        // although it isn't scored.
        out.insert (out.end(), later.begin(), later.end());
        ASSERT_TRUE (tarvelo::EngineProbe::useLearned (rig.engine));
        // A reference into the rig's engine, so the check after receive sees the new state.
        const auto& tail = tarvelo::EngineProbe::roomTail (rig.engine);
        EXPECT_EQ (tail.hasLearned(), tailMs > 0.0f);
        removed[tailMs > 0.0f ? 1 : 0] = material::score (r, out, rig.latency).removedDb;

        // A path handed in from outside has no tail: the learned one is forgotten.
        rig.engine.receive (enginetest::profileMessage (enginetest::ratioOf (0.1)));
        rig.run (enginetest::silence (480));
        // Without a tail this holds already; the 250 ms pass is the one that shows the learned
        // tail being dropped.
        EXPECT_FALSE (tail.hasLearned());
    }
    std::printf ("[ learned  ] room tail 250 ms, hat only removed: %.1f dB without the tail term, %.1f dB with it, mask %.1f dB\n",
                 removed[0], removed[1], ideal.removedDb);
    EXPECT_GT (removed[1], removed[0] + 1.0);
    EXPECT_GT (removed[1], ideal.removedDb - 2.0);
}
