// Reference timing, its estimate and the level cap: neutral settings leave
// the output as it was, bit for bit; an offset moves the reference or the
// channel by exactly its samples; the estimator answers "no offset" when it
// cannot know.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include "EngineRig.h"
#include "tarvelo/Plugin.h"
#include "tarvelo/SnareDemo.h"
#include "tarvelo/engine/LevelCap.h"
#include "tarvelo/engine/OffsetEstimator.h"
#include "tarvelo/engine/RecordingAnalysis.h"
#include "tarvelo/engine/ReferenceOffset.h"
#include "tarvelo/engine/RoomTail.h"

using namespace enginetest;

namespace
{
/** FNV-1a over the bytes of the interleaved output, as the seed's renders
    were hashed. */
std::uint64_t fnv (const std::vector<float>& v)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto* b = reinterpret_cast<const unsigned char*> (v.data());
    for (size_t i = 0; i < v.size() * sizeof (float); ++i)
    {
        h ^= b[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

/** Three loops of the snare demo (left the main signal, right 0.9 of it, the
    side-chain on both sides) in blocks of 128, the learn switch set at the
    given samples (a block cut there): interleaved output. */
std::vector<float> demoRender (std::vector<float> settings, long learnOn = -1, long learnOff = -1)
{
    const auto d = tarvelo::makeSnareDemo (48000.0);
    const long n = (long) d.main.size(), frames = 3 * n;
    tarvelo::Engine engine;
    engine.prepare (48000.0, 128, 2);
    engine.computeLatency (settings.data());
    juce::AudioBuffer<float> buffer (2, 128);
    std::vector<float> side (128), output ((size_t) frames * 2);
    qv::HostInfo host;
    auto setLearn = [&] (bool on)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("type", "set");
        o->setProperty ("k", "learn");
        o->setProperty ("v", on);
        engine.receive (juce::var (o));
    };
    for (long pos = 0; pos < frames;)
    {
        if (pos == learnOn)
            setLearn (true);
        if (pos == learnOff)
            setLearn (false);
        long end = std::min (frames, pos + 128);
        for (long t : { learnOn, learnOff })
            if (t > pos)
                end = std::min (end, t);
        const int m = (int) (end - pos);
        buffer.setSize (2, m, false, false, true);
        for (int i = 0; i < m; ++i)
        {
            const float x = d.main[(size_t) ((pos + i) % n)];
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, (float) ((double) x * 0.9));
            side[(size_t) i] = d.side[(size_t) ((pos + i) % n)];
        }
        engine.setSideChain (side.data(), side.data());
        engine.process (buffer, settings.data(), host);
        for (int i = 0; i < m; ++i)
        {
            output[(size_t) (pos + i) * 2] = buffer.getSample (0, i);
            output[(size_t) (pos + i) * 2 + 1] = buffer.getSample (1, i);
        }
        pos = end;
    }
    return output;
}

/** Clicks (a few samples of noise, randomly spaced) as a hat-like track. */
std::vector<float> clicks (int n, double rate, unsigned seed)
{
    std::vector<float> v ((size_t) n, 0.0f);
    unsigned x = seed;
    auto draw = [&x] { x = x * 1664525u + 1013904223u; return (double) (x >> 8) / 8388608.0 - 1.0; };
    for (double t = 0.05; t * rate < n - 2000; t += 0.12 + 0.1 * std::abs (draw()))
        for (int i = 0; i < 1500; ++i)
            v[(size_t) (t * rate) + (size_t) i] = (float) (0.5 * draw() * std::exp (-i / (0.004 * rate)));
    return v;
}

std::vector<float> delayed (const std::vector<float>& v, int d)
{
    std::vector<float> r (v.size(), 0.0f);
    for (size_t i = (size_t) d; i < v.size(); ++i)
        r[i] = v[i - (size_t) d];
    return r;
}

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

TEST (ReferenceTiming, NeutralNewSettingsLeaveTheOutputBitForBit)
{
    // Hashes of the engine's output before the settings after the fifteen existed.
    auto p = defaultSettings();
    EXPECT_EQ (fnv (demoRender (p)), 0xfd03ed38eaed08b5ull);
    p[tarvelo::setting::mode] = 1.0f;
    EXPECT_EQ (fnv (demoRender (p)), 0x36f794df329b20beull);
    p = defaultSettings();
    const float learned[] { 150, 30, -18, 80, 100, 12000, 70, 3, 5, 300, 60, 0, 1, 0, 0 };
    std::copy (std::begin (learned), std::end (learned), p.begin());
    EXPECT_EQ (fnv (demoRender (p, 10000, 300000)), 0x5d7947bd340f9424ull);
}

TEST (ReferenceTiming, SettingsReadSafely)
{
    const auto s = tarvelo::engineSettings();
    ASSERT_EQ ((int) s.size(), tarvelo::setting::count);
    EXPECT_EQ (s[tarvelo::setting::offset].id, "offset");
    EXPECT_EQ (s[tarvelo::setting::capMode].options, juce::StringArray ({ "Seed", "Relative" }));
    EXPECT_EQ (s[tarvelo::setting::tail].id, "tail");
    for (int i = tarvelo::setting::offset; i < tarvelo::setting::count; ++i)
        EXPECT_EQ (s[(size_t) i].def, i == tarvelo::setting::offset ? 0.0f : s[(size_t) i].min) << s[(size_t) i].id;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float v; double offset, tail; };
    for (auto c : { Case { 0.0f, 0.0, 0.0 }, Case { 12.5f, 12.5, 12.5 }, Case { -7.0f, -7.0, 0.0 },
                    Case { 80.0f, 50.0, 80.0 }, Case { -1e30f, -50.0, 0.0 }, Case { 1e30f, 50.0, 1000.0 },
                    Case { nan, 0.0, 0.0 } })
    {
        EXPECT_EQ (tarvelo::readOffsetMs (c.v), c.offset) << c.v;
        EXPECT_EQ (tarvelo::readTailMs (c.v), c.tail) << c.v;
    }
}

TEST (ReferenceTiming, LateReferenceDelaysTheChannelAndTheReportedLatency)
{
    // 10 ms at 48 kHz: 480 samples more delay; without a side-chain the
    // engine passes the channel, so the output is the input exactly that late.
    for (float ms : { 10.0f, -10.0f })
    {
        Rig rig;
        rig.params[tarvelo::setting::offset] = ms;
        const int latency = rig.engine.computeLatency (rig.params.data());
        EXPECT_EQ (latency, 1024 + (ms > 0 ? 480 : 0)) << ms;
        const auto in = sine (24000, 1000.0, 48000.0, 0.5);
        const auto out = rig.run (in);
        double worst = 0.0;
        for (size_t i = (size_t) latency; i < in.size(); ++i)
            worst = std::max (worst, (double) std::abs (out[i] - in[i - (size_t) latency]));
        EXPECT_LT (worst, 1e-5) << ms;
    }

    // Changed under audio: the frame fades to the new delay.
    Rig rig;
    rig.run (noise (4800, 0.1));
    rig.params[tarvelo::setting::offset] = 20.0f;
    rig.run (noise (9600, 0.1));
    EXPECT_EQ (rig.engine.latency(), 1024 + 960);
}

TEST (ReferenceTiming, EarlyReferenceIsDelayedByItsSamples)
{
    tarvelo::ReferenceOffset shift;
    shift.prepare (48000.0);
    EXPECT_EQ (tarvelo::ReferenceOffset::samplesFor (-10.0, 48000.0), -480);
    EXPECT_EQ (tarvelo::ReferenceOffset::channelDelayFor (-10.0, 48000.0), 0);
    std::vector<double> got;
    for (int block = 0; block < 10; ++block)
    {
        double l[100], r[100];
        for (int i = 0; i < 100; ++i)
            l[i] = r[i] = block * 100 + i + 1;
        shift.delayReference (l, r, 100, 480);
        got.insert (got.end(), l, l + 100);
    }
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ (got[(size_t) i], i < 480 ? 0.0 : i - 480 + 1) << i;
}

TEST (OffsetEstimate, FindsTheOffsetOfClicksAndNothingWhereThereIsNone)
{
    const double rate = 48000.0;
    const auto hat = clicks (5 * 48000, rate, 3);
    const auto other = clicks (5 * 48000, rate, 99);
    const auto channel = scaled (delayed (hat, 600), 0.2f);     // the bleed 12.5 ms after the reference
    auto e = estimate (channel, &hat, rate);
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
    EXPECT_EQ ((double) unread.report()["offsetConf"], 0.0);
}

TEST (LevelCap, SeedCapsAtOneAndRelativeFollowsTheBroadbandRelation)
{
    tarvelo::LevelCap cap;
    EXPECT_EQ (cap.capFor (1), 1.0);      // nothing measured
    // Eight chunks: bleed 4x the reference (6 dB louder), two with the snare on top.
    for (int c = 0; c < 8; ++c)
    {
        cap.add (c < 2 ? 40.0 : 4.0, 1.0);
        cap.add (c < 2 ? 40.0 : 4.0, 1.0);
        cap.push();
    }
    EXPECT_DOUBLE_EQ (cap.relation(), 4.0);
    EXPECT_EQ (cap.capFor (0), 1.0);
    EXPECT_DOUBLE_EQ (cap.capFor (1), 16.0);
    // A quiet chunk (reference under 5 % of the loudest) does not count.
    cap.add (0.0, 0.01);
    cap.push();
    EXPECT_DOUBLE_EQ (cap.relation(), 4.0);
    // A hot reference: the cap stays 1.
    cap.clear();
    for (int c = 0; c < 8; ++c)
    {
        cap.add (0.05, 1.0);
        cap.push();
    }
    EXPECT_EQ (cap.capFor (1), 1.0);
}

TEST (OffsetEstimate, TheLiteKeepsTheNewSettingsNeutralAndStillReportsTheEstimate)
{
    const auto map = qv::makeLiteParamMap();
    ASSERT_EQ ((int) map.base.size(), tarvelo::setting::count);
    for (int i : { (int) tarvelo::setting::offset, (int) tarvelo::setting::capMode, (int) tarvelo::setting::tail })
        EXPECT_EQ (map.base[(size_t) i], 0.0f) << i;

    auto lite = tarvelo::makeLiteEngine();
    lite->prepare (48000.0, 480, 2);
    const float params[3] { 120.0f, 18.0f, 0.0f };
    EXPECT_EQ (lite->computeLatency (params), 1024);
    const auto hat = clicks (5 * 48000, 48000.0, 4);
    auto channel = scaled (hat, 0.3f);
    const auto reference = delayed (hat, 1008);     // 21 ms late
    qv::HostInfo host;
    for (size_t o = 0; o + 480 <= channel.size(); o += 480)
    {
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
    EXPECT_EQ (lite->latency(), 1024);      // the sound is the seed's: no delay added
}

TEST (RoomTail, FitFindsTheDecayOfATailAndNoneWithoutOne)
{
    // Block energies of 10 ms: hits every 250 ms decaying with 30 ms, the
    // channel their direct bleed plus, in some cases, a room of T60 300 ms.
    const int n = 800;
    std::vector<double> er ((size_t) n), q ((size_t) n, 0.0);
    for (int j = 0; j < n; ++j)
        er[(size_t) j] = (j % 25 == 0 ? 1.0 : 0.0) + std::exp (-(j % 25) * 0.010 / 0.030);
    const double a = std::exp (-0.010 * 13.815510557964274 / 0.3);
    for (int j = 1; j < n; ++j)
        q[(size_t) j] = a * q[(size_t) (j - 1)] + (1.0 - a) * er[(size_t) j];
    struct Case { double room; double lo, hi; };
    for (auto c : { Case { 0.0, 0.0, 0.0 }, Case { 0.3, 250.0, 400.0 }, Case { 0.1, 250.0, 400.0 } })
    {
        std::vector<double> ec ((size_t) n);
        for (int j = 0; j < n; ++j)
            ec[(size_t) j] = 0.04 * er[(size_t) j] + c.room * q[(size_t) j] + (j % 200 == 7 ? 5.0 : 0.0);  // now and then a snare
        const double ms = tarvelo::fitRoomTail (ec, er, 0.010);
        EXPECT_GE (ms, c.lo) << c.room;
        EXPECT_LE (ms, c.hi) << c.room;
    }
    EXPECT_EQ (tarvelo::fitRoomTail ({}, {}, 0.010), 0.0);
}

TEST (RecordingAnalysis, WithoutASoundingReferenceNothingIsFoundOrChanged)
{
    const auto channel = noise (48000, 0.3);
    const auto silent = silence (48000);
    for (const std::vector<float>* ref : { (const std::vector<float>*) nullptr, &silent })
    {
        const auto a = tarvelo::analyseRecording (channel.data(), channel.data(), ref != nullptr ? ref->data() : nullptr,
                                                  nullptr, 48000, 48000.0);
        EXPECT_FALSE (a.hasReference);
        EXPECT_EQ (a.offset.confidence, 0.0);
        auto p = defaultSettings();
        const auto before = p;
        tarvelo::applyAnalysis (a, p.data());
        EXPECT_EQ (p, before);
    }
}
