// The engine through the frame at 48 kHz stereo with the side-chain on, per
// quality (and at Normal with the offset, tail and relative cap on, and
// following rises): the counter "rtf" is seconds of audio per second of processing on
// one core. BM_EngineOverFloor runs, interleaved in one loop, the engine and
// its floor (three complex transforms of N points per hop with the best plan
// FFTW finds: channel in, reference in, channel out) and prints both as rtf
// and their ratio, with no report taken (an instance whose editor is closed)
// and, as BM_EngineOverFloorWatched, with one after every round (the editor
// open: the band display and the offset estimator at work). BM_LiteOverEngine does the same for the whole Lite
// processor (shell, Lite adapter, frame, engine) over the bare engine. Then
// the engine's transform alone against FFTW's: BM_TransformRatio prints both
// times per transform (ours_us, fftw_us) and ratio = ours / FFTW. Run pinned:
//   taskset -c 3 build/main/bench/engine/bench_engine
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fftw3.h>
#include <random>
#include <vector>
#include "BenchSignals.h"
#include "tarvelo/engine/Engine.h"
#include "tarvelo/engine/EngineSettings.h"
#include "tarvelo/engine/Fft.h"
#include "tarvelo/engine/OffsetEstimator.h"
#include "tarvelo/Plugin.h"
#include "Shared/vst3/ShellProcessor.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

std::vector<float> defaults()
{
    std::vector<float> p;
    for (const auto& s : tarvelo::engineSettings())
        p.push_back (s.def);
    return p;
}

using qvbench::Signals;

/** The engine through the frame on the signals above, in blocks of 512. */
void runEngine (benchmark::State& state, const std::vector<float>& params)
{
    tarvelo::Engine engine;
    engine.prepare (rate, block, 2);
    engine.computeLatency (params.data());

    const int total = 1 << 17;
    Signals sig (total);
    juce::AudioBuffer<float> buffer (2, block);
    qv::HostInfo host;
    int at = 0;
    long samples = 0;
    for (auto _ : state)
    {
        buffer.copyFrom (0, 0, sig.main.data() + at, block);
        buffer.copyFrom (1, 0, sig.main.data() + at, block);
        engine.setSideChain (sig.side.data() + at, sig.sideRight.data() + at);
        engine.process (buffer, params.data(), host);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        at = (at + block) % total;
        samples += block;
    }
    state.counters["rtf"] = benchmark::Counter ((double) samples / rate, benchmark::Counter::kIsRate);
}

void BM_Engine (benchmark::State& state)
{
    auto params = defaults();
    params[tarvelo::setting::quality] = (float) state.range (0);
    runEngine (state, params);
}
BENCHMARK (BM_Engine)->Arg (0)->Arg (1)->Arg (2)->ArgName ("quality")->Unit (benchmark::kMicrosecond);

/** Normal quality with the reference offset (20 ms late: the channel delayed),
    the room tail (300 ms) and the relative cap on, beside BM_Engine/quality:1. */
void BM_EngineOffsetAndTail (benchmark::State& state)
{
    auto params = defaults();
    params[tarvelo::setting::offset] = 20.0f;
    params[tarvelo::setting::tail] = 300.0f;
    params[tarvelo::setting::capMode] = 1.0f;
    runEngine (state, params);
}
BENCHMARK (BM_EngineOffsetAndTail)->Unit (benchmark::kMicrosecond);

/** The same with the room tail at 400 % strength, beside BM_EngineOffsetAndTail. */
void BM_EngineOffsetAndStrongTail (benchmark::State& state)
{
    auto params = defaults();
    params[tarvelo::setting::offset] = 20.0f;
    params[tarvelo::setting::tail] = 300.0f;
    params[tarvelo::setting::capMode] = 1.0f;
    params[tarvelo::setting::diffuse] = 400.0f;
    runEngine (state, params);
}
BENCHMARK (BM_EngineOffsetAndStrongTail)->Unit (benchmark::kMicrosecond);

/** Normal quality following rises of the bleed path, beside
    BM_Engine/quality:1. */
void BM_EngineFollow (benchmark::State& state)
{
    auto params = defaults();
    params[tarvelo::setting::follow] = 1.0f;
    runEngine (state, params);
}
BENCHMARK (BM_EngineFollow)->Unit (benchmark::kMicrosecond);

/** The audio side of the offset estimator alone (it runs in every engine,
    the Lite's too, while the editor is open): one block of 512 samples of channel and reference, in
    the frame's sub-blocks of 128, to set beside BM_Engine's time per block. */
void BM_OffsetEstimatorBlock (benchmark::State& state)
{
    tarvelo::OffsetEstimator estimator;
    estimator.prepare (rate);
    Signals sig (block);
    std::vector<double> l (block), r (block);
    for (int i = 0; i < block; ++i)
    {
        l[(size_t) i] = sig.main[(size_t) i];
        r[(size_t) i] = sig.side[(size_t) i];
    }
    for (auto _ : state)
    {
        estimator.wanted();     // as while the editor is open
        for (int o = 0; o < block; o += 128)
            estimator.add (l.data() + o, l.data() + o, r.data() + o, r.data() + o, 128);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_OffsetEstimatorBlock)->Unit (benchmark::kMicrosecond);

/** The message side's estimate over the last five seconds (taken every half
    second while audio plays). */
void BM_OffsetEstimate (benchmark::State& state)
{
    const int n = 5 * (int) rate;
    Signals sig (n);
    tarvelo::HighBandEnvelope a (rate), b (rate);
    std::vector<float> ch, ref;
    std::vector<double> l (128), r (128);
    for (int o = 0; o + 128 <= n; o += 128)
    {
        for (int i = 0; i < 128; ++i)
        {
            l[(size_t) i] = sig.main[(size_t) (o + i)];
            r[(size_t) i] = sig.side[(size_t) (o + i)];
        }
        a.add (l.data(), l.data(), 128, [&] (double e) { ch.push_back ((float) e); });
        b.add (r.data(), r.data(), 128, [&] (double e) { ref.push_back ((float) e); });
    }
    for (auto _ : state)
        benchmark::DoNotOptimize (tarvelo::estimateOffset (ch.data(), ref.data(), (int) ch.size(), a.envelopeRate()));
}
BENCHMARK (BM_OffsetEstimate)->Unit (benchmark::kMillisecond);

/** Three transforms per hop of N points, out of place on separate arrays,
    with an FFTW_PATIENT plan: what no engine of this design can go below. */
struct FftwFloor
{
    int n;
    fftw_complex* buf[6];
    fftw_plan plan;

    explicit FftwFloor (int size) : n (size)
    {
        for (auto*& b : buf)
            b = fftw_alloc_complex ((size_t) n);
        plan = fftw_plan_dft_1d (n, buf[0], buf[1], FFTW_FORWARD, FFTW_PATIENT);
        for (auto* b : buf)
            for (int i = 0; i < n; ++i)
            {
                b[i][0] = std::sin (0.37 * i);
                b[i][1] = std::cos (0.11 * i);
            }
    }
    ~FftwFloor()
    {
        fftw_destroy_plan (plan);
        for (auto* b : buf)
            fftw_free (b);
    }
    void hop()
    {
        fftw_execute_dft (plan, buf[0], buf[1]);
        fftw_execute_dft (plan, buf[2], buf[3]);
        fftw_execute_dft (plan, buf[4], buf[5]);
        benchmark::DoNotOptimize (buf[1]);
        benchmark::DoNotOptimize (buf[3]);
        benchmark::DoNotOptimize (buf[5]);
        benchmark::ClobberMemory();
    }
};

/** Feeds a processor the snare-and-hat signals in blocks, side-chain on. */
template <typename Process>
struct Feeder
{
    static constexpr int total = 1 << 17;
    Signals sig { total };
    juce::AudioBuffer<float> buffer;
    int at = 0;
    explicit Feeder (int channels) : buffer (channels, block) {}

    void blocks (int count, Process& process)
    {
        for (int b = 0; b < count; ++b)
        {
            buffer.copyFrom (0, 0, sig.main.data() + at, block);
            buffer.copyFrom (1, 0, sig.main.data() + at, block);
            if (buffer.getNumChannels() == 4)
            {
                buffer.copyFrom (2, 0, sig.side.data() + at, block);
                buffer.copyFrom (3, 0, sig.sideRight.data() + at, block);
            }
            process (buffer, sig.side.data() + at, sig.sideRight.data() + at);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            at = (at + block) % total;
        }
    }
};

using Clock = std::chrono::steady_clock;
// Short rounds (about 43 ms of audio), the two sides taken in turn: both see
// the same moment of a busy machine. The ratio printed is the median of the
// rounds' ratios, which a round that was pre-empted does not move.
constexpr int blocksPerRound = 4;

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element (v.begin(), v.begin() + (long) (v.size() / 2), v.end());
    return v[v.size() / 2];
}

void engineOverFloor (benchmark::State& state, bool watched)
{
    const int quality = (int) state.range (0);
    auto params = defaults();
    params[tarvelo::setting::quality] = (float) quality;
    tarvelo::Engine engine;
    engine.prepare (rate, block, 2);
    const int n = engine.computeLatency (params.data());
    FftwFloor floor (n);
    qv::HostInfo host;

    auto run = [&] (juce::AudioBuffer<float>& buffer, const float* l, const float* r)
    {
        engine.setSideChain (l, r);
        engine.process (buffer, params.data(), host);
    };
    Feeder<decltype (run)> feed (2);
    const int hops = blocksPerRound * block / (n / 4);
    std::vector<double> engineSec, floorSec, ratio;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        feed.blocks (blocksPerRound, run);
        const auto t1 = Clock::now();
        for (int h = 0; h < hops; ++h)
            floor.hop();
        const auto t2 = Clock::now();
        engineSec.push_back (std::chrono::duration<double> (t1 - t0).count());
        floorSec.push_back (std::chrono::duration<double> (t2 - t1).count());
        ratio.push_back (engineSec.back() / floorSec.back());
        if (watched)
        {
            // The message side's report, untimed: about 23 a second of audio.
            juce::DynamicObject::Ptr report (new juce::DynamicObject());
            engine.report (*report);
        }
    }
    const double audio = (double) blocksPerRound * block / rate;
    state.counters["engine_rtf"] = audio / median (engineSec);
    state.counters["floor_rtf"] = audio / median (floorSec);
    state.counters["x_floor"] = median (ratio);
    state.SetLabel ("N=" + std::to_string (n));
}

/** As a host runs an instance whose editor is closed: no reports taken, so
    the band display does no work after its first three seconds. */
void BM_EngineOverFloor (benchmark::State& state) { engineOverFloor (state, false); }
BENCHMARK (BM_EngineOverFloor)->Arg (0)->Arg (1)->Arg (2)->ArgName ("quality")->Unit (benchmark::kMillisecond);

/** The same with the editor open: a report taken after every round. */
void BM_EngineOverFloorWatched (benchmark::State& state) { engineOverFloor (state, true); }
BENCHMARK (BM_EngineOverFloorWatched)->Arg (0)->Arg (1)->Arg (2)->ArgName ("quality")->Unit (benchmark::kMillisecond);

/** The whole Lite processor as a host drives it (side-chain bus on, Lite
    defaults) against the bare engine with the same full settings. Both are
    fed alike: main and side-chain written into one four-channel buffer, as a
    host lays them out, the engine reading its side-chain from there as the
    shell hands it on. */
void BM_LiteOverEngine (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    qv::ShellProcessor lite (qv::makeProductInfo());
    auto layout = lite.getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    if (! lite.setBusesLayout (layout))
    {
        state.SkipWithError ("no side-chain layout");
        return;
    }
    lite.prepareToPlay (rate, block);
    juce::MidiBuffer midi;
    auto shellRun = [&] (juce::AudioBuffer<float>& buffer, const float*, const float*) { lite.processBlock (buffer, midi); };
    Feeder<decltype (shellRun)> shellFeed (4);

    auto params = defaults();
    tarvelo::Engine engine;
    engine.prepare (rate, block, 2);
    engine.computeLatency (params.data());
    qv::HostInfo host;
    auto engineRun = [&] (juce::AudioBuffer<float>& buffer, const float*, const float*)
    {
        engine.setSideChain (buffer.getReadPointer (2), buffer.getReadPointer (3));
        engine.process (buffer, params.data(), host);
    };
    Feeder<decltype (engineRun)> engineFeed (4);

    std::vector<double> shellSec, engineSec, ratio;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        shellFeed.blocks (blocksPerRound, shellRun);
        const auto t1 = Clock::now();
        engineFeed.blocks (blocksPerRound, engineRun);
        const auto t2 = Clock::now();
        shellSec.push_back (std::chrono::duration<double> (t1 - t0).count());
        engineSec.push_back (std::chrono::duration<double> (t2 - t1).count());
        ratio.push_back (shellSec.back() / engineSec.back());
    }
    const double audio = (double) blocksPerRound * block / rate;
    state.counters["lite_rtf"] = audio / median (shellSec);
    state.counters["engine_rtf"] = audio / median (engineSec);
    state.counters["x_engine"] = median (ratio);
}
BENCHMARK (BM_LiteOverEngine)->Unit (benchmark::kMillisecond);

// On cache lines, as the engine's own arrays are: with malloc's 16-byte
// alignment, whether the transform's 32-byte loads straddle lines (and so
// the ratio, by a tenth or more) would follow the heap's layout.
struct Data
{
    tarvelo::AlignedDoubles re, im;
    explicit Data (int n) : re ((size_t) n), im ((size_t) n)
    {
        std::mt19937 rng ((unsigned) n);
        std::uniform_real_distribution<double> u (-1.0, 1.0);
        for (int i = 0; i < n; ++i)
        {
            re[(size_t) i] = u (rng);
            im[(size_t) i] = u (rng);
        }
    }
};

/** Times forward transforms of each, interleaved, and reports ours / FFTW.
    Both read an input they leave untouched and write the spectrum elsewhere:
    ours on separate real and imaginary arrays, as the engine runs it; FFTW
    out of place on interleaved data with an FFTW_MEASURE plan. */
void BM_TransformRatio (benchmark::State& state)
{
    const int n = (int) state.range (0);
    tarvelo::Fft fft (n);
    Data d (n), e (n);
    auto* in = fftw_alloc_complex ((size_t) n);
    auto* out = fftw_alloc_complex ((size_t) n);
    fftw_plan fwd = fftw_plan_dft_1d (n, in, out, FFTW_FORWARD, FFTW_MEASURE);
    for (int i = 0; i < n; ++i)
    {
        in[i][0] = e.re[(size_t) i];
        in[i][1] = e.im[(size_t) i];
    }
    using clock = std::chrono::steady_clock;
    double ours = 0.0, theirs = 0.0;
    constexpr int reps = 64;
    for (auto _ : state)
    {
        auto t0 = clock::now();
        for (int r = 0; r < reps; ++r)
        {
            fft.forwardFrom (e.re.data(), e.im.data(), d.re.data(), d.im.data());
            benchmark::DoNotOptimize (d.re.data());
            benchmark::ClobberMemory();
        }
        auto t1 = clock::now();
        for (int r = 0; r < reps; ++r)
        {
            fftw_execute (fwd);
            benchmark::DoNotOptimize (out);
            benchmark::ClobberMemory();
        }
        auto t2 = clock::now();
        ours += std::chrono::duration<double> (t1 - t0).count();
        theirs += std::chrono::duration<double> (t2 - t1).count();
    }
    state.counters["ours_us"] = ours / (double) (state.iterations() * reps) * 1e6;
    state.counters["fftw_us"] = theirs / (double) (state.iterations() * reps) * 1e6;
    state.counters["ratio"] = ours / theirs;
    fftw_destroy_plan (fwd);
    fftw_free (in);
    fftw_free (out);
}

BENCHMARK (BM_TransformRatio)->Arg (512)->Arg (1024)->Arg (2048)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
