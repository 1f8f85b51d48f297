// Does a block of silence that follows a loud passage cost more than a block
// of steady input? Decaying filter states and held powers pass through the
// denormal range on their way to zero, where a CPU can be a hundred times
// slower; the cost per block must stay flat.
//
// Each benchmark processes 512-sample blocks at 48 kHz (10.67 ms of sound);
// the time per iteration is the time per block; "SilenceAfterLoud/<s>" measures the blocks from s seconds of
// silence on, after 2 s of a loud passage (untimed).
//
//   build/bench/hardening/hardening_bench --benchmark_counters_tabular=true

#include "Shared/vst3/ShellProcessor.h"
#include "tarvelo/engine/Engine.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <random>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

juce::ScopedJuceInitialiser_GUI& juceRuntime()
{
    static juce::ScopedJuceInitialiser_GUI runtime;
    return runtime;
}

/** Either the whole plug-in (side-chain on) or the bare engine. */
class Rig
{
public:
    explicit Rig (bool wholePlugin)
    {
        juceRuntime();
        if (wholePlugin)
        {
            processor = std::make_unique<qv::ShellProcessor>();
            auto layout = processor->getBusesLayout();
            layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
            processor->setBusesLayout (layout);
            processor->prepareToPlay (rate, blockSize);
            buffer.setSize (4, blockSize);
        }
        else
        {
            for (const auto& spec : tarvelo::engineSettings())
                settings.push_back (spec.def);
            engine = std::make_unique<tarvelo::Engine>();
            engine->prepare (rate, blockSize, 2);
            engine->computeLatency (settings.data());
            buffer.setSize (2, blockSize);
            side.assign (blockSize, 0.0f);
        }
    }

    void block (float level)
    {
        for (int i = 0; i < blockSize; ++i, ++t)
        {
            const float hat = level * dist (noise);
            const float tone = level * (float) std::sin (0.0231 * (double) t);
            buffer.setSample (0, i, tone + 0.5f * hat);
            buffer.setSample (1, i, tone - 0.5f * hat);
            if (processor != nullptr)
            {
                buffer.setSample (2, i, hat);
                buffer.setSample (3, i, hat);
            }
            else
                side[(size_t) i] = hat;
        }
        if (processor != nullptr)
            processor->processBlock (buffer, midi);
        else
        {
            engine->setSideChain (side.data(), nullptr);
            engine->process (buffer, settings.data(), host);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
    }

    void seconds (double s, float level)
    {
        for (long n = (long) (s * rate / blockSize); n > 0; --n)
            block (level);
    }

private:
    std::unique_ptr<qv::ShellProcessor> processor;
    std::unique_ptr<tarvelo::Engine> engine;
    std::vector<float> settings, side;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    qv::HostInfo host;
    std::minstd_rand noise { 11 };
    std::uniform_real_distribution<float> dist { -1.0f, 1.0f };
    long t = 0;
};

void Steady (benchmark::State& state, bool wholePlugin)
{
    Rig rig (wholePlugin);
    rig.seconds (2.0, 0.25f);
    for (auto _ : state)
        rig.block (0.25f);
}

void SilenceAfterLoud (benchmark::State& state, bool wholePlugin)
{
    // Every 4 s of timed silence the loud passage comes again (untimed), so
    // the blocks measured always lie the same time after it.
    const double from = (double) state.range (0);
    const long timedBlocks = (long) (4.0 * rate / blockSize);
    Rig rig (wholePlugin);
    long n = timedBlocks;
    for (auto _ : state)
    {
        if (n == timedBlocks)
        {
            state.PauseTiming();
            rig.seconds (2.0, 8.0f);
            rig.seconds (from, 0.0f);
            n = 0;
            state.ResumeTiming();
        }
        rig.block (0.0f);
        ++n;
    }
}

} // namespace

BENCHMARK_CAPTURE (Steady, plugin, true);
BENCHMARK_CAPTURE (SilenceAfterLoud, plugin, true)->Arg (0)->Arg (4)->Arg (30);
BENCHMARK_CAPTURE (Steady, engine, false);
BENCHMARK_CAPTURE (SilenceAfterLoud, engine, false)->Arg (0)->Arg (4)->Arg (30);

BENCHMARK_MAIN();
