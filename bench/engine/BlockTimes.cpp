// The engine's worst blocks: every host block of a long run is timed on its
// own, and the percentiles are printed as a share of the block's real-time
// budget (block / rate). Two cases by default: 64-sample blocks at 48 kHz
// (Normal) and 32-sample blocks at 192 kHz (High, a 4096-point window), each
// over 60 s of the snare-and-hat signals with the side-chain on. Run pinned:
//   taskset -c 3 build/main/bench/engine/bench_engine_blocks [seconds]
// With "--once RATE BLOCK QUALITY SECONDS" it runs one case without timing,
// for instruction counts under valgrind --tool=callgrind.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
#include "BenchSignals.h"
#include "tarvelo/engine/Engine.h"
#include "tarvelo/engine/EngineSettings.h"

namespace
{
/** The shared material, looped after 2^17 samples. */
struct Signals : qvbench::Signals
{
    static constexpr int length = 1 << 17;
    Signals() : qvbench::Signals (length) {}
};

struct Case
{
    double rate;
    int block, quality;
    double seconds;
};

/** Runs the case; with timing, returns every block's time in seconds. */
std::vector<double> runCase (const Case& c, bool timed)
{
    std::vector<float> params;
    for (const auto& s : tarvelo::engineSettings())
        params.push_back (s.def);
    params[tarvelo::setting::quality] = (float) c.quality;

    tarvelo::Engine engine;
    engine.prepare (c.rate, c.block, 2);
    engine.computeLatency (params.data());
    static const Signals sig;
    juce::AudioBuffer<float> buffer (2, c.block);
    qv::HostInfo host;

    const long blocks = (long) (c.seconds * c.rate / c.block);
    std::vector<double> times;
    if (timed)
        times.reserve ((size_t) blocks);
    int at = 0;
    for (long b = 0; b < blocks; ++b)
    {
        buffer.copyFrom (0, 0, sig.main.data() + at, c.block);
        buffer.copyFrom (1, 0, sig.main.data() + at, c.block);
        engine.setSideChain (sig.side.data() + at, sig.sideRight.data() + at);
        const auto t0 = std::chrono::steady_clock::now();
        engine.process (buffer, params.data(), host);
        const auto t1 = std::chrono::steady_clock::now();
        if (timed)
            times.push_back (std::chrono::duration<double> (t1 - t0).count());
        at = (at + c.block) % Signals::length;
    }
    return times;
}

void report (const Case& c, std::vector<double> times)
{
    const double budget = c.block / c.rate;
    std::sort (times.begin(), times.end());
    auto at = [&] (double q) { return times[(size_t) std::min ((double) times.size() - 1, std::floor (q * (double) times.size()))]; };
    double sum = 0.0;
    for (double t : times)
        sum += t;
    std::printf ("%6.0f Hz, %3d-sample blocks, quality %d, %.0f s: budget %.1f us; mean %.1f%%  p50 %.1f%%  p99 %.1f%%  "
                 "p99.9 %.1f%%  max %.1f%%\n",
                 c.rate, c.block, c.quality, c.seconds, budget * 1e6, 100.0 * sum / (double) times.size() / budget,
                 100.0 * at (0.5) / budget, 100.0 * at (0.99) / budget, 100.0 * at (0.999) / budget,
                 100.0 * times.back() / budget);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 6 && std::strcmp (argv[1], "--once") == 0)
    {
        runCase ({ std::atof (argv[2]), std::atoi (argv[3]), std::atoi (argv[4]), std::atof (argv[5]) }, false);
        return 0;
    }
    const double seconds = argc > 1 ? std::atof (argv[1]) : 60.0;
    for (const Case& c : { Case { 48000.0, 64, 1, seconds }, Case { 192000.0, 32, 2, seconds } })
        report (c, runCase (c, true));
    return 0;
}
