// The C++ cost of one state push with the full display data: our direct
// writer against building a juce::var and juce::JSON::toString.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include "Shared/vst3/PageBridge.h"
#include "tests/editor/TestProduct.h"

namespace
{
// Member order matters: JUCE starts before the processor and bridge are built and shuts down after
// both are gone.
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    qv::ShellProcessor processor { qv::test::makeTestProduct() };
    qv::PageBridge bridge { processor };
};

// Built on the first call and kept until exit, so the benchmarks share one processor and its setup
// stays out of the timed loops.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void PushDirectWriter (benchmark::State& state)
{
    auto& f = fixture();
    size_t bytes = 0;
    for (auto _ : state)
    {
        const auto& text = f.bridge.writeState (state.range (0) != 0, 1.0);
        bytes = text.size();
        benchmark::DoNotOptimize (text.data());
    }
    // The size of the last push, not a sum over the iterations.
    state.counters["bytes"] = (double) bytes;
}
BENCHMARK (PushDirectWriter)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

// The same state as juce::var, the way the bridge would build it otherwise.
void PushJuceVar (benchmark::State& state)
{
    auto& f = fixture();
    auto& p = f.processor;
    // Allocated once outside the loop, so an iteration pays for copying the values but not for
    // this buffer.
    std::vector<float> values (p.product.paramSpecs.size());
    for (auto _ : state)
    {
        juce::DynamicObject::Ptr root (new juce::DynamicObject());
        juce::DynamicObject::Ptr params (new juce::DynamicObject());
        p.copyParameterValues (values.data());
        for (size_t i = 0; i < values.size(); ++i)
            params->setProperty (p.product.paramSpecs[i].id, values[i]);
        juce::DynamicObject::Ptr x (new juce::DynamicObject());
        p.engine->report (*x);
        root->setProperty ("p", params.get());
        root->setProperty ("x", x.get());
        // Reading the peak also resets it to zero, so a push carries the peak since the previous
        // read.
        root->setProperty ("peak", p.peak.exchange (0.0f));
        root->setProperty ("rms", p.rms.load());
        root->setProperty ("clip", 1.0);
        root->setProperty ("bpm", p.bpm.load());
        root->setProperty ("playing", p.playing.load());
        root->setProperty ("ppq", p.ppq.load());
        root->setProperty ("hasPos", p.hasPosition.load());
        const auto text = juce::JSON::toString (juce::var (root.get()), true);
        benchmark::DoNotOptimize (text.toRawUTF8());
    }
}
BENCHMARK (PushJuceVar)->Unit (benchmark::kMicrosecond);

// The product itself: its engine runs 33 ms of noise between pushes (not
// timed), so every report finds a fresh display snapshot.
void PushProductEngine (benchmark::State& state)
{
    // Called only for its side effect: the static fixture keeps JUCE initialised for longer than
    // the local processor and bridge live.
    fixture();
    qv::ShellProcessor processor;
    qv::PageBridge bridge (processor);
    // Three blocks of 528 samples are 1584 samples, which is 33 ms at 48 kHz.
    const int block = 528;
    processor.prepareToPlay (48000.0, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // The fixed seed gives the same noise in every run, which keeps results comparable.
    juce::Random random (7);
    auto play = [&]
    {
        for (int b = 0; b < 3; ++b)
        {
            // Refilled for each block because processBlock writes its output into the same buffer.
            // The samples lie between -0.25 and 0.25.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);
            processor.processBlock (buffer, midi);
        }
    };
    // Runs 60 blocks, or 660 ms of audio, before timing starts, so the first measured push does
    // not meet a freshly prepared engine.
    for (int i = 0; i < 20; ++i)
        play();

    size_t bytes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        play();
        state.ResumeTiming();
        const auto& text = bridge.writeState (false, 1.0);
        bytes = text.size();
        benchmark::DoNotOptimize (text.data());
    }
    state.counters["bytes"] = (double) bytes;
}
BENCHMARK (PushProductEngine)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
