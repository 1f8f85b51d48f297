/*
 * The product's own engine is wrapped in a counting spy, and the shell processor that owns it is
 * driven by a real JUCE player. Each block passes from the player through the processor and the
 * spy to the inner engine. Setup order matters: the extra bus goes off before the player is
 * attached, and the device format arrives before the first callback.
 */
#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include "Shared/vst3/ShellProcessor.h"

// The standalone application's holder creates the processor, switches off
// every bus but the main ones, gives it 44100 Hz and 512 samples, and plays
// it through juce::AudioProcessorPlayer from the audio device. Built the same
// way here, with a device of four inputs, the engine must only ever see null
// side-chain pointers.
namespace
{
// Every call is passed on, so the shell still meets the real engine's latency, tail and saved
// state. The counters are plain ints because the test makes the audio callbacks on its own thread.
struct SideChainSpy : qv::Engine
{
    explicit SideChainSpy (std::unique_ptr<qv::Engine> e) : inner (std::move (e)) {}

    void prepare (double sr, int b, int c) override { inner->prepare (sr, b, c); }
    void process (juce::AudioBuffer<float>& buf, const float* p, const qv::HostInfo& h) override { ++blocks; inner->process (buf, p, h); }
    double tailSeconds (const float* p) override { return inner->tailSeconds (p); }
    int latency() const override { return inner->latency(); }
    int computeLatency (const float* p) override { return inner->computeLatency (p); }
    void idle (const float* p) override { inner->idle (p); }
    void report (juce::DynamicObject& o) override { inner->report (o); }
    void setSideChain (const float* l, const float* r) override
    {
        ++calls;
        // One stray pointer is enough, and a call adds at most 1: (null, p) and (p, p) both count
        // once.
        nonNull += (l != nullptr || r != nullptr) ? 1 : 0;
        inner->setSideChain (l, r);
    }
    void receive (const juce::var& m) override { inner->receive (m); }
    juce::String saveState() override { return inner->saveState(); }
    void loadState (const juce::String& t) override { inner->loadState (t); }

    std::unique_ptr<qv::Engine> inner;
    int calls = 0, nonNull = 0, blocks = 0;
};

// A sound card that never runs: the player only asks it for its format.
struct FakeDevice : juce::AudioIODevice
{
    FakeDevice() : juce::AudioIODevice ("fake", "fake") {}
    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "1", "2", "3", "4" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 512 }; }
    int getDefaultBufferSize() override { return 512; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 512; }
    double getCurrentSampleRate() override { return 44100.0; }
    int getCurrentBitDepth() override { return 32; }
    // The set bits are the active channels: 0b11 is outputs 0 and 1, 0b1111 below is inputs 0 to
    // 3, matching the names above and the pointers passed to the callback.
    juce::BigInteger getActiveOutputChannels() const override { return 0b11; }
    juce::BigInteger getActiveInputChannels() const override { return 0b1111; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};
} // namespace

TEST (StandaloneProcessor, EngineOnlyEverGetsNullSideChainPointers)
{
    auto info = qv::makeProductInfo();
    SideChainSpy* spy = nullptr;
    // The old factory is copied into make before the assignment replaces it; calling
    // info.makeEngine from inside the lambda would call the lambda itself.
    info.makeEngine = [&spy, make = info.makeEngine] {
        auto engine = std::make_unique<SideChainSpy> (make());
        spy = engine.get();
        return engine;
    };

    auto processor = std::make_unique<qv::ShellProcessor> (std::move (info));
    processor->disableNonMainBuses();
    processor->setRateAndBufferSizeDetails (44100, 512);
    // A hard stop, since getBus (true, 1) on the next line gives null when there is no second
    // input bus.
    ASSERT_EQ (processor->getBusCount (true), 2);
    EXPECT_FALSE (processor->getBus (true, 1)->isEnabled());

    FakeDevice device;
    juce::AudioProcessorPlayer player;
    player.setProcessor (processor.get());
    // The player learns the rate and block size here, and only then prepares the processor
    // attached above.
    player.audioDeviceAboutToStart (&device);
    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);

    std::vector<std::vector<float>> in (4, std::vector<float> (512, 0.25f)), out (2, std::vector<float> (512));
    const float* inputs[] = { in[0].data(), in[1].data(), in[2].data(), in[3].data() };
    float* outputs[] = { out[0].data(), out[1].data() };

    for (int block = 0; block < 20; ++block)
        player.audioDeviceIOCallbackWithContext (inputs, 4, outputs, 2, 512, {});

    player.audioDeviceStopped();
    player.setProcessor (nullptr);

    ASSERT_NE (spy, nullptr);
    // Twenty callbacks of the announced 512 samples make twenty blocks. Requiring 20 side-chain
    // calls as well keeps the zero below from passing merely because setSideChain was never
    // reached.
    EXPECT_EQ (spy->blocks, 20);
    EXPECT_EQ (spy->calls, 20);
    EXPECT_EQ (spy->nonNull, 0);
}
