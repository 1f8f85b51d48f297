// The engine's settings: the table, how a value is read (choices, the
// offset and tail clamped, the window length), and what each setting does to
// the sound, measured through the engine: one row per rule, each with a
// figure a listener would check (a cut in dB, a time constant, the number of
// chunks a path takes to follow). A misreading of a setting (a power read as
// an amplitude, milliseconds as seconds, the wrong quantile or cap, a hold
// that does nothing) moves the figure far out.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include "EngineRig.h"

using namespace enginetest;
namespace setting = tarvelo::setting;

namespace tarvelo
{
TEST (EngineSettings, TableOrderRangesAndDefaults)
{
    const auto s = engineSettings();
    ASSERT_EQ (s.size(), (size_t) setting::count);   // the base settings, then the recording settings
    EXPECT_EQ (defaultSettings().size(), s.size());

    // Each row's position is named after its id (the cap mode's id is short).
#define TARVELO_SETTING_NAME(name, spec) #name,
    const char* names[] { TARVELO_ENGINE_SETTINGS (TARVELO_SETTING_NAME) };
#undef TARVELO_SETTING_NAME
    juce::StringArray ids;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const auto& spec = s[i];
        EXPECT_EQ (spec.id, juce::String (names[i]) == "capMode" ? "cap" : names[i]);
        EXPECT_EQ (defaultSettings()[i], spec.def) << spec.id;
        EXPECT_LE (spec.min, spec.def) << spec.id;
        EXPECT_GE (spec.max, spec.def) << spec.id;
        EXPECT_EQ (spec.id, spec.id.toLowerCase());
        EXPECT_FALSE (ids.contains (spec.id)) << spec.id << " twice";
        ids.add (spec.id);
        if (spec.kind == qv::ParamSpec::choice)
        {
            EXPECT_EQ (spec.max, (float) spec.options.size() - 1.0f) << spec.id;
            EXPECT_LE (spec.formerOptions.size(), spec.options.size()) << spec.id;
        }
        else
        {
            EXPECT_TRUE (spec.options.isEmpty() && spec.formerOptions.isEmpty()) << spec.id;
        }
    }
    EXPECT_EQ (setting::strength, 0);
    EXPECT_EQ (setting::reduction, 1);
    EXPECT_EQ (setting::mix, 6);
    EXPECT_EQ (setting::out, 7);
    EXPECT_EQ (setting::quality, 13);
    EXPECT_EQ (setting::bypass, 14);
    EXPECT_EQ (setting::baseCount, 15);

    EXPECT_EQ (s[setting::mode].kind, qv::ParamSpec::choice);
    EXPECT_EQ (s[setting::mode].max, 1.0f);
    EXPECT_EQ (s[setting::path].options, juce::StringArray ({ "Adaptive", "Learned" }));
    EXPECT_EQ (s[setting::quality].max, 2.0f);
    EXPECT_EQ (s[setting::quality].options.size(), 3);
    EXPECT_EQ (s[setting::bypass].kind, qv::ParamSpec::toggle);
    EXPECT_EQ (s[setting::out].name, "OUTPUT");
    EXPECT_EQ (s[setting::out].min, -24.0f);
    EXPECT_EQ (s[setting::hold].taper, qv::ParamSpec::time);
    EXPECT_EQ (s[setting::low].taper, qv::ParamSpec::logarithmic);
    EXPECT_EQ (s[setting::reduction].unit, "dB");
    EXPECT_TRUE (s[setting::mode].unit.isEmpty());
}

TEST (EngineSettings, MiddleOfTheTravel)
{
    const auto s = engineSettings();
    struct Case { int position; double middle; double tolerance; };
    for (auto c : { Case { setting::attack, 10.0, 1e-4 }, Case { setting::release, 100.0, 1e-4 },
                    Case { setting::hold, 250.0, 1e-4 }, Case { setting::low, 632.456, 1e-3 },
                    Case { setting::high, 632.456, 1e-3 }, Case { setting::reduction, 30.0, 1e-6 },
                    Case { setting::out, 0.0, 1e-6 }, Case { setting::strength, 100.0, 1e-6 } })
        EXPECT_NEAR (qv::valueFromPosition (s[(size_t) c.position], 0.5), c.middle, c.tolerance) << s[(size_t) c.position].id;
}

TEST (EngineSettings, ChoicesRoundHalvesToEven)
{
    struct Case { float value; int quality; };
    for (auto c : { Case { 1.5f, 2 }, Case { 0.5f, 0 }, Case { 2.5f, 2 }, Case { -3.0f, 0 }, Case { 7.0f, 2 },
                    Case { 1.4f, 1 }, Case { std::nanf (""), 0 } })
        EXPECT_EQ (readQuality (c.value), c.quality) << c.value;

    EXPECT_NE (readChoice (2.0f), 1);     // mode 2 is Reference
    EXPECT_EQ (readChoice (0.6f), 1);     // Gate
    EXPECT_EQ (readChoice (0.5f), 0);
    EXPECT_NE (readChoice (std::nanf ("")), 1);
    EXPECT_NE (readChoice (1e30f), 1);
}

TEST (EngineSettings, WindowLengthDoublesStrictlyAbove60kHz)
{
    EXPECT_EQ (windowLengthFor (0, 48000.0), 512);
    EXPECT_EQ (windowLengthFor (1, 60000.0), 1024);
    EXPECT_EQ (windowLengthFor (1, 60001.0), 2048);
    EXPECT_EQ (windowLengthFor (2, 96000.0), 4096);
}

TEST (EngineSettings, RecordingSettingsReadSafely)
{
    const auto s = tarvelo::engineSettings();
    ASSERT_EQ ((int) s.size(), tarvelo::setting::count);
    EXPECT_EQ (s[tarvelo::setting::offset].id, "offset");
    EXPECT_EQ (s[tarvelo::setting::capMode].options, juce::StringArray ({ "Unity", "Relative" }));
    EXPECT_EQ (qv::optionIndex (s[tarvelo::setting::capMode], "seed"), 0);     // its earlier name still reads
    EXPECT_EQ (s[tarvelo::setting::tail].id, "tail");
    for (int i = tarvelo::setting::offset; i < tarvelo::setting::count; ++i)
        EXPECT_EQ (s[(size_t) i].def, i == tarvelo::setting::offset ? 0.0f : s[(size_t) i].min) << s[(size_t) i].id;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float v; double offset, tail, diffuse; };
    for (auto c : { Case { 0.0f, 0.0, 0.0, 1.0 }, Case { 12.5f, 12.5, 12.5, 1.0 }, Case { -7.0f, -7.0, 0.0, 1.0 },
                    Case { 80.0f, 50.0, 80.0, 1.0 }, Case { 400.0f, 50.0, 400.0, 4.0 }, Case { -1e30f, -50.0, 0.0, 1.0 },
                    Case { 1e30f, 50.0, 1000.0, 8.0 }, Case { nan, 0.0, 0.0, 1.0 } })
    {
        EXPECT_EQ (tarvelo::readOffsetMs (c.v), c.offset) << c.v;
        EXPECT_EQ (tarvelo::readTailMs (c.v), c.tail) << c.v;
        EXPECT_EQ (tarvelo::readDiffuse (c.v), c.diffuse) << c.v;
    }
    // The tail's strength at its default is exactly 1: the tail's term unchanged.
    EXPECT_EQ (tarvelo::readDiffuse (s[tarvelo::setting::diffuse].def), 1.0);
}
} // namespace tarvelo

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 1024;     // Normal quality at 48 kHz

/** Output over input power in dB for the input samples from .. to (seconds),
    the output read one latency later. */
double gainDb (const std::vector<float>& in, const std::vector<float>& out, double from, double to)
{
    double pi = 0.0, po = 0.0;
    for (int i = (int) (from * rate); i < (int) (to * rate); ++i)
    {
        pi += (double) in[(size_t) i] * in[(size_t) i];
        po += (double) out[(size_t) i + latency] * out[(size_t) i + latency];
    }
    return 10.0 * std::log10 (po / pi);
}

/** The same with the output measured against a steady reference level. */
double amplitude (const std::vector<float>& out, double from, double to, double level)
{
    double po = 0.0;
    const int a = (int) (from * rate), b = (int) (to * rate);
    for (int i = a; i < b; ++i)
        po += (double) out[(size_t) i + latency] * out[(size_t) i + latency];
    return std::sqrt (po / (b - a) * 2.0) / level;     // a sine's peak from its RMS
}

/** A 1 kHz tone whose amplitude follows the given steps (seconds, amplitude),
    with one latency of silence after it so every input sample comes out. */
std::vector<float> toneSteps (std::initializer_list<std::pair<double, double>> steps)
{
    std::vector<float> v;
    for (auto [seconds, amp] : steps)
    {
        const int n = (int) (seconds * rate), at = (int) v.size();
        for (int i = 0; i < n; ++i)
            v.push_back ((float) (amp * std::sin (2.0 * pi * 1000.0 * (at + i) / rate)));
    }
    v.resize (v.size() + latency, 0.0f);
    return v;
}

/** The channel through Gate mode with no smoothing across frequency and a
    60 dB floor, so the cut is the expander's own. */
std::vector<float> throughGate (const std::vector<float>& in, float holdMs, float attackMs, float releaseMs)
{
    Rig rig;
    rig.params[setting::mode] = 1.0f;
    rig.params[setting::smoothing] = 0.0f;
    rig.params[setting::reduction] = 60.0f;
    rig.params[setting::hold] = holdMs;
    rig.params[setting::attack] = attackMs;
    rig.params[setting::release] = releaseMs;
    return rig.run (in);
}

/** Bleed only: the channel is the reference at amplitude g, in both channels. */
double bleedOnlyCut (float reductionDb)
{
    Rig rig;
    rig.params[setting::reduction] = reductionDb;
    const auto side = noise ((int) (2.0 * rate), 0.3, 21);
    const auto in = scaled (side, 0.5f);
    const auto out = rig.run (in, &side);
    return gainDb (in, out, 0.75, 1.9);
}

/** Chunks of the new ratio the adaptive path needs to reach it, after 16 s
    (a full ring) at power ratio g1^2 and a step to g2^2 in the middle of a
    chunk. Read from the report's path in band 50. */
double chunksToFollow (float g1, float g2)
{
    Rig rig;
    const int chunk = 47 * 256;     // one chunk of measured windows
    unsigned seed = 100;
    auto runChunk = [&] (float gFirst, float gSecond)
    {
        const auto side = noise (chunk, 0.3, ++seed);
        auto in = side;
        for (int i = 0; i < chunk; ++i)
            in[(size_t) i] *= i < chunk / 2 ? gFirst : gSecond;
        rig.run (in, &side, 256);
    };
    // Reports taken as an open editor takes them, so the display is watched.
    for (int c = 0; c < 64; ++c)
    {
        runChunk (g1, g1);
        rig.report();
    }
    runChunk (g1, g2);     // the chunk with the step: a ratio in between
    rig.report();
    const double target = 20.0 * std::log10 ((double) g2);
    for (int k = 1; k <= 64; ++k)
    {
        runChunk (g2, g2);
        if (std::abs ((double) rig.report()["pathDb"][50] - target) < 0.05)
            return k;
    }
    return -1;
}

struct Row
{
    const char* what;
    const char* guards;     // the misreading that moves this figure
    double expected, tolerance;
    std::function<double()> measure;
};
}

TEST (EngineSettingsTable, EachSettingDoesWhatItSays)
{
    const Row rows[] {
        // On bleed only the mask sits at its floor: the cut is the reduction.
        { "bleed-only cut at reduction 6 dB", "reduction read as a power", -6.0, 0.25, [] { return bleedOnlyCut (6.0f); } },
        { "bleed-only cut at reduction 18 dB", "reduction read as a power", -18.0, 0.25, [] { return bleedOnlyCut (18.0f); } },
        { "bleed-only cut at reduction 40 dB", "reduction read as a power", -40.0, 0.25, [] { return bleedOnlyCut (40.0f); } },

        // Gate, threshold -18 dB: a residue 24 dB under the tone is 6 dB under
        // the threshold less the remembered level's fall of 1 dB per second,
        // and is cut twice that: at 0.15 .. 0.25 s, 2 x (6 - 0.2) dB.
        { "gate cut 0.2 s after the tone drops 24 dB", "threshold read as an amplitude", -11.6, 0.4, []
          {
              const auto in = toneSteps ({ { 1.0, 0.5 }, { 1.0, 0.5 / 15.8489 } });
              return gainDb (in, throughGate (in, 0.0f, 2.0f, 5.0f), 1.15, 1.25);
          } },

        // Hold 250 ms: the same residue passes untouched until the hold runs out.
        { "gate cut within a 250 ms hold", "hold ignored", 0.0, 0.3, []
          {
              const auto in = toneSteps ({ { 1.0, 0.5 }, { 1.0, 0.5 / 15.8489 } });
              return gainDb (in, throughGate (in, 250.0f, 2.0f, 5.0f), 1.06, 1.16);
          } },
        { "gate cut after a 250 ms hold", "hold ignored", -2.0 * (6.0 - 0.4), 0.4, []
          {
              const auto in = toneSteps ({ { 1.0, 0.5 }, { 1.0, 0.5 / 15.8489 } });
              return gainDb (in, throughGate (in, 250.0f, 2.0f, 5.0f), 1.35, 1.45);
          } },

        // Time constants from the closing (release) and the opening (attack)
        // of the gate: tau = dt / ln of the ratio of what is left to go, so
        // the moment the movement began does not matter. A residue 40 dB down
        // closes towards a gain of about 0.006.
        { "release 400 ms: time constant of the closing gate (ms)", "release read in another unit", 400.0, 40.0, []
          {
              const double low = 0.5 / 100.0;
              const auto in = toneSteps ({ { 1.0, 0.5 }, { 2.0, low } });
              const auto out = throughGate (in, 0.0f, 2.0f, 400.0f);
              const double a1 = amplitude (out, 1.125, 1.175, low), a2 = amplitude (out, 1.525, 1.575, low);
              return 400.0 / std::log (a1 / a2);
          } },
        { "attack 100 ms: time constant of the opening gate (ms)", "attack read in another unit", 100.0, 10.0, []
          {
              const auto in = toneSteps ({ { 1.0, 0.5 }, { 1.0, 0.005 }, { 1.0, 0.5 } });
              const auto out = throughGate (in, 0.0f, 100.0f, 5.0f);
              const double a1 = amplitude (out, 2.04, 2.06, 0.5), a2 = amplitude (out, 2.14, 2.16, 0.5);
              return 100.0 / std::log ((1.0 - a1) / (1.0 - a2));
          } },

        // The adaptive path is at most 1 (0 dB): a channel twice as loud as the
        // reference is still bleed of path 1, never more.
        { "adaptive path of a channel twice the reference (dB)", "adaptive cap of 4", 0.0, 0.01, []
          {
              Rig rig;
              const auto side = noise ((int) rate, 0.2, 22);
              rig.run (scaled (side, 2.0f), &side);
              return (double) rig.report()["pathDb"][50];
          } },

        // The adaptive path is the low quarter of the last 64 chunks
        // (index 15 of 64 sorted): a fall of the true path shows after 16
        // chunks, a rise only after 49 (the median would take 32 and 33).
        { "chunks until a fall of the path shows", "median instead of the low quarter", 16.0, 0.0, [] { return chunksToFollow (0.5f, 0.25f); } },
        { "chunks until a rise of the path shows", "median instead of the low quarter", 49.0, 0.0, [] { return chunksToFollow (0.25f, 0.5f); } },
    };

    for (const auto& row : rows)
    {
        const double figure = row.measure();
        EXPECT_NEAR (figure, row.expected, row.tolerance) << row.what << " (guards against: " << row.guards << ")";
        std::printf ("[ figure   ] %-56s %9.3f (expected %g)\n", row.what, figure, row.expected);
    }
}
