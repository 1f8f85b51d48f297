// The engine's audio side allocates nothing and takes no blocking lock, also
// while paths are handed in, learning ends and snapshots are published; and
// it stays consistent while the message side works at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include "EngineRig.h"
#include "tests/support/RealtimeGuard.h"

using namespace enginetest;

TEST (EngineRealtime, ProcessAllocatesNothingAndTakesNoLock)
{
    for (int quality : { 0, 1, 2 })
    {
        Rig rig (48000.0, quality);
        const int block = 480;
        const auto side = noise (block, 0.3);
        auto left = scaled (side, 0.2f), right = left;
        float* chans[2] { left.data(), right.data() };
        juce::AudioBuffer<float> buffer (chans, 2, block);
        qv::HostInfo host;
        auto processBlocks = [&] (int count)
        {
            for (int b = 0; b < count; ++b)
            {
                rig.engine.setSideChain (side.data(), nullptr);
                rig.engine.process (buffer, rig.params.data(), host);
            }
        };
        processBlocks (4);

        // Everything the audio side can be asked to do, waiting for it.
        rig.set ("learn", true);
        rig.set ("listen", true);
        rig.engine.receive (profileMessage (ratioOf (0.5)));
        rig.params[tarvelo::setting::path] = 1.0f;
        rig.params[tarvelo::setting::smoothing] = 80.0f;

        qv::test::RealtimeGuard guard;
        processBlocks (150);                            // 1.5 s: several chunks while learning
        guard.disarm();
        rig.set ("learn", false);
        rig.params[tarvelo::setting::mode] = 1.0f;
        qv::test::RealtimeGuard second;
        processBlocks (20);                             // learning ends; gate mode
        second.disarm();

        if (qv::test::RealtimeGuard::countsAllocations())
        {
            EXPECT_EQ (guard.allocations() + second.allocations(), 0) << quality;
        }
        if (qv::test::RealtimeGuard::countsLocks())
        {
            EXPECT_EQ (guard.locks() + second.locks(), 0) << quality;
        }
        // It did the work it was asked for.
        EXPECT_TRUE (tarvelo::EngineProbe::hasProfile (rig.engine));
        EXPECT_TRUE ((bool) rig.report()["post"][0]["ok"]);
    }
}

TEST (EngineRealtime, MessageSideRacesTheAudioSide)
{
    Rig rig;
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, finiteFailures { 0 };

    std::thread audio ([&]
    {
        const int block = 256;
        const auto side = noise (48000, 0.3, 21);
        std::vector<float> left ((size_t) block), right ((size_t) block);
        qv::HostInfo host;
        for (int o = 0; ! stop; o = (o + block) % ((int) side.size() - block))
        {
            for (int i = 0; i < block; ++i)
                left[(size_t) i] = right[(size_t) i] = 0.25f * side[(size_t) (o + i)];
            float* chans[2] { left.data(), right.data() };
            juce::AudioBuffer<float> buffer (chans, 2, block);
            rig.engine.setSideChain (side.data() + o, nullptr);
            rig.engine.process (buffer, rig.params.data(), host);
            if (! allFinite (left) || ! allFinite (right))
                ++finiteFailures;
            ++blocks;
        }
    });

    auto* want = new juce::DynamicObject();
    want->setProperty ("type", "wantProfile");
    const juce::var wantMsg (want);
    auto* clear = new juce::DynamicObject();
    clear->setProperty ("type", "profile");
    clear->setProperty ("clear", true);
    const juce::var clearMsg (clear);

    // Until both sides have done plenty: 3 s of audio (learning on and off,
    // several chunks) and 200 rounds of everything the message side does.
    long rounds = 0, posts = 0;
    while (rounds < 200 || blocks < 3 * 48000 / 256)
    {
        ++rounds;
        rig.set ("learn", rounds % 40 < 20);
        rig.set ("listen", rounds % 7 == 0);
        rig.engine.receive (rounds % 3 == 0 ? clearMsg : profileMessage (ratioOf (0.01 * (double) (rounds % 50))));
        rig.engine.receive (wantMsg);
        const auto r = rig.report();
        posts += r["post"].size();
        rig.engine.idle (rig.params.data());
        const auto text = rig.engine.saveState();
        rig.engine.loadState (text);
        rig.engine.loadState ("qvbleed1 garbage");
        std::this_thread::yield();
    }
    stop = true;
    audio.join();

    EXPECT_EQ (finiteFailures.load(), 0);
    EXPECT_GT (posts, 0);
    // Afterwards the two sides agree again: a stored path reaches the audio side.
    rig.set ("learn", false);
    rig.run (silence (512));
    rig.engine.receive (profileMessage (ratioOf (0.5)));
    rig.run (silence (512));
    EXPECT_EQ (tarvelo::EngineProbe::profile (rig.engine)[3], 0.5);
    EXPECT_TRUE (rig.engine.saveState().startsWith ("qvbleed1 0.500000"));
}
