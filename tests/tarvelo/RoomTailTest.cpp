// The room tail: its fit finds the decay of a tail and none without one; its
// strength in the engine cuts a diffuse tail deeper; it is cut from its first
// rings on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include "tarvelo/engine/RoomTail.h"
#include "EngineRig.h"

TEST (RoomTail, FitFindsTheDecayOfATailAndNoneWithoutOne)
{
    // Block energies of 10 ms: hits every 250 ms decaying with 30 ms, the
    // channel their direct bleed plus, in some cases, a room of T60 300 ms.
    const int n = 800;
    std::vector<double> er ((size_t) n), q ((size_t) n, 0.0);
    for (int j = 0; j < n; ++j)
        er[(size_t) j] = (j % 25 == 0 ? 1.0 : 0.0) + std::exp (-(j % 25) * 0.010 / 0.030);
    const double a = std::exp (-0.010 * 13.815510557964274 / 0.3);
    for (int j = 1; j < n; ++j)
        q[(size_t) j] = a * q[(size_t) (j - 1)] + (1.0 - a) * er[(size_t) j];
    struct Case { double room; double lo, hi; };
    for (auto c : { Case { 0.0, 0.0, 0.0 }, Case { 0.3, 250.0, 400.0 }, Case { 0.1, 250.0, 400.0 } })
    {
        std::vector<double> ec ((size_t) n);
        for (int j = 0; j < n; ++j)
            ec[(size_t) j] = 0.04 * er[(size_t) j] + c.room * q[(size_t) j] + (j % 200 == 7 ? 5.0 : 0.0);  // now and then a snare
        const double ms = tarvelo::fitRoomTail (ec, er, 0.010);
        EXPECT_GE (ms, c.lo) << c.room;
        EXPECT_LE (ms, c.hi) << c.room;
    }
    EXPECT_EQ (tarvelo::fitRoomTail ({}, {}, 0.010), 0.0);
}

TEST (RoomTail, AReferenceNoiseFloorOverASilentChannelIsNoRoom)
{
    // An edited channel, digitally silent for its first second, beside a
    // reference with a steady noise floor of its own that never reaches the
    // channel: dry bleed finds no tail, a real room is still found.
    const int n = 800;
    std::vector<double> hits ((size_t) n), er ((size_t) n), q ((size_t) n, 0.0);
    for (int j = 0; j < n; ++j)
    {
        hits[(size_t) j] = j < 100 ? 0.0 : (j % 25 == 0 ? 1.0 : 0.0) + std::exp (-(j % 25) * 0.010 / 0.030);
        er[(size_t) j] = hits[(size_t) j] + 0.05;
    }
    const double a = std::exp (-0.010 * 13.815510557964274 / 0.3);
    for (int j = 1; j < n; ++j)
        q[(size_t) j] = a * q[(size_t) (j - 1)] + (1.0 - a) * hits[(size_t) j];
    for (double room : { 0.0, 0.3 })
    {
        std::vector<double> ec ((size_t) n);
        for (int j = 0; j < n; ++j)
            ec[(size_t) j] = 0.04 * hits[(size_t) j] + room * q[(size_t) j] + (j % 200 == 107 ? 5.0 : 0.0);
        const double ms = tarvelo::fitRoomTail (ec, er, 0.010);
        if (room == 0.0)
            EXPECT_EQ (ms, 0.0);
        else
            EXPECT_GE (ms, 200.0);
    }
}

TEST (RoomTail, ItsStrengthCutsADiffuseTailDeeperAndLeavesWhatItAdaptsTo)
{
    // Hits of noise every 250 ms; the channel their direct bleed plus a room
    // of T60 300 ms: noise of its own (no copy of the reference's bins) under
    // the hits' decaying energy, so its power scatters around the tail's mean.
    constexpr double rate = 48000.0, t60 = 0.3;
    const int n = (int) (8.0 * rate), every = (int) (0.25 * rate), burst = (int) (0.03 * rate);
    const auto src = enginetest::noise (n, 0.5, 7), diffuse = enginetest::noise (n, 1.0, 99);
    std::vector<float> side ((size_t) n, 0.0f), channel ((size_t) n, 0.0f);
    double energy = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const int at = i % every;
        side[(size_t) i] = at < burst ? (float) (src[(size_t) i] * std::exp (-at / (0.01 * rate))) : 0.0f;
        energy = energy * std::exp (-13.815510557964274 / (t60 * rate)) + side[(size_t) i] * side[(size_t) i];
        channel[(size_t) i] = (float) (0.2 * side[(size_t) i] + 0.03 * std::sqrt (energy) * diffuse[(size_t) i]);
    }
    // Output over input in the gaps of the last 3 s, 80..240 ms after each hit.
    auto run = [&] (float strength, float tailMs, std::vector<double>& tailPath)
    {
        enginetest::Rig rig;
        rig.params[tarvelo::setting::tail] = tailMs;
        rig.params[tarvelo::setting::diffuse] = strength;
        const auto out = rig.run (channel, &side);
        const double* h = tarvelo::EngineProbe::roomTail (rig.engine).bandPath();
        tailPath.assign (h, h + tarvelo::numBands);
        double in = 0.0, o = 0.0;
        for (int i = n - (int) (3.0 * rate); i + rig.latency < n; ++i)
            if (i % every >= (int) (0.08 * rate) && i % every < (int) (0.24 * rate))
            {
                in += (double) channel[(size_t) i] * channel[(size_t) i];
                o += (double) out[(size_t) (i + rig.latency)] * out[(size_t) (i + rig.latency)];
            }
        return std::make_pair (10.0 * std::log10 (in / o), out);
    };
    std::vector<double> plainPath, strongPath, unused;
    const auto plain = run (100.0f, 300.0f, plainPath), strong = run (400.0f, 300.0f, strongPath);
    EXPECT_GT (strong.first, plain.first + 2.0) << plain.first << " dB removed at 100 %, " << strong.first << " at 400 %";
    // The strength scales what the mask cuts, never the tail's adapted path.
    EXPECT_GT (*std::max_element (plainPath.begin(), plainPath.end()), 0.0);
    EXPECT_EQ (plainPath, strongPath);
    // Without a room tail it changes nothing.
    EXPECT_EQ (run (100.0f, 0.0f, unused).second, run (800.0f, 0.0f, unused).second);
}

TEST (RoomTail, ItIsCutFromItsFirstRingsOn)
{
    // One hit of noise at the start, then a room of T60 600 ms ringing alone:
    // the quarter second after the hit is cut as deeply as the rest of the
    // tail, not left through until the first quarter-second chunk is stored.
    constexpr double rate = 48000.0, t60 = 0.6;
    const int n = (int) (2.0 * rate), burst = (int) (0.03 * rate);
    const auto src = enginetest::noise (n, 0.5, 3), diffuse = enginetest::noise (n, 1.0, 41);
    std::vector<float> side ((size_t) n, 0.0f), channel ((size_t) n, 0.0f);
    double energy = 0.0;
    for (int i = 0; i < n; ++i)
    {
        side[(size_t) i] = i < burst ? (float) (src[(size_t) i] * std::exp (-i / (0.01 * rate))) : 0.0f;
        energy = energy * std::exp (-13.815510557964274 / (t60 * rate)) + side[(size_t) i] * side[(size_t) i];
        channel[(size_t) i] = (float) (0.2 * side[(size_t) i] + 0.03 * std::sqrt (energy) * diffuse[(size_t) i]);
    }
    enginetest::Rig rig;
    rig.params[tarvelo::setting::tail] = 600.0f;
    const auto out = rig.run (channel, &side);
    auto removed = [&] (double from, double to)
    {
        double in = 0.0, o = 0.0;
        for (int i = (int) (from * rate); i < (int) (to * rate); ++i)
        {
            in += (double) channel[(size_t) i] * channel[(size_t) i];
            o += (double) out[(size_t) (i + rig.latency)] * out[(size_t) (i + rig.latency)];
        }
        return 10.0 * std::log10 (in / o);
    };
    const double first = removed (0.1, 0.25), later = removed (0.3, 0.6);
    EXPECT_GT (later, 6.0);
    EXPECT_GT (first, later - 3.0) << first << " dB removed 100-250 ms after the hit, " << later << " dB at 300-600 ms";
}
