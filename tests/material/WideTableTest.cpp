// tarvelo-render --auto over the wider material (bleed that steps or moves,
// sox's reverb, rooms, stereo, fractional delays, crosstalk, a reference's
// noise over a silent channel, five kits), each against the ideal ratio mask
// from the stems at the same 18 dB floor, over the whole file. Prints one
// row per case; each row holds the targets (removal within 2 dB of the
// mask's, rooms and reverberators within 1.5 dB, snare loss at most 1 dB,
// 85 % of its SDR gain).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <juce_core/juce_core.h>
#include "AutoRender.h"
#include "DrumMaterial.h"

namespace
{
struct Bound
{
    double removalTarget = 2.0;      // dB within the mask's removal the target asks (rooms: 1.5)
    double removedBelowMask = 2.0;   // dB the removal may fall short of the mask's
    double snareLoss = 1.0;          // dB
    double sdrShare = 0.85;          // of the mask's SDR gain
    double afterStepBelowMask = 2.0; // dB, in the second second after a step
    bool target() const
    {
        return removedBelowMask <= removalTarget && snareLoss <= 1.0 && sdrShare >= 0.85 && afterStepBelowMask <= 2.0;
    }
};

struct Case
{
    material::Situation situation;
    int kit;
    Bound bound {};
};

std::vector<Case> cases()
{
    using S = material::Situation;
    std::vector<Case> v;
    auto step = [] (const char* name, double db)
    {
        S s { name };
        s.bars = 8;
        s.stepDb = db;
        s.stepAtSeconds = 8.0;    // the start of a hat-only bar
        return s;
    };
    for (int kit : { 0, 1, 2 })
        v.push_back ({ step ("step +6 dB", 6.0), kit });
    v.push_back ({ step ("step +3 dB", 3.0), 3 });
    v.push_back ({ step ("step -6 dB", -6.0), 4 });
    for (int kit : { 0, 2 })
    {
        S s { "moving +-6 dB over 5 s" };
        s.bars = 8;
        s.moveDb = 6.0;
        v.push_back ({ s, kit });
    }
    {
        S s { "ref noise, silent start" };
        s.introSeconds = 1.0;
        s.referenceNoiseDb = -60.0;
        v.push_back ({ s, 1 });
    }
    // Rooms and reverberators come within 1.5 dB of the mask's removal.
    Bound room;
    room.removalTarget = room.removedBelowMask = 1.5;
    for (int kit : { 0, 3 })
    {
        S s { "sox reverb 60 %" };
        s.reverb = 60.0;
        v.push_back ({ s, kit, room });
    }
    {
        S s { "room 180 ms" };
        s.roomMs = 180.0;
        v.push_back ({ s, 3, room });
        S t { "room 400 ms" };
        t.roomMs = 400.0;
        v.push_back ({ t, 4, room });
        for (int kit : { 0, 1, 2, 3, 4 })
        {
            S u { "room 700 ms" };
            u.roomMs = 700.0;
            v.push_back ({ u, kit, room });
        }
    }
    for (int kit : { 3, 4 })
        v.push_back ({ S { "dry" }, kit });
    {
        S s { "stereo" };
        s.stereo = true;
        v.push_back ({ s, 1 });
    }
    {
        S s { "fraction 0.37 sample" };
        s.fractionSamples = 0.37;
        v.push_back ({ s, 2 });
        S t { "late 12 ms + 0.6 sample" };
        t.offsetMs = 12.0;
        t.fractionSamples = 0.6;
        v.push_back ({ t, 4 });
    }
    {
        S s { "crosstalk -12 dB" };
        s.crosstalk = 0.25;
        v.push_back ({ s, 0 });
    }
    return v;
}
}

TEST (WideMaterial, AutoAgainstTheIdealMaskOverTheWholeFile)
{
    const auto dir = juce::File::createTempFile ("wide");
    ASSERT_TRUE (dir.createDirectory());

    std::printf ("[ wide     ] %-12s %-24s | %-31s | %-22s | %-7s | after step: auto, mask | found\n", "kit", "case",
                 "auto: removed, snare, SDR+", "mask: removed, SDR+", "% SDR+");
    for (const auto& c : cases())
    {
        const auto& kit = material::moreKits()[(size_t) c.kit];
        SCOPED_TRACE (std::string (kit.name) + ", " + c.situation.name);
        const auto r = material::make (kit, c.situation);
        ASSERT_TRUE (r.ok) << r.error;

        const auto rendered = material::renderAuto (r, dir.getFullPathName().toStdString());
        ASSERT_TRUE (rendered.ok) << rendered.error;

        const auto fa = material::scoreWhole (r, c.situation, rendered.left, rendered.right, 0);
        std::vector<float> maskR;
        const auto maskL = material::idealMaskStereo (r, maskR);
        const auto fm = material::scoreWhole (r, c.situation, maskL, maskR, 0);
        const double share = fa.sdrGainDb / fm.sdrGainDb;

        const auto& found = rendered.found;
        const bool met = fa.removedDb >= fm.removedDb - c.bound.removalTarget && fa.snareChangeDb >= -1.0 && share >= 0.85
                      && (c.situation.stepDb == 0.0 || fa.afterStepDb >= fm.afterStepDb - 2.0);
        std::printf ("[ wide     ] %-12s %-24s | %5.1f dB %+5.2f dB %5.1f dB | %5.1f dB %5.1f dB | %5.0f %% | %5.1f %5.1f dB %s| %s\n",
                     kit.name, c.situation.name, fa.removedDb, fa.snareChangeDb, fa.sdrGainDb, fm.removedDb, fm.sdrGainDb,
                     100.0 * share, fa.afterStepDb, fm.afterStepDb, met ? "" : "SHORT ", found.c_str());

        EXPECT_GE (fa.removedDb, fm.removedDb - c.bound.removedBelowMask);
        EXPECT_GE (fa.snareChangeDb, -c.bound.snareLoss);
        EXPECT_GE (share, c.bound.sdrShare);
        // The first pass finds no room in dry material.
        const bool dry = c.situation.roomMs == 0.0 && c.situation.reverb == 0.0;
        if (dry)
        {
            EXPECT_NE (found.find ("no room tail"), std::string::npos) << found;
        }
        if (c.situation.stepDb != 0.0)
        {
            EXPECT_GE (fa.afterStepDb, fm.afterStepDb - c.bound.afterStepBelowMask);
        }
    }
    dir.deleteRecursively();
}
