// Cost of the frame (cleaning, sub-blocks, dry alignment, glides, checks) and
// of the shell's processBlock around it, per host block of stereo audio at
// 48 kHz, with an engine that does no work of its own. Run:
//   build/bench/shell/bench_shell
#include <benchmark/benchmark.h>
#include <cmath>
#include "Shared/vst3/ShellProcessor.h"
#include "tests/support/PassThroughProduct.h"

namespace
{
void fill (juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.5f * std::sin (0.01f * (float) (i + 17 * c)));
}

void BM_Frame (benchmark::State& state)
{
    const int n = (int) state.range (0);
    qv::test::PassThroughEngine engine (4, qv::test::bypassSetting, false);
    engine.prepare (48000.0, n, 2);
    const float settings[4] = { 1024.0f, 70.0f, -3.0f, 0.0f };
    juce::AudioBuffer<float> buffer (2, n);
    fill (buffer);

    for (auto _ : state)
    {
        engine.process (buffer, settings, {});
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * n);
    state.counters["realtime_x"] = benchmark::Counter ((double) n / 48000.0 * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
}

void BM_Shell (benchmark::State& state)
{
    const int n = (int) state.range (0);
    qv::test::PassThroughOptions options;
    options.engineOwnsBypass = false;    // the shell's own crossfade path too
    juce::ScopedJuceInitialiser_GUI juce;
    qv::ShellProcessor shell (qv::test::makePassThroughProduct (options));
    shell.parameters.getParameter ("delay")->setValueNotifyingHost (0.25f);
    shell.prepareToPlay (48000.0, n);
    juce::AudioBuffer<float> buffer (2, n);
    juce::MidiBuffer midi;
    fill (buffer);

    for (auto _ : state)
    {
        shell.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * n);
    state.counters["realtime_x"] = benchmark::Counter ((double) n / 48000.0 * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_Frame)->Arg (32)->Arg (128)->Arg (512)->Arg (2048);
BENCHMARK (BM_Shell)->Arg (32)->Arg (128)->Arg (512)->Arg (2048);
BENCHMARK_MAIN();
