// Real-time safety of the whole plug-in: the shell processor with the real
// product (or the full engine behind every setting), while a second thread
// does everything a message thread and a host do at the same time: listen on
// and off, learning started and ended, learned paths handed in and out,
// reports and idle, parameter changes, the state saved and loaded. Every
// processBlock runs under a RealtimeGuard: no allocation, no blocking lock.

#include "Shared/vst3/ShellProcessor.h"
#include "tarvelo/engine/Engine.h"
#include "tests/support/RealtimeGuard.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Audio side: a shell processor with its side-chain bus on, fed a snare-like
    tone with the hi-hat's noise bleeding in, and the hi-hat on the
    side-chain. */
class AudioSide
{
public:
    explicit AudioSide (qv::ShellProcessor& p) : processor (p)
    {
        auto layout = processor.getBusesLayout();
        if (layout.inputBuses.size() > 1)
            layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        sideChainOn = processor.setBusesLayout (layout);
        processor.prepareToPlay (rate, blockSize);
        buffer.setSize (processor.getTotalNumInputChannels() > 2 ? 4 : 2, blockSize);
    }

    void processGuardedBlock()
    {
        for (int i = 0; i < blockSize; ++i, ++t)
        {
            const float hat = 0.2f * dist (noise);
            const float tone = 0.3f * (float) std::sin (2.0 * M_PI * 180.0 * (double) t / rate);
            buffer.setSample (0, i, tone + 0.3f * hat);
            buffer.setSample (1, i, tone - 0.3f * hat);
            if (buffer.getNumChannels() == 4)
            {
                buffer.setSample (2, i, hat);
                buffer.setSample (3, i, hat);
            }
        }
        {
            qv::test::RealtimeGuard guard;
            processor.processBlock (buffer, midi);
            guard.disarm();
            allocations += guard.allocations() + guard.deallocations();
            locks += guard.locks();
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    ++nonFinite;
        samples.store (t);
    }

    qv::ShellProcessor& processor;
    bool sideChainOn = false;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::minstd_rand noise { 7 };
    std::uniform_real_distribution<float> dist { -1.0f, 1.0f };
    long t = 0;
    std::atomic<long> samples { 0 };
    long allocations = 0, locks = 0, nonFinite = 0;
};

/** Message side: runs a script of actions, each at its moment of audio time,
    and between them what the editor's and the shell's timers do. */
class MessageSide
{
public:
    struct Step { double seconds; std::function<void()> action; };

    MessageSide (qv::ShellProcessor& p, const AudioSide& a) : processor (p), audio (a) {}

    void send (const char* json) { processor.engine->receive (juce::JSON::parse (json)); }

    void setParameter (const char* id, float value)
    {
        auto* param = processor.parameters.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    void run (std::vector<Step> script, double endSeconds)
    {
        size_t next = 0;
        std::vector<float> values (processor.product.paramSpecs.size());
        for (;;)
        {
            const double now = (double) audio.samples.load() / rate;
            while (next < script.size() && script[next].seconds <= now)
                script[next++].action();
            if (now >= endSeconds)
                break;

            processor.copyParameterValues (values.data());
            processor.engine->idle (values.data());
            juce::DynamicObject report;
            processor.engine->report (report);
            noteReport (report);

            juce::MemoryBlock state;
            processor.getStateInformation (state);
            processor.setStateInformation (state.getData(), (int) state.getSize());
            ++ticks;
            std::this_thread::yield();
        }
        done = true;
    }

    void noteReport (const juce::DynamicObject& report)
    {
        if (auto* post = report.getProperty ("post").getArray())
            for (const auto& m : *post)
                if ((bool) m.getProperty ("ok", false) && ! m.hasProperty ("quiet"))
                    ++learnedPosts;
        if ((int) report.getProperty ("learning") == 1)
            sawLearning = true;
    }

    qv::ShellProcessor& processor;
    const AudioSide& audio;
    std::atomic<long> ticks { 0 };
    std::atomic<bool> done { false };
    int learnedPosts = 0;
    bool sawLearning = false;
};

/** Runs the audio side on this thread, paced so that every block overlaps
    the message side's work, until the script is over. */
void runTogether (AudioSide& audio, MessageSide& messages, std::vector<MessageSide::Step> script, double endSeconds)
{
    std::thread messageThread ([&] { messages.run (std::move (script), endSeconds); });
    while (! messages.done)
    {
        const long seen = messages.ticks.load();
        audio.processGuardedBlock();
        while (! messages.done && messages.ticks.load() == seen)
            std::this_thread::yield();
    }
    messageThread.join();
}

std::string ratioMessage (double value)
{
    juce::String json ("{\"type\":\"profile\",\"ratio\":[");
    for (int b = 0; b < 96; ++b)
        json << (b > 0 ? "," : "") << juce::String (value * (1.0 + b / 96.0));
    return (json + "]}").toStdString();
}

void expectRealtimeSafe (const AudioSide& audio)
{
    EXPECT_EQ (audio.allocations, 0) << "allocations or releases inside processBlock";
    if (qv::test::RealtimeGuard::countsLocks())
    {
        EXPECT_EQ (audio.locks, 0) << "blocking locks or waits inside processBlock";
    }
    EXPECT_EQ (audio.nonFinite, 0);
}

} // namespace

TEST (RealtimeSafety, LiteProductUnderEveryMessageAndStateCall)
{
    qv::ShellProcessor processor;
    AudioSide audio (processor);
    ASSERT_TRUE (audio.sideChainOn);
    MessageSide m (processor, audio);
    const std::string profileIn = ratioMessage (0.5);

    runTogether (audio, m, {
        { 0.2, [&] { m.send (R"({"type":"set","k":"listen","v":true})"); } },
        { 0.6, [&] { m.send (R"({"type":"set","k":"listen","v":false})"); } },
        { 0.8, [&] { m.send (R"({"type":"set","k":"learn","v":true})"); } },
        { 2.5, [&] { m.send (R"({"type":"set","k":"learn","v":false})"); } },
        { 2.8, [&] { m.send (profileIn.c_str()); } },
        { 3.0, [&] { m.send (R"({"type":"wantProfile"})"); } },
        { 3.2, [&] { m.send (R"({"type":"profile","clear":true})"); } },
        { 3.3, [&] { m.setParameter ("strength", 200.0f); m.setParameter ("reduction", 60.0f); } },
        { 3.5, [&] { m.setParameter ("bypass", 1.0f); } },
        { 3.9, [&] { m.setParameter ("bypass", 0.0f); m.setParameter ("strength", 0.0f); } },
    }, 4.5);

    expectRealtimeSafe (audio);
    // The script really went through learning and its result.
    EXPECT_TRUE (m.sawLearning);
    EXPECT_GE (m.learnedPosts, 1);
}

TEST (RealtimeSafety, FullEngineThroughQualityModeAndPathChanges)
{
    qv::ProductInfo full = qv::makeProductInfo();
    full.paramSpecs = tarvelo::engineSettings();
    full.makeEngine = [] { return std::unique_ptr<qv::Engine> (std::make_unique<tarvelo::Engine>()); };
    qv::ShellProcessor processor (full);
    AudioSide audio (processor);
    MessageSide m (processor, audio);

    runTogether (audio, m, {
        { 0.3, [&] { m.setParameter ("quality", 2.0f); } },
        { 0.8, [&] { m.setParameter ("quality", 0.0f); } },
        { 1.2, [&] { m.setParameter ("mode", 1.0f); } },
        { 1.6, [&] { m.send (R"({"type":"set","k":"learn","v":true})"); } },
        { 2.4, [&] { m.send (R"({"type":"set","k":"learn","v":false})"); m.setParameter ("path", 1.0f); } },
        { 2.8, [&] { m.setParameter ("mode", 0.0f); m.setParameter ("quality", 1.0f); } },
        { 3.2, [&] { m.setParameter ("smoothing", 0.0f); m.setParameter ("hold", 1000.0f); m.setParameter ("attack", 0.5f); } },
        { 3.4, [&] { m.send (R"({"type":"set","k":"listen","v":true})"); m.setParameter ("mix", 40.0f); } },
    }, 4.0);

    expectRealtimeSafe (audio);
    EXPECT_GE (m.learnedPosts, 1);
}
