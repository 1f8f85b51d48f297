// Reference offset, room tail, relative cap and following rises on, changing
// under audio: the audio side still allocates nothing and takes no lock,
// while the message side estimates the offset and learning takes the tail.
#include <gtest/gtest.h>

#include "EngineRig.h"
#include "tests/support/RealtimeGuard.h"

using namespace enginetest;

TEST (ReferenceRealtime, RecordingSettingsChangingUnderAudioAllocateNothingAndTakeNoLock)
{
    Rig rig;
    const int block = 480;
    const auto side = noise (block, 0.3);
    auto left = scaled (side, 0.2f), right = left;
    float* chans[2] { left.data(), right.data() };
    juce::AudioBuffer<float> buffer (chans, 2, block);
    qv::HostInfo host;
    rig.params[tarvelo::setting::offset] = 10.0f;
    rig.params[tarvelo::setting::tail] = 300.0f;
    rig.params[tarvelo::setting::capMode] = 1.0f;
    rig.engine.computeLatency (rig.params.data());
    for (int b = 0; b < 4; ++b)
    {
        rig.engine.setSideChain (side.data(), nullptr);
        rig.engine.process (buffer, rig.params.data(), host);
    }

    long allocations = 0, locks = 0;
    const float offsets[] { 10.0f, -20.0f, 35.0f, -5.0f, 0.0f };
    const float tails[] { 300.0f, 0.0f, 800.0f, 120.0f, 40.0f };
    for (int step = 0; step < 5; ++step)
    {
        rig.params[tarvelo::setting::offset] = offsets[step];
        rig.params[tarvelo::setting::tail] = tails[step];
        rig.params[tarvelo::setting::capMode] = (float) (step % 2);
        rig.params[tarvelo::setting::follow] = (float) (step != 3);
        rig.params[tarvelo::setting::diffuse] = 100.0f + 150.0f * (float) step;
        rig.set ("learn", step == 1 || step == 2);     // learning takes the tail too, and ends
        rig.report();                                  // the estimate is wanted: its audio side works
        qv::test::RealtimeGuard guard;
        for (int b = 0; b < 60; ++b)     // 0.6 s: the latency fade, chunks, tail pushes
        {
            rig.engine.setSideChain (side.data(), nullptr);
            rig.engine.process (buffer, rig.params.data(), host);
        }
        guard.disarm();
        allocations += guard.allocations();
        locks += guard.locks();
        rig.engine.idle (rig.params.data());     // the estimate, on the message side
        EXPECT_TRUE (allFinite (left));
    }
    if (qv::test::RealtimeGuard::countsAllocations())
    {
        EXPECT_EQ (allocations, 0);
    }
    if (qv::test::RealtimeGuard::countsLocks())
    {
        EXPECT_EQ (locks, 0);
    }
    // The last offset (0) is in force: the delay is the window's alone.
    EXPECT_EQ (rig.engine.latency(), 1024);
}
