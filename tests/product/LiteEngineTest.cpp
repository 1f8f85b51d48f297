/*
 * Checks the adapter that lets a three-value parameter vector drive an engine expecting fifteen. A
 * recording engine stands in for the inner one and notes its arguments in a Calls object owned by
 * the test, so they can still be read after the engine is gone. Calls with settings must arrive
 * with the three values placed in the base vector; the others must arrive unchanged, except MIDI,
 * which must not arrive. The last test runs the parameter map by itself.
 */
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include "Shared/vst3/LiteEngine.h"
#include "tests/support/RealtimeGuard.h"

namespace
{
// Records what reaches it, so the adapter's mapping and forwarding show.
struct RecordingEngine : qv::Engine
{
    // Must outlive the engine, whose destructor still writes to it; the tests therefore declare it
    // before the adapter.
    struct Calls
    {
        float processedNoAlloc[15] {};   // process runs under the allocation guard
        std::vector<float> idled, latencyFor, tailFor;
        // Builds a vector and so allocates: call it after the guard is disarmed.
        std::vector<float> processed() const { return { processedNoAlloc, processedNoAlloc + 15 }; }
        // The pointers are kept to compare addresses, not to read through later.
        const float* processPointer = nullptr;
        const float* idlePointer = nullptr;
        juce::AudioBuffer<float>* buffer = nullptr;
        double bpm = 0, sampleRate = 0;
        int block = 0, channels = 0, midiCalls = 0;
        const float* sideLeft = nullptr;
        const float* sideRight = nullptr;
        juce::var received;
        juce::String loaded;
        bool destroyed = false;
    };

    explicit RecordingEngine (Calls& c) : calls (c) {}
    ~RecordingEngine() override { calls.destroyed = true; }

    // Reads fifteen floats, so p must be the full vector; the three-value one would be overrun.
    static std::vector<float> copy (const float* p) { return { p, p + 15 }; }

    void prepare (double sr, int block, int ch) override { calls.sampleRate = sr; calls.block = block; calls.channels = ch; }
    void process (juce::AudioBuffer<float>& b, const float* p, const qv::HostInfo& h) override
    {
        std::copy (p, p + 15, calls.processedNoAlloc); calls.processPointer = p; calls.buffer = &b; calls.bpm = h.bpm;
    }
    double tailSeconds (const float* p) override { calls.tailFor = copy (p); return 0.25; }
    // Differs from computeLatency's 2048, so a call forwarded to the wrong one of the two shows.
    int latency() const override { return 1024; }
    int computeLatency (const float* p) override { calls.latencyFor = copy (p); return 2048; }
    void idle (const float* p) override { calls.idled = copy (p); calls.idlePointer = p; }
    void report (juce::DynamicObject& out) override { out.setProperty ("inner", true); }
    void setSideChain (const float* l, const float* r) override { calls.sideLeft = l; calls.sideRight = r; }
    void receive (const juce::var& m) override { calls.received = m; }
    juce::String saveState() override { return "inner-state"; }
    void processMidi (juce::MidiBuffer&, int, const float*, const qv::HostInfo&) override { ++calls.midiCalls; }
    void loadState (const juce::String& t) override { calls.loaded = t; }

    Calls& calls;
};

// The values run from 100 to 114, each telling its own position, so a value that lands in the
// wrong place shows.
std::vector<float> baseVector()
{
    std::vector<float> base (15);
    for (int i = 0; i < 15; ++i)
        base[(size_t) i] = 100.0f + (float) i;
    return base;
}

qv::ParamMap threeRoutes()
{
    qv::ParamMap map;
    map.base = baseVector();
    map.routes = { { 0, qv::ParamMap::storeAt (0) }, { 1, qv::ParamMap::storeAt (1) }, { 2, qv::ParamMap::storeAt (14) } };
    return map;
}

// For (150, 24, 1) this gives 150, 24, 102, 103 and so on up to 113, then 1.
std::vector<float> expectedFull (float a, float b, float c)
{
    auto full = baseVector();
    full[0] = a; full[1] = b; full[14] = c;
    return full;
}
} // namespace

// Every operation that takes settings hands the inner engine the full vector:
// base with the three Lite values stored at their positions.
TEST (LiteEngine, MapsTheLiteVectorForEveryOperationThatTakesSettings)
{
    RecordingEngine::Calls calls;
    qv::LiteEngine lite (threeRoutes(), std::make_unique<RecordingEngine> (calls));

    const float lite1[] = { 150.0f, 24.0f, 1.0f };
    juce::AudioBuffer<float> buffer (2, 64);
    qv::HostInfo host;
    host.bpm = 97.0;
    {
        qv::test::RealtimeGuard guard;
        lite.process (buffer, lite1, host);
        // Disarmed before the expectations, whose own allocations have no place in the count.
        guard.disarm();
        EXPECT_EQ (guard.allocations(), 0) << "mapping on the audio thread allocates";
    }
    EXPECT_EQ (calls.processed(), expectedFull (150, 24, 1));
    EXPECT_EQ (calls.buffer, &buffer);
    EXPECT_EQ (calls.bpm, 97.0);

    // Differs from lite1 in all three places, so values left over from process would show in what
    // idle receives.
    const float lite2[] = { 0.0f, 60.0f, 0.0f };
    lite.idle (lite2);
    EXPECT_EQ (calls.idled, expectedFull (0, 60, 0));
    EXPECT_EQ (lite.computeLatency (lite2), 2048);
    EXPECT_EQ (calls.latencyFor, expectedFull (0, 60, 0));
    EXPECT_EQ (lite.tailSeconds (lite1), 0.25);
    EXPECT_EQ (calls.tailFor, expectedFull (150, 24, 1));

    // The audio and message threads build their vectors in separate lists.
    EXPECT_NE (calls.processPointer, calls.idlePointer);
    EXPECT_EQ (calls.processed(), expectedFull (150, 24, 1)) << "idle must not touch the audio thread's list";
}

TEST (LiteEngine, ForwardsEverythingElseAndKeepsMidiFromTheInnerEngine)
{
    RecordingEngine::Calls calls;
    {
        qv::LiteEngine lite (threeRoutes(), std::make_unique<RecordingEngine> (calls));

        lite.prepare (96000.0, 256, 2);
        EXPECT_EQ (calls.sampleRate, 96000.0);
        EXPECT_EQ (calls.block, 256);
        EXPECT_EQ (calls.channels, 2);
        EXPECT_EQ (lite.latency(), 1024);

        const float left[4] {}, right[4] {};
        lite.setSideChain (left, right);
        EXPECT_EQ (calls.sideLeft, left);
        EXPECT_EQ (calls.sideRight, right);
        // The recorded pointers start out null, so null is tried after real ones; a call that was
        // swallowed would leave the old addresses.
        lite.setSideChain (nullptr, nullptr);
        EXPECT_EQ (calls.sideLeft, nullptr);
        EXPECT_EQ (calls.sideRight, nullptr);

        juce::DynamicObject report;
        lite.report (report);
        EXPECT_TRUE (report.hasProperty ("inner"));

        // A plain string shows that the message is passed on without being checked for an object
        // first.
        lite.receive (juce::var ("not an object"));
        EXPECT_EQ (calls.received.toString(), "not an object");

        EXPECT_EQ (lite.saveState(), "inner-state");
        lite.loadState ("qvbleed1 text");
        EXPECT_EQ (calls.loaded, "qvbleed1 text");

        juce::MidiBuffer midi;
        // The buffer holds a note, so the count of 0 below doesn't come from having nothing to
        // send.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
        const float params[] = { 120.0f, 18.0f, 0.0f };
        lite.processMidi (midi, 64, params, qv::HostInfo {});
        EXPECT_EQ (calls.midiCalls, 0);
        EXPECT_FALSE (calls.destroyed);
    }
    // The adapter went out of scope just above: it owns the inner engine and destroys it along
    // with itself.
    EXPECT_TRUE (calls.destroyed);
}

TEST (ParamMap, RoutesRunInOrderOverTheBase)
{
    qv::ParamMap map;
    map.base = { 1.0f, 2.0f, 3.0f };
    // Two routes to one position: the later one wins.
    map.routes = { { 0, qv::ParamMap::storeAt (2) }, { 1, qv::ParamMap::storeAt (2) } };

    // Starts at -1, so a position that apply failed to fill from the base would show.
    float full[3] { -1.0f, -1.0f, -1.0f };
    const float lite[] = { 7.0f, 8.0f };
    // Position 2 goes from 3 (base) to 7 (first route) to 8 (second); positions 0 and 1 have no
    // route and keep the base's 1 and 2.
    map.apply (lite, full);
    EXPECT_EQ (full[0], 1.0f);
    EXPECT_EQ (full[1], 2.0f);
    EXPECT_EQ (full[2], 8.0f);
}
