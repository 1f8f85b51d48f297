// The frame's loops in their plain and AVX forms give the same bits, on the
// values where the two could part: NaN, infinities, the cleaning's edges,
// denormals and zeros' signs, glides moving or at rest, and a sub-block
// cut short.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>
#include "Shared/dsp/CpuFeatures.h"
#include "Shared/dsp/FrameKernels.h"
#include "Shared/dsp/FxProcessor.h"

namespace
{
using qv::fx::FrameKernels;
using qv::fx::Processor;

// Equality of bytes, not of values: two NaNs with the same bits match, while +0 and -0 differ,
// which == would judge the other way round. The sizes come first so memcmp stays inside both
// buffers.
template <typename T>
bool sameBits (const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), sizeof (T) * a.size()) == 0;
}

/** Noise with the awkward values strewn through it. */
std::vector<float> awkward (int n, std::mt19937& rng)
{
    const float tiny = (float) Processor::tiny, limit = (float) Processor::LIMIT;
    const float specials[] { std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 0.0f, -0.0f,
                             tiny, -tiny, std::nextafter (tiny, 1.0f), std::nextafter (tiny, 0.0f),
                             std::numeric_limits<float>::denorm_min(), -1e-39f, limit, -limit,
                             std::nextafter (limit, 100.0f), 1e30f, -1e30f };
    std::normal_distribution<float> d (0.0f, 0.5f);
    std::vector<float> v ((size_t) n);
    // Each fifth sample from index 2 on is a special value, taken in turn: index 2 is the NaN, 7
    // is +infinity, 12 is -infinity. The sixteen are all in by index 77, so a run of 128 holds the
    // full set, a run of 37 the first seven and a run of 1 none.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = i % 5 == 2 ? specials[(i / 5) % std::size (specials)] : d (rng);
    return v;
}

class FrameKernelsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the AVX loops are not executed
        // where their instructions do not exist.
        if (! qv::cpuHasAvx())
            GTEST_SKIP() << "no AVX on this processor: only the plain form runs";
    }
    const FrameKernels& plain = qv::fx::frameKernels (false);
    const FrameKernels& avx = qv::fx::frameKernels (true);
    // The seed is fixed and gtest makes a new fixture for each test, so the values do not depend
    // on which tests ran before.
    std::mt19937 rng { 11 };
};

TEST_F (FrameKernelsTest, CleaningAndWideningAgree)
{
    // Compared by address: on a processor with AVX the call without an argument has to return the
    // very object that the call with true returns.
    EXPECT_EQ (&qv::fx::frameKernels(), &avx);
    // AVX takes eight floats at a time: 1 and 7 fall short of one vector, 8 fills it, 37 leaves a
    // tail of five and 128 leaves none.
    for (const int n : { 1, 7, 8, 37, 128 })
    {
        const auto src = awkward (n, rng);
        std::vector<double> d0 ((size_t) n), d1 ((size_t) n);
        plain.cleanRun (src.data(), d0.data(), n);
        avx.cleanRun (src.data(), d1.data(), n);
        EXPECT_TRUE (sameBits (d0, d1)) << n;

        for (const bool toDoubles : { true, false })
        {
            // The 9.0 marks doubles that were not written. On the pass with a null destination
            // both vectors keep it, so there the line and the peak carry the comparison.
            std::vector<double> e0 ((size_t) n, 9.0), e1 = e0;
            std::vector<float> l0 ((size_t) n), l1 ((size_t) n);
            // A start above zero makes both forms deal with a value carried in from an earlier
            // run. The later comparison is by value, so a NaN in either one fails.
            float top0 = 0.25f, top1 = 0.25f;
            plain.cleanIntoLine (src.data(), toDoubles ? e0.data() : nullptr, l0.data(), n, top0);
            avx.cleanIntoLine (src.data(), toDoubles ? e1.data() : nullptr, l1.data(), n, top1);
            EXPECT_TRUE (sameBits (e0, e1) && sameBits (l0, l1)) << n;
            EXPECT_EQ (top0, top1) << n;
        }

        plain.toDouble (src.data(), d0.data(), n);
        avx.toDouble (src.data(), d1.data(), n);
        EXPECT_TRUE (sameBits (d0, d1)) << n;
    }
}

// Runs both forms of the final mix over the same input, stereo and mono, and asks for the same
// samples, the same peak and the same fault answer.
TEST_F (FrameKernelsTest, MixAgreesMovingAtRestAndOnAFault)
{
    struct Case
    {
        const char* name;
        qv::fx::Ramps ramps;
        bool fault;
    };
    // The eight numbers are four pairs, in the order mix, gain, bypass, gate, as the names of the
    // cases show. A pair of equal numbers is a value at rest, an unequal one a glide across the
    // run.
    const Case cases[] {
        { "at rest, unity", { 1, 1, 1, 1, 0, 0, 1, 1 }, false },
        { "at rest, half mix and gain", { 0.5, 0.5, 0.7, 0.7, 0, 0, 1, 1 }, false },
        { "mix and gain gliding", { 0.2, 0.3, 1.0, 0.9, 0, 0, 1, 1 }, false },
        { "bypass and gate moving", { 1, 1, 2.0, 2.0, 0.1, 0.4, 0.0, 0.25 }, false },
        { "a sample out of bound", { 1, 1, 1, 1, 0, 0, 1, 1 }, true },
    };
    std::normal_distribution<double> d (0.0, 0.5);
    for (const auto& c : cases)
        for (const int m : { 128, 77, 3 })
        {
            std::vector<double> inL ((size_t) m), inR ((size_t) m);
            std::vector<float> dL ((size_t) m), dR ((size_t) m);
            for (int i = 0; i < m; ++i)
            {
                inL[(size_t) i] = d (rng);
                // Negative zeros and a denormal double are strewn into the right side only. The
                // run of 3 is too short to reach either: the first of them sits at index 3.
                inR[(size_t) i] = i % 9 == 4 ? -0.0 : (i % 11 == 3 ? 1e-310 : d (rng));
                dL[(size_t) i] = (float) d (rng);
                dR[(size_t) i] = (float) d (rng);
            }
            // The bad sample lands at index 64, 38 or 1. In the run of 3 that is inside a stretch
            // shorter than one vector of four doubles.
            if (c.fault)
                inR[(size_t) m / 2] = std::numeric_limits<double>::quiet_NaN();

            for (const bool mono : { false, true })
            {
                std::vector<float> oL0 ((size_t) m), oR0 ((size_t) m), oL1 ((size_t) m), oR1 ((size_t) m);
                double peak0 = 0.125, peak1 = 0.125;
                // The fault sits in the right input, yet it must also be reported when the right
                // output is null.
                const bool f0 = plain.mixRun (inL.data(), inR.data(), dL.data(), dR.data(), oL0.data(),
                                              mono ? nullptr : oR0.data(), m, c.ramps, peak0);
                const bool f1 = avx.mixRun (inL.data(), inR.data(), dL.data(), dR.data(), oL1.data(),
                                            mono ? nullptr : oR1.data(), m, c.ramps, peak1);
                EXPECT_EQ (f0, c.fault) << c.name << " " << m;
                EXPECT_EQ (f1, c.fault) << c.name << " " << m;
                // This holds for the faulty case too: both forms must leave the same samples
                // behind. In mono the two right vectors stay at their zeros.
                EXPECT_TRUE (sameBits (oL0, oL1) && sameBits (oR0, oR1)) << c.name << " " << m << (mono ? " mono" : "");
                EXPECT_EQ (std::memcmp (&peak0, &peak1, sizeof peak0), 0) << c.name << " " << m;
            }
        }
}
} // namespace
