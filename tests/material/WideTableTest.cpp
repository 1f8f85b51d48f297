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
#include <sndfile.h>
#include <sstream>
#include "DrumMaterial.h"
#include "RenderTool.h"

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

bool writeWav (const std::string& path, const std::vector<float>& left, const std::vector<float>& right, double rate)
{
    SF_INFO info {};
    info.samplerate = (int) rate;
    info.channels = right.empty() ? 1 : 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    std::vector<float> frames;
    for (size_t i = 0; i < left.size(); ++i)
    {
        frames.push_back (left[i]);
        if (! right.empty())
            frames.push_back (right[i]);
    }
    const bool ok = sf_writef_float (f, frames.data(), (sf_count_t) left.size()) == (sf_count_t) left.size();
    sf_close (f);
    return ok;
}

bool readWav (const std::string& path, std::vector<float>& left, std::vector<float>& right)
{
    SF_INFO info {};
    SNDFILE* f = sf_open (path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return false;
    std::vector<float> frames ((size_t) (info.frames * info.channels));
    sf_readf_float (f, frames.data(), info.frames);
    sf_close (f);
    left.assign ((size_t) info.frames, 0.0f);
    right.assign (info.channels > 1 ? (size_t) info.frames : 0, 0.0f);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = frames[i * (size_t) info.channels];
        if (info.channels > 1)
            right[i] = frames[i * (size_t) info.channels + 1];
    }
    return true;
}
}

TEST (WideMaterial, AutoAgainstTheIdealMaskOverTheWholeFile)
{
    const auto dir = juce::File::createTempFile ("wide");
    ASSERT_TRUE (dir.createDirectory());
    const auto at = [&] (const char* name) { return dir.getChildFile (name).getFullPathName().toStdString(); };

    std::printf ("[ wide     ] %-12s %-24s | %-31s | %-22s | %-7s | after step: auto, mask | found\n", "kit", "case",
                 "auto: removed, snare, SDR+", "mask: removed, SDR+", "% SDR+");
    for (const auto& c : cases())
    {
        const auto& kit = material::moreKits()[(size_t) c.kit];
        SCOPED_TRACE (std::string (kit.name) + ", " + c.situation.name);
        const auto r = material::make (kit, c.situation);
        ASSERT_TRUE (r.ok) << r.error;

        ASSERT_TRUE (writeWav (at ("channel.wav"), r.channel, r.channelR, r.rate));
        ASSERT_TRUE (writeWav (at ("hat.wav"), r.reference, r.referenceR, r.rate));
        std::ostringstream out, err;
        tarvelo::render::Console console { out, err, false };
        const int code = tarvelo::render::runRenderTool ({ at ("channel.wav"), "--reference", at ("hat.wav"), "--auto", "-o",
                                                           at ("cleaned.wav") },
                                                         tarvelo::render::makeTarveloKit(), console);
        ASSERT_EQ (code, 0) << err.str();
        std::vector<float> left, right;
        ASSERT_TRUE (readWav (at ("cleaned.wav"), left, right));
        ASSERT_EQ (left.size(), r.channel.size());

        const auto fa = material::scoreWhole (r, c.situation, left, right, 0);
        std::vector<float> maskR;
        const auto maskL = material::idealMaskStereo (r, maskR);
        const auto fm = material::scoreWhole (r, c.situation, maskL, maskR, 0);
        const double share = fa.sdrGainDb / fm.sdrGainDb;

        // What the first pass found: the line the renderer printed.
        auto found = out.str();
        if (const auto p = found.find ("--auto: "); p != std::string::npos)
            found = found.substr (p + 8, found.find ('\n', p) - p - 8);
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
