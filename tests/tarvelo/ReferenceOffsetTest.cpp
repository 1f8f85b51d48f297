// The reference offset: neutral recording settings leave the output as it was,
// bit for bit; an offset moves the reference or the channel by exactly its
// samples.
#include <gtest/gtest.h>

#include <cstdint>
#include "EngineRig.h"
#include "tarvelo/SnareDemo.h"
#include "tarvelo/engine/ReferenceOffset.h"

using namespace enginetest;

namespace
{
/** FNV-1a over the bytes of the interleaved output. */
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
}

TEST (ReferenceTiming, NeutralRecordingSettingsLeaveTheOutputBitForBit)
{
    // Hashes of the engine's output from before the recording settings existed.
    auto p = defaultSettings();
    EXPECT_EQ (fnv (demoRender (p)), 0xfd03ed38eaed08b5ull);
    p[tarvelo::setting::mode] = 1.0f;
    EXPECT_EQ (fnv (demoRender (p)), 0x36f794df329b20beull);
    p = defaultSettings();
    namespace setting = tarvelo::setting;
    struct Set { int position; float value; };
    for (auto s : { Set { setting::strength, 150 }, Set { setting::reduction, 30 }, Set { setting::smoothing, 80 },
                    Set { setting::low, 100 }, Set { setting::high, 12000 }, Set { setting::mix, 70 },
                    Set { setting::out, 3 }, Set { setting::attack, 5 }, Set { setting::release, 300 },
                    Set { setting::path, 1 }, Set { setting::quality, 0 } })
        p[(size_t) s.position] = s.value;
    EXPECT_EQ (fnv (demoRender (p, 10000, 300000)), 0x5d7947bd340f9424ull);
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
