// Following rises of the bleed path: a step of the bleed is followed within
// two seconds of hat-only playing, a channel's own instrument on every other
// hat hit cannot pull the path up, and bad input keeps the path within its cap
// and the output finite.
#include <gtest/gtest.h>

#include <algorithm>
#include "EngineRig.h"

using namespace enginetest;
namespace setting = tarvelo::setting;

namespace
{
constexpr double rate = 48000.0;

/** A hat-like reference: bursts of bright noise (first differences of
    white noise, decaying in 40 ms), four a second. */
std::vector<float> hats (int n, unsigned seed = 5)
{
    const auto white = noise (n + 1, 0.5, seed);
    std::vector<float> v ((size_t) n, 0.0f);
    const int every = (int) (rate / 4);
    for (int i = 0; i < n; ++i)
    {
        const int since = i % every;
        v[(size_t) i] = (float) ((white[(size_t) i + 1] - white[(size_t) i]) * std::exp (-since / (0.04 * rate)));
    }
    return v;
}

/** A snare-like hit on every other hat hit (twice as often as on two and
    four): white noise (its wires reach as high as the hat), ringing on with
    a decay of its own (150 ms), loud against the bleed. */
std::vector<float> snares (int n, double amp)
{
    const auto white = noise (n, 1.0, 99);
    std::vector<float> v ((size_t) n, 0.0f);
    const int every = (int) (rate / 2);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = (float) (amp * white[(size_t) i] * std::exp (-(i % every) / (0.15 * rate)));
    return v;
}

/** Channel power over output power (dB) for input seconds from .. to. */
double removedDb (const std::vector<float>& in, const std::vector<float>& out, int latency, double from, double to)
{
    double pi = 0.0, po = 0.0;
    for (int i = (int) (from * rate); i < (int) (to * rate); ++i)
    {
        pi += (double) in[(size_t) i] * in[(size_t) i];
        po += (double) out[(size_t) (i + latency)] * out[(size_t) (i + latency)];
    }
    return 10.0 * std::log10 (pi / po);
}
}

TEST (RiseFollower, AStepOfTheBleedIsFollowedWithinTwoSeconds)
{
    // 10 s of bleed at -14 dB, then 4 s at -8 dB (the mic moved).
    const int n = (int) (14 * rate), step = (int) (10 * rate);
    const auto ref = hats (n + 2048);
    std::vector<float> channel ((size_t) n + 2048, 0.0f);
    for (int i = 0; i < n; ++i)
        channel[(size_t) i] = ref[(size_t) i] * (i < step ? 0.2f : 0.4f);

    double removed[2] {};
    for (int follow : { 0, 1 })
    {
        Rig rig (rate);
        rig.params[setting::follow] = (float) follow;
        rig.params[setting::smoothing] = 0.0f;
        const auto out = rig.run (channel, &ref);
        ASSERT_TRUE (allFinite (out));
        removed[follow] = removedDb (channel, out, rig.latency, 11.5, 12.0);
        EXPECT_EQ (tarvelo::EngineProbe::riseGain (rig.engine) > 2.0, follow == 1);
    }
    // The reduction's 18 dB is all there is to take.
    EXPECT_GT (removed[1], 16.0);
    EXPECT_LT (removed[0], 10.0);
}

TEST (RiseFollower, TheChannelsOwnInstrumentOnEveryOtherHatHitCannotPullThePathUp)
{
    const int n = (int) (12 * rate);
    const auto ref = hats (n + 2048);
    const auto snare = snares (n + 2048, 0.6);
    std::vector<float> channel ((size_t) n + 2048, 0.0f), bleedOnly = channel;
    for (int i = 0; i < n; ++i)
    {
        bleedOnly[(size_t) i] = 0.2f * ref[(size_t) i];
        // The snare from the fourth second on, on every other hat hit.
        channel[(size_t) i] = bleedOnly[(size_t) i] + (i >= 4 * rate ? snare[(size_t) i] : 0.0f);
    }
    double path[2][tarvelo::numBands] {};
    for (int follow : { 0, 1 })
    {
        Rig rig (rate);
        rig.params[setting::follow] = (float) follow;
        rig.run (channel, &ref);
        std::copy_n (tarvelo::EngineProbe::pathInUse (rig.engine), tarvelo::numBands, path[follow]);
        if (follow == 1)
        {
            EXPECT_LT (tarvelo::EngineProbe::riseGain (rig.engine), 1.12);     // 0.5 dB
        }
    }
    for (int b = 0; b < tarvelo::numBands; ++b)
        EXPECT_LE (path[1][b], path[0][b] * 1.12) << "band " << b;
}

TEST (RiseFollower, BadInputKeepsThePathWithinItsCapAndTheOutputFinite)
{
    const int n = (int) (6 * rate);
    const auto ref = hats (n);
    auto swinging = ref;     // the path leaps by up to +-20 dB every 0.1 s
    unsigned x = 7;
    float g = 1.0f;
    for (int i = 0; i < n; ++i)
    {
        if (i % (int) (0.1 * rate) == 0)
        {
            x = x * 1664525u + 1013904223u;
            g = std::pow (10.0f, ((float) (x >> 8) / 8388608.0f - 1.0f));
        }
        swinging[(size_t) i] = g * ref[(size_t) i];
    }
    auto stops = ref;
    std::fill (stops.begin() + n / 2, stops.end(), 0.0f);

    struct Case { const char* name; std::vector<float> channel, reference; };
    const std::vector<Case> cases {
        { "silence", silence (n), silence (n) },
        { "a reference that stops", scaled (ref, 0.3f), stops },
        { "pure noise as reference", scaled (ref, 0.3f), noise (n, 0.5, 3) },
        { "all bleed, louder than the reference", scaled (ref, 2.0f), ref },
        { "a path that swings wildly", swinging, ref },
    };
    for (const auto& c : cases)
    {
        Rig rig (rate);
        rig.params[setting::follow] = 1.0f;
        const auto out = rig.run (c.channel, &c.reference);
        EXPECT_TRUE (allFinite (out)) << c.name;
        const double* path = tarvelo::EngineProbe::pathInUse (rig.engine);
        for (int b = 0; b < tarvelo::numBands; ++b)
            ASSERT_TRUE (path[b] >= 0.0 && path[b] <= 1.0) << c.name << ", band " << b << ": " << path[b];
        double pi = 0.0, po = 0.0;
        for (int i = 0; i + rig.latency < n; ++i)
        {
            pi += (double) c.channel[(size_t) i] * c.channel[(size_t) i];
            po += (double) out[(size_t) (i + rig.latency)] * out[(size_t) (i + rig.latency)];
        }
        EXPECT_LE (po, pi * 1.0001 + 1e-12) << c.name;     // a mask only ever cuts
    }
}
