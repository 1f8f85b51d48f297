// End to end: a snare-like channel with hi-hat-like bleed, the hi-hat's own
// microphone on the side-chain. The bleed must really come down and the
// snare must stay. The measured figures are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include "EngineRig.h"

using namespace enginetest;

namespace
{
struct Kit
{
    static constexpr double rate = 48000.0;
    static constexpr double beat = 0.6;       // 100 beats a minute
    std::vector<float> snare, hat, channel, side;
    std::vector<double> snareOnsets;

    explicit Kit (double seconds)
    {
        const int n = (int) (seconds * rate);
        snare.assign ((size_t) n, 0.0f);
        hat.assign ((size_t) n, 0.0f);
        unsigned x = 12345u;
        auto draw = [&x] { x = x * 1664525u + 1013904223u; return (double) (x >> 8) / 8388608.0 - 1.0; };

        // Hats on every eighth, every fourth one open: differenced noise, bright.
        double previous = 0.0;
        for (int k = 0; (k + 1) * beat / 2 < seconds; ++k)
        {
            const bool open = k % 4 == 3;
            const double amp = k % 2 == 0 ? 0.8 : 0.45, tau = open ? 0.15 : 0.03;
            const int start = (int) std::lround (k * beat / 2 * rate);
            for (int i = 0; i < (int) ((open ? 0.3 : 0.18) * rate) && start + i < n; ++i)
            {
                const double d = draw();
                hat[(size_t) (start + i)] += (float) ((d - previous) * amp * std::exp (-i / rate / tau));
                previous = d;
            }
        }

        // Snares on beats 2 and 4: a body of two tones and a rattle of noise.
        double lp = 0.0;
        for (int k = 1; (k + 1) * beat < seconds; k += 2)
        {
            snareOnsets.push_back (k * beat);
            const int start = (int) std::lround (k * beat * rate);
            for (int i = 0; i < (int) (0.5 * rate) && start + i < n; ++i)
            {
                const double t = i / rate;
                lp += 0.3 * (draw() - lp);
                const double body = 0.6 * std::sin (2 * pi * 185 * t) + 0.3 * std::sin (2 * pi * 330 * t);
                snare[(size_t) (start + i)] += (float) (body * std::exp (-t / 0.06) + 0.7 * lp * std::exp (-t / 0.05));
            }
        }

        // The snare microphone hears the hat 2 ms late, darker, about 14 dB down;
        // the hat microphone hears a little snare.
        channel.assign ((size_t) n, 0.0f);
        side.assign ((size_t) n, 0.0f);
        const int lag = (int) std::lround (0.002 * rate);
        const double c = 1.0 - std::exp (-2 * pi * 6000 / rate);
        double y = 0.0;
        for (int i = 0; i < n; ++i)
        {
            y += c * ((i >= lag ? hat[(size_t) (i - lag)] : 0.0f) - y);
            channel[(size_t) i] = snare[(size_t) i] + (float) (0.2 * y);
            side[(size_t) i] = hat[(size_t) i] + 0.08f * snare[(size_t) i];
        }
    }
};

double energy (const std::vector<float>& v, int from, int to, int shift = 0)
{
    double e = 0.0;
    for (int i = from; i < to; ++i)
        e += (double) v[(size_t) (i + shift)] * v[(size_t) (i + shift)];
    return e;
}

double db (double ratio) { return 10.0 * std::log10 (ratio); }
}

TEST (EngineBleed, SnareChannelLosesTheHatAndKeepsTheSnare)
{
    const Kit kit (12.0);
    Rig rig;
    const int N = rig.latency;
    auto out = rig.run (kit.channel, &kit.side);

    // Measured over the second half, once the adaptive path has settled.
    double bleedIn = 0, bleedOut = 0, snareIn = 0, snareOut = 0, errorOut = 0;
    for (double onset : kit.snareOnsets)
    {
        if (onset < 6.0)
            continue;
        const int s = (int) std::lround (onset * Kit::rate);
        // Hat only: from 0.6 s after the snare (it is 100 dB down by then) to the next one.
        const int h0 = s + (int) (0.6 * Kit::rate), h1 = std::min ((int) kit.channel.size() - N, s + (int) (1.2 * Kit::rate));
        bleedIn += energy (kit.channel, h0, h1);
        bleedOut += energy (out, h0, h1, N);
        // The snare's loud part, where it dominates the bleed.
        const int w1 = s + (int) (0.12 * Kit::rate);
        snareIn += energy (kit.snare, s, w1);
        snareOut += energy (out, s, w1, N);
        for (int i = s; i < w1; ++i)
        {
            const double e = out[(size_t) (i + N)] - kit.snare[(size_t) i];
            errorOut += e * e;
        }
    }

    const double removed = db (bleedIn / bleedOut);
    const double wantedChange = db (snareOut / snareIn);
    const double residual = db (errorOut / snareIn);
    std::printf ("[ figures  ] bleed removed %.1f dB, snare level change %+.2f dB, snare-window residual %.1f dB\n",
                 removed, wantedChange, residual);
    RecordProperty ("bleedRemovedDb", juce::String (removed, 2).toStdString());
    RecordProperty ("snareChangeDb", juce::String (wantedChange, 2).toStdString());

    EXPECT_GT (removed, 12.0);
    EXPECT_LT (std::abs (wantedChange), 1.0);
    EXPECT_LT (residual, -15.0);

    // Without the side-chain nothing is taken away.
    Rig plain;
    const auto untouched = plain.run (kit.channel);
    double worst = 0;
    for (size_t i = (size_t) N; i < untouched.size(); ++i)
        worst = std::max (worst, (double) std::abs (untouched[i] - kit.channel[i - (size_t) N]));
    EXPECT_LT (worst, 1e-5);
}
