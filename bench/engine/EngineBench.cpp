// The engine through the frame at 48 kHz stereo with the side-chain on, per
// quality: the counter "rtf" is seconds of audio per second of processing on
// one core. Then the engine's transform against FFTW's complex double
// transform of the same size: BM_TransformRatio prints both times per
// transform (ours_us, fftw_us) and ratio = ours / FFTW.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fftw3.h>
#include <random>
#include <vector>
#include "tarvelo/engine/Engine.h"
#include "tarvelo/engine/EngineSettings.h"
#include "tarvelo/engine/Fft.h"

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

/** Snare-like channel with hat-like bleed, the hat on the side-chain. */
struct Signals
{
    std::vector<float> main, side, sideRight;
    explicit Signals (int n)
    {
        std::mt19937 rng (7);
        std::normal_distribution<float> g (0.0f, 1.0f);
        main.resize ((size_t) n);
        side.resize ((size_t) n);
        sideRight.resize ((size_t) n);
        float prev = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float hatEnv = std::exp (-(float) (i % 7200) / 1500.0f);
            const float noise = g (rng);
            const float hat = 0.3f * (noise - prev) * hatEnv;
            prev = noise;
            const float snare = 0.5f * std::sin (0.0245f * (float) i) * std::exp (-(float) (i % 28800) / 4000.0f);
            side[(size_t) i] = hat;
            sideRight[(size_t) i] = 0.9f * hat + 0.05f * snare;
            main[(size_t) i] = snare + 0.2f * hat;
        }
    }
};

void BM_Engine (benchmark::State& state)
{
    const int quality = (int) state.range (0);
    auto params = defaults();
    params[tarvelo::setting::quality] = (float) quality;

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
BENCHMARK (BM_Engine)->Arg (0)->Arg (1)->Arg (2)->ArgName ("quality")->Unit (benchmark::kMicrosecond);

struct Data
{
    std::vector<double> re, im;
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
