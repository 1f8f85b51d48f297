#include <gtest/gtest.h>
#include <thread>
#include "Shared/vst3/ShellProcessor.h"

// In a VST3 host on Linux, prepareToPlay arrives on the host's thread while
// the processor's timer runs on JUCE's message thread. The engine must never
// be idled while it is being prepared.
namespace
{
struct OverlapEngine : qv::Engine
{
    void prepare (double, int, int) override
    {
        preparing = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (15));
        preparing = false;
        ++prepares;
    }
    void idle (const float*) override
    {
        ++idles;
        if (preparing)
            ++overlaps;
    }
    void process (juce::AudioBuffer<float>&, const float*, const qv::HostInfo&) override {}
    double tailSeconds (const float*) override { return 0.0; }
    int latency() const override { return 0; }
    int computeLatency (const float*) override { return 0; }
    void report (juce::DynamicObject&) override {}
    void setSideChain (const float*, const float*) override {}
    void receive (const juce::var&) override {}
    juce::String saveState() override { return {}; }
    void loadState (const juce::String&) override {}

    std::atomic<bool> preparing { false };
    std::atomic<int> prepares { 0 }, idles { 0 }, overlaps { 0 };
};
} // namespace

TEST (PrepareOnAHostThread, NeverOverlapsTheTimersIdle)
{
    auto info = qv::makeProductInfo();
    OverlapEngine* engine = nullptr;
    info.makeEngine = [&engine] {
        auto e = std::make_unique<OverlapEngine>();
        engine = e.get();
        return e;
    };
    qv::ShellProcessor processor (std::move (info));
    processor.prepareToPlay (48000.0, 512);   // from now on the timer idles the engine

    std::atomic<bool> done { false };
    std::thread host ([&] {
        for (int i = 0; i < 40; ++i)
        {
            processor.prepareToPlay (48000.0, 256 + i);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));   // the timer may idle here
        }
        done = true;
    });

    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    host.join();

    EXPECT_EQ (engine->prepares.load(), 41);
    EXPECT_GT (engine->idles.load(), 0) << "the timer must still idle the engine between prepares";
    EXPECT_EQ (engine->overlaps.load(), 0);
}
