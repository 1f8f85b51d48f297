// Fitting the room tail: the decay of a tail is found, and none without one.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include "tarvelo/engine/RoomTail.h"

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
