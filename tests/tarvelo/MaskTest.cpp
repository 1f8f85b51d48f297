// The mask of one window: target and floor, the held reference, gate and
// expansion, smoothing across frequency, and the same bits as the steps
// written out (with the room tail's term).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>
#include "tarvelo/engine/Mask.h"
#include "tarvelo/engine/SpectralState.h"

using namespace tarvelo;

namespace
{
/** A Normal-quality state at 48 kHz with flat tables, smoothing off. */
struct MaskFixture : ::testing::Test
{
    SpectralState st { 1024, 48000.0 };
    void SetUp() override
    {
        st.buildFocus (20.0, 20000.0, 0.0);
        std::fill (st.Hbin.begin(), st.Hbin.end(), 1.0);
    }
    /** Channel power 1 everywhere, reference power such that bleed = ratio. */
    void referenceWindow (double bleed, double s, double floor)
    {
        std::fill (st.PX.begin(), st.PX.end(), 1.0);
        std::fill (st.PR.begin(), st.PR.end(), bleed);
        std::fill (st.PRd.begin(), st.PRd.end(), 0.0);
        mask::referenceTarget (st, s, floor);
    }
};
}

TEST_F (MaskFixture, ReferenceTargetAndFloor)
{
    const double floor = std::pow (10.0, -18.0 / 20.0);
    referenceWindow (0.5, 1.0, floor);
    EXPECT_DOUBLE_EQ (st.T[100], 0.5);
    EXPECT_DOUBLE_EQ (st.PB[100], 0.5);
    referenceWindow (0.5, 2.0, floor);
    EXPECT_DOUBLE_EQ (st.T[100], floor);

    // A silent channel keeps the target at 1 whatever the estimate.
    std::fill (st.PX.begin(), st.PX.end(), 0.0);
    mask::referenceTarget (st, 1.0, floor);
    EXPECT_EQ (st.T[100], 1.0);
}

TEST_F (MaskFixture, HeldReferenceFallsWith12msAndReachesZero)
{
    std::fill (st.PX.begin(), st.PX.end(), 1.0);
    std::fill (st.PR.begin(), st.PR.end(), 1.0);
    mask::referenceTarget (st, 1.0, 0.1);
    std::fill (st.PR.begin(), st.PR.end(), 0.0);
    mask::referenceTarget (st, 1.0, 0.1);
    EXPECT_DOUBLE_EQ (st.PRd[10], std::exp (-st.hopSec / 0.012));
    for (int i = 0; i < 2000 && st.PRd[10] != 0.0; ++i)
        mask::referenceTarget (st, 1.0, 0.1);
    EXPECT_EQ (st.PRd[10], 0.0);
    EXPECT_EQ (st.Bp[10], 0.0);
}

TEST_F (MaskFixture, JustArrivedBleedClosesAtOnce)
{
    const double floor = 0.001;
    const double aUp = 0.5, aDn = 1e-3;    // a very slow release
    struct Case { double from, to; bool atOnce; };
    for (auto c : { Case { 0.1, 0.3, true }, Case { 0.1, 0.2, false } })
    {
        st.reset();
        referenceWindow (c.from, 1.0, floor);
        std::fill (st.G.begin(), st.G.end(), 1.0 - c.from);   // settled on the first estimate
        st.PRd.assign (st.PRd.size(), 0.0);
        std::fill (st.PR.begin(), st.PR.end(), c.to);
        mask::referenceTarget (st, 1.0, floor);
        mask::smoothInTime (st, aUp, aDn);
        EXPECT_EQ (st.J[100], c.atOnce ? 1 : 0) << c.to;
        if (c.atOnce)
            EXPECT_NEAR (st.G[100], 1.0 - c.to, 1e-12);
        else
            EXPECT_GT (st.G[100], 1.0 - c.to + 0.09);
    }
}

TEST_F (MaskFixture, GateHoldsThenExpandsTwoToOne)
{
    const double thr = std::pow (10.0, -18.0 / 10.0);
    const double floor = std::pow (10.0, -60.0 / 20.0);
    const int holdN = 11;

    std::fill (st.PX.begin(), st.PX.end(), 1.0);
    mask::gateTarget (st, thr, holdN, floor);
    EXPECT_EQ (st.T[50], 1.0);
    EXPECT_EQ (st.hold[50], holdN);

    // 24 dB down: 6 dB under the threshold of the (slowly falling) loud level.
    const double level = std::pow (10.0, -2.4);
    std::fill (st.PX.begin(), st.PX.end(), level);
    for (int i = 0; i < holdN; ++i)
    {
        mask::gateTarget (st, thr, holdN, floor);
        EXPECT_EQ (st.T[50], 1.0) << i;
    }
    mask::gateTarget (st, thr, holdN, floor);
    const double cutDb = 20.0 * std::log10 (st.T[50]);
    const double underDb = 10.0 * std::log10 (level / st.PB[50]);
    EXPECT_NEAR (cutDb, 2.0 * underDb, 1e-9);
    // 6 dB under the threshold, less the 1 dB per second the loud level fell meanwhile.
    EXPECT_NEAR (underDb, -6.0 + (holdN + 1) * st.hopSec, 1e-9);

    // ... but never deeper than the reduction.
    const double shallow = std::pow (10.0, -6.0 / 20.0);
    mask::gateTarget (st, thr, holdN, shallow);
    EXPECT_DOUBLE_EQ (st.T[50], shallow);

    // Silence after it: at the floor while the remembered level falls, until
    // it drops below 1e-30 and is exactly 0; then 0 >= 0 opens the gate.
    std::fill (st.PX.begin(), st.PX.end(), 0.0);
    mask::gateTarget (st, thr, holdN, floor);
    EXPECT_EQ (st.T[50], floor);
    st.pk[50] = 1e-30;
    mask::gateTarget (st, thr, holdN, floor);
    EXPECT_EQ (st.pk[50], 0.0);
    EXPECT_EQ (st.T[50], 1.0);
}

TEST_F (MaskFixture, AcrossFrequencyStaysWithinFloorAndOne)
{
    st.buildFocus (20.0, 20000.0, 100.0);
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> u (-0.5, 1.5);
    for (double& g : st.G)
        g = u (rng);
    st.cb[0] = 0.0;
    for (int k = 0; k <= st.half; ++k)
        st.cb[(size_t) k + 1] = st.cb[(size_t) k] + st.G[(size_t) k];
    mask::acrossFrequency (st, 0.25);
    for (double ga : st.GA)
    {
        EXPECT_GE (ga, 0.25);
        EXPECT_LE (ga, 1.0);
    }

    // Outside the focus range nothing changes.
    st.buildFocus (1000.0, 1000.0, 100.0);
    mask::acrossFrequency (st, 0.25);
    for (double ga : st.GA)
        EXPECT_EQ (ga, 1.0);
}

TEST (MaskArithmetic, SameBitsAsTheStepsWrittenOut)
{
    // The mask steps exactly as written out, bin by bin, against the engine's
    // (vectorised) forms on random spectra: any reordering shows. The cases
    // put the focus range's ends and the changes of width at every offset
    // within the vectors' groups of four bins.
    struct Case { int n; double low, high, smoothing; };
    for (const Case c : { Case { 1024, 300.0, 5000.0, 100.0 }, Case { 512, 20.0, 20000.0, 50.0 },
                          Case { 2048, 1000.0, 1400.0, 0.0 }, Case { 512, 150.0, 19000.0, 73.0 } })
    {
        SCOPED_TRACE (c.n);
        SCOPED_TRACE (c.smoothing);
        SpectralState st (c.n, 48000.0), ref (c.n, 48000.0);
        std::mt19937 rng (11);
        std::uniform_real_distribution<double> u (0.0, 1.0);
        const int half = st.half;
        for (auto* s : { &st, &ref })
            s->buildFocus (c.low, c.high, c.smoothing);
        for (int k = 0; k <= half; ++k)
        {
            const double px = u (rng) < 0.1 ? 0.0 : u (rng), pr = u (rng) < 0.2 ? 0.0 : u (rng) * 0.3;
            const double h = u (rng), prd = u (rng) * 0.2, g = u (rng), bp = u (rng) * 0.1;
            for (auto* s : { &st, &ref })
            {
                s->PX[(size_t) k] = px; s->PR[(size_t) k] = pr; s->Hbin[(size_t) k] = h;
                s->PRd[(size_t) k] = prd; s->G[(size_t) k] = g; s->Bp[(size_t) k] = bp;
            }
        }
        const double s = 1.2, floor = 0.126, aUp = 0.4, aDn = 0.05;

        mask::referenceTarget (st, s, floor);
        mask::smoothInTime (st, aUp, aDn);
        const double outPow = mask::acrossFrequency (st, floor, st.quad.data());

        std::vector<double> cx ((size_t) half + 2), cb ((size_t) half + 2);
        for (int k = 0; k <= half; ++k)
        {
            double d = ref.PRd[(size_t) k] * ref.tail;
            if (ref.PR[(size_t) k] > d)
                d = ref.PR[(size_t) k];
            else if (d < 1e-30)
                d = 0.0;
            ref.PRd[(size_t) k] = d;
            ref.PB[(size_t) k] = ref.Hbin[(size_t) k] * d;
            cx[(size_t) k + 1] = cx[(size_t) k] + ref.PX[(size_t) k];
            cb[(size_t) k + 1] = cb[(size_t) k] + ref.PB[(size_t) k];
            ref.T[(size_t) k] = 1.0;
        }
        for (int k = ref.kA; k <= ref.kB; ++k)
        {
            const int a = std::max (0, k - ref.w[(size_t) k]), b = std::min (half, k + ref.w[(size_t) k]);
            const double bs = cb[(size_t) b + 1] - cb[(size_t) a], xs = cx[(size_t) b + 1] - cx[(size_t) a];
            if (bs > 0 && xs > 0)
                ref.T[(size_t) k] = std::max (floor, 1 - s * bs / xs);
            ref.J[(size_t) k] = bs > 2 * ref.Bp[(size_t) k];
            ref.Bp[(size_t) k] = bs > 1e-30 ? bs : 0;
        }
        for (int k = 0; k <= half; ++k)
        {
            const double t = ref.T[(size_t) k];
            double g = ref.G[(size_t) k];
            if (t > g)
                g = g + (t - g) * aUp;
            else if (ref.J[(size_t) k])
                g = t;
            else
                g = g + (t - g) * aDn;
            if (g > 0.999999)
                g = 1;
            ref.G[(size_t) k] = g;
            cb[(size_t) k + 1] = cb[(size_t) k] + g;
        }
        for (int k = 0; k <= half; ++k)
        {
            double ga = 1;
            if (ref.fw[(size_t) k] > 0)
            {
                const int ww = (ref.w[(size_t) k] + 1) / 2;
                const int a = std::max (0, k - ww), b = std::min (half, k + ww);
                double gs = (cb[(size_t) b + 1] - cb[(size_t) a]) / (b - a + 1);
                gs = std::min (1.0, std::max (floor, gs));
                ga = 1 + ref.fw[(size_t) k] * (gs - 1);
            }
            ref.GA[(size_t) k] = ga;
        }

        EXPECT_EQ (st.PRd, ref.PRd);
        EXPECT_EQ (st.PB, ref.PB);
        EXPECT_EQ (st.T, ref.T);
        EXPECT_EQ (st.J, ref.J);
        EXPECT_EQ (st.Bp, ref.Bp);
        EXPECT_EQ (st.G, ref.G);
        EXPECT_EQ (st.GA, ref.GA);
        double inPow = 0.0, wantOut = 0.0;
        for (int k = 0; k <= half; ++k)
        {
            inPow += ref.PX[(size_t) k];
            wantOut += ref.PX[(size_t) k] * (ref.GA[(size_t) k] * ref.GA[(size_t) k]);
        }
        EXPECT_EQ (outPow, wantOut);
        ASSERT_GT (st.bandBinsEnd, half / 2);
        for (int k = 0; k < st.bandBinsEnd; ++k)
        {
            const double* q = st.quad.data() + 4 * k;
            const double g2 = ref.GA[(size_t) k] * ref.GA[(size_t) k];
            EXPECT_TRUE (q[0] == ref.PX[(size_t) k] && q[1] == ref.PR[(size_t) k] && q[2] == ref.PB[(size_t) k]
                         && q[3] == ref.PX[(size_t) k] * g2) << "quad of bin " << k;
        }
        EXPECT_EQ (st.cx[(size_t) half + 1], inPow);     // the engine's input power
        int closed = 0;
        for (double t : st.T)
            closed += t < 1.0;
        EXPECT_GT (closed, 10);    // the case really exercises the ratio
    }
}

TEST (MaskArithmetic, RoomTailTermJoinsTheEstimateBeforeTheRunningSums)
{
    // With a tail term the estimate is Hbin x held reference + term, and the
    // running sums of channel and estimate are taken over those, in bin order.
    SpectralState st (1024, 48000.0);
    std::mt19937 rng (12);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    const int half = st.half;
    st.buildFocus (20.0, 20000.0, 50.0);
    std::vector<double> term ((size_t) half + 1);
    for (int k = 0; k <= half; ++k)
    {
        st.PX[(size_t) k] = u (rng);
        st.PR[(size_t) k] = u (rng) < 0.2 ? 0.0 : u (rng);
        st.Hbin[(size_t) k] = u (rng);
        st.PRd[(size_t) k] = u (rng);
        term[(size_t) k] = 0.01 * u (rng);
    }
    auto want = st;
    mask::referenceTarget (st, 1.2, 0.1, term.data());

    double sx = 0.0, sb = 0.0;
    for (int k = 0; k <= half; ++k)
    {
        const double h = want.PRd[(size_t) k] * want.tail, pr = want.PR[(size_t) k];
        const double d = pr > h ? pr : (h < 1e-30 ? 0.0 : h);
        const double pb = want.Hbin[(size_t) k] * d + term[(size_t) k];
        sx = sx + want.PX[(size_t) k];
        sb = sb + pb;
        EXPECT_EQ (st.PRd[(size_t) k], d) << k;
        EXPECT_EQ (st.PB[(size_t) k], pb) << k;
        EXPECT_EQ (st.cx[(size_t) k + 1], sx) << k;
        EXPECT_EQ (st.cb[(size_t) k + 1], sb) << k;
    }
}
