// The engine's kernels in their plain and AVX forms give the same bits: a
// processor without AVX (or a build that takes the plain table) must clean
// exactly as one with it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>
#include "Shared/dsp/CpuFeatures.h"
#include "tarvelo/engine/EngineKernels.h"
#include "tarvelo/engine/SpectralState.h"

namespace
{
using tarvelo::EngineKernels;
using tarvelo::engineKernels;
using tarvelo::numBands;

// Compares the stored bytes, not the values: 0.0 and -0.0 count as different here although ==
// calls them equal, and two NaNs with the same bits count as equal. n is a count of doubles.
bool sameBits (const double* a, const double* b, int n)
{
    return std::memcmp (a, b, sizeof (double) * (size_t) n) == 0;
}

// Draws from the caller's generator and advances it, so successive calls give different data and
// the order of calls in a test fixes what each vector holds.
std::vector<double> noise (int n, std::mt19937& rng, double scale = 1.0)
{
    std::normal_distribution<double> d (0.0, scale);
    std::vector<double> v ((size_t) n);
    for (auto& x : v)
        x = d (rng);
    return v;
}

class EngineKernelsTest : public ::testing::Test
{
protected:
    // A skip raised here keeps the test body from running. The two tables below are already
    // fetched by then, as members are initialised before SetUp, but no kernel has been called.
    void SetUp() override
    {
        if (! qv::cpuHasAvx())
            GTEST_SKIP() << "no AVX on this processor: only the plain form runs";
    }
    const EngineKernels& plain = engineKernels (false);
    const EngineKernels& avx = engineKernels (true);
    // Each test gets a new fixture and so starts again from seed 7; its data does not depend on
    // which tests ran before.
    std::mt19937 rng { 7 };
};

TEST_F (EngineKernelsTest, TablesAreTheTwoForms)
{
    EXPECT_FALSE (plain.bandsFromQuads);
    EXPECT_TRUE (avx.bandsFromQuads);
    // Compares addresses: the call without an argument must return the very table that true
    // selects.
    EXPECT_EQ (&engineKernels(), &avx);
}

TEST_F (EngineKernelsTest, PackedPowerAndOverlapAddAgree)
{
    for (const int n : { 16, 256, 2048 })
    {
        const auto re = noise (n, rng), im = noise (n, rng), win = noise (n, rng);
        std::vector<double> p0 ((size_t) n / 2 + 1), p1 (p0.size());
        plain.packedPower (re.data(), im.data(), n, p0.data());
        avx.packedPower (re.data(), im.data(), n, p1.data());
        EXPECT_TRUE (sameBits (p0.data(), p1.data(), n / 2 + 1)) << n;

        // Every start (the ring's wrap inside the run or at its end) and the
        // hop of fresh cells, which start out as -0: set, never added to.
        for (const int start : { 0, 4, n / 4, n / 2 + 3, n - 1 })
        {
            auto l0 = noise (n, rng), r0 = noise (n, rng);
            // The fresh cells are the last quarter of the run, wrapped: with n = 16 and start = 11
            // they are cells 7 to 10. The right channel keeps its noise there, so a form that
            // added instead of setting would show up in r.
            for (int i = 0; i < n / 4; ++i)
                l0[(size_t) ((start + 3 * n / 4 + i) % n)] = -0.0;
            auto l1 = l0, r1 = r0;
            plain.overlapAdd (l0.data(), r0.data(), re.data(), im.data(), win.data(), 1.0 / n, start, n, n / 4);
            avx.overlapAdd (l1.data(), r1.data(), re.data(), im.data(), win.data(), 1.0 / n, start, n, n / 4);
            EXPECT_TRUE (sameBits (l0.data(), l1.data(), n) && sameBits (r0.data(), r1.data(), n)) << n << " " << start;
        }
    }
}

TEST_F (EngineKernelsTest, WindowedPowerDecidesAlikeAtTheLimit)
{
    const int n = 1024;
    const auto win = noise (n, rng), l = noise (n, rng, 1e-3), r = noise (n, rng, 1e-3);
    for (const int start : { 0, 256, 3 })
    {
        double exact = 0.0;
        for (int i = 0; i < n; ++i)
        {
            // The mask wraps the index only because n is a power of two: start 256 and i = 800
            // give 1056 & 1023 = 32.
            const int j = (start + i) & (n - 1);
            exact += (win[(size_t) i] * l[(size_t) j]) * (win[(size_t) i] * l[(size_t) j])
                   + (win[(size_t) i] * r[(size_t) j]) * (win[(size_t) i] * r[(size_t) j]);
        }
        // Far from the limit, and at it to within the sums' rounding.
        for (const double limit : { 1e-14, exact * 0.5, exact, std::nextafter (exact, 0.0), exact * 2.0 })
        {
            // The comparison is strict, so a limit equal to the sum gives false and the next
            // double below it gives true. A kernel sum off by a single rounding step would fail
            // one of the two.
            const bool above = exact > limit;
            EXPECT_EQ (plain.windowedPowerAbove (win.data(), l.data(), r.data(), start, n, limit), above);
            EXPECT_EQ (avx.windowedPowerAbove (win.data(), l.data(), r.data(), start, n, limit), above);
        }
    }
}

TEST_F (EngineKernelsTest, BandSumsAndMeasuredBandsAgree)
{
    for (const int n : { 512, 4096 })
    {
        tarvelo::SpectralState st (n, 48000.0);
        for (int k = 0; k <= st.half; ++k)
        {
            std::uniform_real_distribution<double> u (0.0, 1.0);
            st.PX[(size_t) k] = u (rng);
            st.PR[(size_t) k] = u (rng);
            st.PB[(size_t) k] = u (rng);
            st.GA[(size_t) k] = u (rng);
        }
        // The quads as the mask's last pass lays them out for the AVX form.
        for (int k = 0; k < st.bandBinsEnd; ++k)
        {
            double* q = st.quad.data() + 4 * k;
            q[0] = st.PX[(size_t) k];
            q[1] = st.PR[(size_t) k];
            q[2] = st.PB[(size_t) k];
            // The gain is squared before the product; (PX * GA) * GA could round differently in
            // the last bit.
            q[3] = st.PX[(size_t) k] * (st.GA[(size_t) k] * st.GA[(size_t) k]);
        }
        ASSERT_GT (st.narrowCount, 0);
        ASSERT_GT (st.wideCount, 0);

        // A row of four doubles is 32 bytes, so this alignment puts each row on a 32-byte
        // boundary, the width of an AVX register.
        alignas (32) double s0[numBands][4], s1[numBands][4];
        double m0[numBands], m1[numBands], c0[numBands], c1[numBands];
        plain.bandSums (st, s0, m0, c0);
        avx.bandSums (st, s1, m1, c1);
        EXPECT_TRUE (sameBits (&s0[0][0], &s1[0][0], 4 * numBands)) << n;
        EXPECT_TRUE (sameBits (m0, m1, numBands) && sameBits (c0, c1, numBands)) << n;

        std::vector<double> x0 = noise (numBands, rng), r0 = noise (numBands, rng);
        auto x1 = x0, r1 = r0;
        double a0 = 0.25, b0 = 0.5, t0 = 0.0, a1 = a0, b1 = b0, t1 = t0;
        // Both forms read the plain sums s0 and c0, so a difference in bandSums cannot carry over
        // into this comparison.
        plain.measuredBands (s0, c0, st.bw, st.norm, x0.data(), r0.data(), a0, b0, t0);
        avx.measuredBands (s0, c0, st.bw, st.norm, x1.data(), r1.data(), a1, b1, t1);
        EXPECT_TRUE (sameBits (x0.data(), x1.data(), numBands) && sameBits (r0.data(), r1.data(), numBands)) << n;
        EXPECT_TRUE (sameBits (&a0, &a1, 1) && sameBits (&b0, &b1, 1) && sameBits (&t0, &t1, 1)) << n;
    }
}
} // namespace
