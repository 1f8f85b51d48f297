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

    // Every eighth prepare waits for the timer to have idled the engine since
    // (a starved timer, as under a thread sanitizer on a busy machine, only
    // makes the wait longer): the two are known to alternate, not just hoped to.
    std::atomic<bool> done { false };
    std::atomic<int> waitsMet { 0 };
    std::thread host ([&] {
        for (int i = 0; i < 40; ++i)
        {
            processor.prepareToPlay (48000.0, 256 + i);
            const int seen = engine->idles.load();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));   // the timer may idle here
            if (i % 8 != 7)
                continue;
            for (int waited = 0; engine->idles.load() == seen && waited < 30000; ++waited)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            if (engine->idles.load() != seen)
                ++waitsMet;
        }
        done = true;
    });

    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    host.join();

    EXPECT_EQ (engine->prepares.load(), 41);
    EXPECT_EQ (waitsMet.load(), 5) << "the timer must still idle the engine between prepares";
    EXPECT_EQ (engine->overlaps.load(), 0);
}
