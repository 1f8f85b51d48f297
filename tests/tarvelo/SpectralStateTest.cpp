// One window length's tables: chunk length and window, bands onto bins,
// focus range and smoothing across frequency.
#include <gtest/gtest.h>

#include <cmath>
#include "tarvelo/engine/SpectralState.h"

using namespace tarvelo;

namespace
{
const double pi = 3.14159265358979323846;
}

TEST (SpectralStateTables, ChunkLengthAndWindow)
{
    SpectralState normal (1024, 48000.0), fast (512, 48000.0);
    EXPECT_EQ (normal.chunkFrames, 47);
    EXPECT_EQ (fast.chunkFrames, 94);
    EXPECT_EQ (normal.hop, 256);
    EXPECT_DOUBLE_EQ (normal.norm * normal.cap, 1.0);

    // Four overlapping squared windows sum to exactly 2.
    for (int i = 0; i < 256; ++i)
    {
        double sum = 0.0;
        for (int h = 0; h < 4; ++h)
            sum += normal.win[(size_t) (i + 256 * h)] * normal.win[(size_t) (i + 256 * h)];
        EXPECT_NEAR (sum, 2.0, 1e-14);
    }
}

TEST (SpectralStateTables, BandsCoverTheGrid)
{
    for (int n : { 512, 2048 })
    {
        SpectralState st (n, 48000.0);
        for (int b = 0; b < numBands; ++b)
        {
            EXPECT_GE (st.k0[b], 1);
            EXPECT_LE (st.k1[b], st.half);
            EXPECT_LE (st.k0[b], st.k1[b]);
            if (st.nar[b])
            {
                EXPECT_EQ (st.k1[b], st.k0[b] + 1);
                EXPECT_GE (st.kfr[b], 0.0);
                EXPECT_LT (st.kfr[b], 1.0);
            }
        }
        // Low bands are narrower than a bin at these lengths, the top ones are not.
        EXPECT_EQ (st.nar[0], 1);
        EXPECT_EQ (st.nar[95], 0);
        EXPECT_EQ (st.bi[0], 0);
        EXPECT_EQ (st.bi[(size_t) st.half], 94);
        EXPECT_DOUBLE_EQ (st.bf[(size_t) st.half], 1.0);   // above 20 kHz: band 95 itself
    }
}

TEST (SpectralStateTables, FocusAndSmoothing)
{
    SpectralState st (1024, 48000.0);
    st.buildFocus (20.0, 20000.0, 100.0);
    EXPECT_EQ (st.w[100], 12);
    EXPECT_EQ (st.w[512], 61);
    EXPECT_EQ (st.w[0], 1);
    for (double f : st.fw)
        EXPECT_EQ (f, 1.0);          // both edges off at the defaults
    EXPECT_EQ (st.kA, 0);
    EXPECT_EQ (st.kB, 512);

    st.buildFocus (20.0, 20000.0, 50.0);
    EXPECT_EQ (st.w[100], 6);

    // widest = half / 8 caps the width even for an absurd smoothing.
    st.buildFocus (20.0, 20000.0, 1000.0);
    EXPECT_EQ (st.w[512], 64);

    st.buildFocus (20.0, 20000.0, 0.0);
    for (int width : st.w)
        EXPECT_EQ (width, 0);

    st.buildFocus (1000.0, 1000.0, 50.0);
    EXPECT_GT (st.kA, st.kB);
    for (double f : st.fw)
        EXPECT_EQ (f, 0.0);

    SpectralState a (1024, 48000.0), b (1024, 48000.0);
    a.buildFocus (5000.0, 1000.0, 50.0);
    b.buildFocus (1000.0, 5000.0, 50.0);
    EXPECT_EQ (a.fw, b.fw);
    EXPECT_EQ (a.tLow, 5000.0);     // remembers the values as given
    // Ramps just inside each edge: 0 below lo, 1 from 1.12 lo to hi / 1.12, 0 above hi.
    const double binw = a.binw;
    auto fwAt = [&] (double hz) { return a.fw[(size_t) std::lround (hz / binw)]; };
    EXPECT_EQ (fwAt (960.0), 0.0);
    EXPECT_NEAR (fwAt (1031.25), 0.5 - 0.5 * std::cos (pi * 31.25 / 120.0), 1e-12);
    EXPECT_EQ (fwAt (1150.0), 1.0);
    EXPECT_EQ (fwAt (4450.0), 1.0);
    const double f = 104 * binw;            // a bin inside the upper ramp (4875 Hz)
    EXPECT_NEAR (fwAt (f), 0.5 - 0.5 * std::cos (pi * (5000.0 - f) / (5000.0 - 5000.0 / 1.12)), 1e-12);
    EXPECT_EQ (fwAt (5050.0), 0.0);
    EXPECT_EQ (a.kA, 22);

    // A smoothing that is not a number still gives usable widths.
    st.buildFocus (20.0, 20000.0, std::nan (""));
    for (int width : st.w)
        EXPECT_EQ (width, 1);
}
