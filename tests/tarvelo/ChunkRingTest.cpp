// The bleed path's chunk ring: which chunks and bands count, how many it
// keeps, and the quantile it picks.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <random>
#include <vector>
#include "tarvelo/engine/ChunkRing.h"

using namespace tarvelo;

namespace
{
/** A ring filled with one chunk per ratio: channel = ratio x reference in band 0. */
void fillRing (ChunkRing& ring, std::initializer_list<double> ratios, double refTotal = 1.0)
{
    ring.clear();
    for (double r : ratios)
    {
        ring.add (0, r * 1e-3, 1e-3);
        ring.cT = refTotal;
        ring.push();
    }
}
}

TEST (ChunkRingQuantile, IndexRules)
{
    ChunkRing ring;
    double out[numBands];

    fillRing (ring, { 1, 1, 4, 1, 1, 1, 1, 1, 1 });
    EXPECT_EQ (ring.quantile (0.5, out, 4.0), 1);
    EXPECT_EQ (out[0], 1.0);
    EXPECT_EQ (out[1], 0.0);       // no usable ratio: 0

    fillRing (ring, { 0.3, 0.2 });
    ring.quantile (0.5, out, 4.0);
    EXPECT_DOUBLE_EQ (out[0], 0.2);  // two chunks: the lower

    fillRing (ring, { 0.8, 0.1, 0.7, 0.6, 0.3, 0.5, 0.4, 0.9 });
    ring.quantile (0.25, out, 1.0);
    EXPECT_DOUBLE_EQ (out[0], 0.3);  // eight chunks, low quarter: the second smallest

    fillRing (ring, { 3.0 });
    ring.quantile (0.25, out, 1.0);
    EXPECT_EQ (out[0], 1.0);         // capped
}

TEST (ChunkRingQuantile, SkipsQuietChunksAndBands)
{
    ChunkRing ring;
    double out[numBands];

    // A chunk below 5 % of the loudest is ignored.
    ring.clear();
    ring.add (0, 0.01, 0.1); ring.cT = 1.0; ring.push();     // ratio 0.1
    ring.add (0, 0.5, 0.1); ring.cT = 0.04; ring.push();     // ratio 5, too quiet
    ring.add (0, 0.02, 0.1); ring.cT = 0.05; ring.push();    // ratio 0.2, just enough
    ring.quantile (0.5, out, 4.0);
    EXPECT_DOUBLE_EQ (out[0], 0.1);
    ring.quantile (1.0, out, 4.0);
    EXPECT_DOUBLE_EQ (out[0], 0.2);

    // Band reference power not above 1e-11 is skipped.
    ring.clear();
    ring.add (0, 1.0, 1e-11); ring.cT = 1.0; ring.push();
    EXPECT_EQ (ring.quantile (0.5, out, 4.0), 0);
    EXPECT_EQ (out[0], 0.0);

    // A ring whose loudest chunk is not above 1e-9 is unheard.
    fillRing (ring, { 0.5 }, 1e-9);
    EXPECT_EQ (ring.quantile (0.5, out, 4.0), 0);
    EXPECT_EQ (out[0], 0.0);
}

TEST (ChunkRingQuantile, KeepsTheLast64Chunks)
{
    ChunkRing ring;
    double out[numBands];
    ring.clear();
    for (int c = 0; c < 80; ++c)
    {
        ring.add (0, (c < 16 ? 0.01 : 0.5) * 1e-3, 1e-3);   // the first 16 chunks are overwritten
        ring.cT = 1.0;
        ring.push();
    }
    EXPECT_EQ (ring.rcount, 64);
    ring.quantile (0.0, out, 4.0);
    EXPECT_DOUBLE_EQ (out[0], 0.5);
}

TEST (ChunkRingQuantile, SameValuesAsSortingTheUsableRatios)
{
    // The ring keeps each band's chunks in order as they come and go; the
    // quantile must be the value the written-out rule picks: collect the
    // usable ratios of the rows held, sort them, take index floor(q (m - 1)).
    ChunkRing ring;
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    std::vector<std::array<double, numBands>> rowX (64), rowR (64);
    std::vector<double> rowT (64, 0.0);
    int held = 0, next = 0, differing = 0, checked = 0;
    for (int chunk = 0; chunk < 200; ++chunk)
    {
        if (chunk == 150)
        {
            ring.clear();      // learning starts: everything goes
            held = next = 0;
        }
        for (int b = 0; b < numBands; ++b)
        {
            const double pick = u (rng);
            // Equal ratios, silent bands and reference powers at the limit too.
            const double r = pick < 0.1 ? 1e-11 : (pick < 0.15 ? 0.0 : 1e-3 * u (rng));
            const double x = pick > 0.9 ? 0.5 * r : r * u (rng) * 2.0;
            ring.add (b, x, r);
            rowX[(size_t) next][(size_t) b] = x;
            rowR[(size_t) next][(size_t) b] = r;
        }
        ring.cT = u (rng) < 0.1 ? 0.01 : 1.0 + u (rng);     // some chunks under 5 % of the loudest
        rowT[(size_t) next] = ring.cT;
        ring.push();
        next = (next + 1) % 64;
        held = std::min (64, held + 1);

        for (double q : { 0.0, 0.25, 0.5, 1.0 })
        {
            double out[numBands];
            const int bands = ring.quantile (q, out, 4.0);
            double mx = 0.0;
            for (int c = 0; c < held; ++c)
                mx = std::max (mx, rowT[(size_t) c]);
            int want = 0;
            for (int b = 0; b < numBands; ++b)
            {
                std::vector<double> list;
                for (int c = 0; c < held && mx > 1e-9; ++c)
                {
                    const double r = rowR[(size_t) c][(size_t) b], v = rowX[(size_t) c][(size_t) b] / r;
                    if (rowT[(size_t) c] >= 0.05 * mx && r > 1e-11 && v >= 0.0 && ! std::isinf (v))
                        list.push_back (v);
                }
                std::sort (list.begin(), list.end());
                const double value = list.empty() ? 0.0 : list[(size_t) std::floor (q * ((double) list.size() - 1))];
                want += list.empty() ? 0 : 1;
                differing += out[b] != std::min (4.0, value);
                ++checked;
            }
            EXPECT_EQ (bands, want) << chunk << " " << q;
        }
    }
    EXPECT_EQ (differing, 0) << "of " << checked;
}
