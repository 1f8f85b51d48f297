// The shell's bypass crossfade at rest gives the same output bits in its
// plain and AVX forms, and the meter the same peak and, but for the order
// of its additions (its lanes differ in width), the same sum of squares: on
// NaN, infinities, denormals and zeros (which send the fused pass at fade 0
// down its exact way), with and without a share of the dry, and with the
// ring wrapping inside the block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>
#include "Shared/dsp/CpuFeatures.h"
#include "Shared/vst3/ShellKernels.h"

namespace
{
bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return std::memcmp (a.data(), b.data(), sizeof (float) * a.size()) == 0;
}

/** Sums of the same squares in another order: within their rounding. */
bool sameSum (double a, double b)
{
    if (std::isnan (a) || std::isnan (b) || std::isinf (a) || std::isinf (b))
        return std::memcmp (&a, &b, sizeof a) == 0 || (std::isnan (a) && std::isnan (b));
    return std::abs (a - b) <= 1e-12 * std::abs (a);
}

std::vector<float> signal (int n, std::mt19937& rng, bool awkward)
{
    const float specials[] { std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 0.0f, -0.0f,
                             std::numeric_limits<float>::denorm_min(), -1e-39f, std::numeric_limits<float>::min() };
    std::normal_distribution<float> d (0.0f, 0.3f);
    std::vector<float> v ((size_t) n);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = awkward && i % 13 == 6 ? specials[(i / 13) % std::size (specials)] : d (rng);
    return v;
}

TEST (ShellKernels, PlainAndVectorFormsAgree)
{
    if (! qv::cpuHasAvx())
        GTEST_SKIP() << "no AVX on this processor: only the plain form runs";
    const auto& plain = qv::shellKernels (false);
    const auto& avx = qv::shellKernels (true);
    EXPECT_EQ (&qv::shellKernels(), &avx);
    std::mt19937 rng (5);

    for (const int n : { 1, 5, 8, 16, 23, 512 })
        for (const bool awkward : { false, true })
        {
            const auto x = signal (n, rng, awkward);
            double s0 = 0.5, s1 = 0.5;
            float l0 = 0.0f, l1 = 0.0f;
            plain.meter (x.data(), n, s0, l0);
            avx.meter (x.data(), n, s1, l1);
            EXPECT_TRUE (sameSum (s0, s1)) << n << ": " << s0 << " " << s1;
            EXPECT_EQ (l0, l1) << n;

            // Fade 0 (the fused pass), and a share of the dry at rest; the
            // ring shorter than the block's reach, so its wrap falls inside.
            const int ringLength = n + 7;
            const auto ring = signal (ringLength, rng, awkward);
            for (const float fade : { 0.0f, 0.25f, 1.0f })
                for (const int start : { 0, ringLength - 3 })
                {
                    auto o0 = signal (n, rng, awkward), o1 = o0;
                    double t0 = 0.0, t1 = 0.0;
                    float m0 = 0.0f, m1 = 0.0f;
                    plain.restChannel (o0.data(), ring.data(), ringLength, start, n, fade, 1.0f - fade, t0, m0);
                    avx.restChannel (o1.data(), ring.data(), ringLength, start, n, fade, 1.0f - fade, t1, m1);
                    EXPECT_TRUE (sameBits (o0, o1)) << n << " fade " << fade << " start " << start;
                    EXPECT_TRUE (sameSum (t0, t1)) << n << " fade " << fade << ": " << t0 << " " << t1;
                    EXPECT_EQ (m0, m1) << n << " fade " << fade;
                    for (const float v : o0)
                        EXPECT_TRUE (std::isfinite (v));
                }
        }
}
} // namespace
