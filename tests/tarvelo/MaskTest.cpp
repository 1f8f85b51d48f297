// The engine's building blocks on their own: settings table, transform,
// band and focus tables, the path quantile and the mask arithmetic.
#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <complex>
#include <random>
#include "tarvelo/engine/ChunkRing.h"
#include "tarvelo/engine/EngineSettings.h"
#include "tarvelo/engine/Fft.h"
#include "tarvelo/engine/Mask.h"
#include "tarvelo/engine/SpectralState.h"

using namespace tarvelo;

namespace
{
const double pi = 3.14159265358979323846;
}

TEST (EngineSettings, TableOrderRangesAndDefaults)
{
    const auto s = engineSettings();
    ASSERT_EQ (s.size(), (size_t) setting::count);   // the fifteen, then the settings appended after them
    const char* ids[] { "strength", "reduction", "threshold", "smoothing", "low", "high", "mix", "out",
                        "attack", "release", "hold", "mode", "path", "quality", "bypass" };
    const float defs[] { 120, 18, -18, 50, 20, 20000, 100, 0, 2, 120, 60, 0, 0, 1, 0 };
    for (size_t i = 0; i < std::size (ids); ++i)
    {
        EXPECT_EQ (s[i].id, ids[i]);
        EXPECT_EQ (s[i].def, defs[i]) << ids[i];
        EXPECT_LE (s[i].min, s[i].def);
        EXPECT_GE (s[i].max, s[i].def);
    }
    EXPECT_EQ (setting::mix, 6);
    EXPECT_EQ (setting::out, 7);
    EXPECT_EQ (setting::quality, 13);
    EXPECT_EQ (setting::bypass, 14);

    EXPECT_EQ (s[setting::mode].kind, qv::ParamSpec::choice);
    EXPECT_EQ (s[setting::mode].max, 1.0f);
    EXPECT_EQ (s[setting::path].options, juce::StringArray ({ "Adaptive", "Learned" }));
    EXPECT_EQ (s[setting::quality].max, 2.0f);
    EXPECT_EQ (s[setting::quality].options.size(), 3);
    EXPECT_EQ (s[setting::bypass].kind, qv::ParamSpec::toggle);
    EXPECT_EQ (s[setting::out].name, "OUTPUT");
    EXPECT_EQ (s[setting::out].min, -24.0f);
    EXPECT_EQ (s[setting::hold].taper, qv::ParamSpec::time);
    EXPECT_EQ (s[setting::low].taper, qv::ParamSpec::logarithmic);
    EXPECT_EQ (s[setting::reduction].unit, "dB");
    EXPECT_TRUE (s[setting::mode].unit.isEmpty());
}

TEST (EngineSettings, MiddleOfTheTravel)
{
    const auto s = engineSettings();
    struct Case { int position; double middle; double tolerance; };
    for (auto c : { Case { setting::attack, 10.0, 1e-4 }, Case { setting::release, 100.0, 1e-4 },
                    Case { setting::hold, 250.0, 1e-4 }, Case { setting::low, 632.456, 1e-3 },
                    Case { setting::high, 632.456, 1e-3 }, Case { setting::reduction, 30.0, 1e-6 },
                    Case { setting::out, 0.0, 1e-6 }, Case { setting::strength, 100.0, 1e-6 } })
        EXPECT_NEAR (qv::valueFromPosition (s[(size_t) c.position], 0.5), c.middle, c.tolerance) << s[(size_t) c.position].id;
}

TEST (EngineSettings, ChoicesRoundHalvesToEven)
{
    struct Case { float value; int quality; };
    for (auto c : { Case { 1.5f, 2 }, Case { 0.5f, 0 }, Case { 2.5f, 2 }, Case { -3.0f, 0 }, Case { 7.0f, 2 },
                    Case { 1.4f, 1 }, Case { std::nanf (""), 0 } })
        EXPECT_EQ (readQuality (c.value), c.quality) << c.value;

    EXPECT_NE (readChoice (2.0f), 1);     // mode 2 is Reference
    EXPECT_EQ (readChoice (0.6f), 1);     // Gate
    EXPECT_EQ (readChoice (0.5f), 0);
    EXPECT_NE (readChoice (std::nanf ("")), 1);
    EXPECT_NE (readChoice (1e30f), 1);
}

TEST (EngineSettings, WindowLengthDoublesStrictlyAbove60kHz)
{
    EXPECT_EQ (windowLengthFor (0, 48000.0), 512);
    EXPECT_EQ (windowLengthFor (1, 60000.0), 1024);
    EXPECT_EQ (windowLengthFor (1, 60001.0), 2048);
    EXPECT_EQ (windowLengthFor (2, 96000.0), 4096);
}

TEST (Fft, MatchesDirectTransformAndInverts)
{
    for (int n : { 8, 64, 1024 })
    {
        Fft fft (n);
        std::mt19937 rng ((unsigned) n);
        std::uniform_real_distribution<double> u (-1.0, 1.0);
        std::vector<double> re ((size_t) n), im ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            re[(size_t) i] = u (rng);
            im[(size_t) i] = u (rng);
        }
        const auto re0 = re, im0 = im;
        fft.forward (re.data(), im.data());

        double worst = 0.0;
        for (int k = 0; k < n; ++k)
        {
            std::complex<long double> acc = 0;
            for (int t = 0; t < n; ++t)
                acc += std::complex<long double> (re0[(size_t) t], im0[(size_t) t])
                       * std::polar<long double> (1.0L, -2.0L * (long double) pi * k * t / n);
            worst = std::max (worst, (double) std::abs (acc - std::complex<long double> (re[(size_t) k], im[(size_t) k])));
        }
        EXPECT_LT (worst, 1e-12 * n) << n;

        fft.inverse (re.data(), im.data());
        for (int i = 0; i < n; ++i)
        {
            EXPECT_NEAR (re[(size_t) i], re0[(size_t) i], 1e-14);
            EXPECT_NEAR (im[(size_t) i], im0[(size_t) i], 1e-14);
        }
    }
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

TEST (Fft, SameBitsAsTheTextbookLoop)
{
    // The transform as written out: bit reversal, then for len = 2 .. N the
    // butterflies with k = j N / len. Any reordering of the arithmetic shows.
    auto reference = [] (std::vector<double>& re, std::vector<double>& im, bool inverse)
    {
        const int n = (int) re.size();
        int bits = 0;
        while ((1 << bits) < n)
            ++bits;
        for (int i = 0; i < n; ++i)
        {
            int r = 0;
            for (int b = 0; b < bits; ++b)
                if (i & (1 << b))
                    r |= 1 << (bits - 1 - b);
            if (i < r)
            {
                std::swap (re[(size_t) i], re[(size_t) r]);
                std::swap (im[(size_t) i], im[(size_t) r]);
            }
        }
        for (int len = 2; len <= n; len *= 2)
        {
            const int m = len / 2, stride = n / len;
            for (int s = 0; s < n; s += len)
                for (int j = 0; j < m; ++j)
                {
                    const int k = j * stride;
                    const double wr = std::cos (2.0 * pi * k / n);
                    const double wi = inverse ? std::sin (2.0 * pi * k / n) : -std::sin (2.0 * pi * k / n);
                    const size_t a = (size_t) (s + j), b = a + (size_t) m;
                    const double xr = re[b] * wr - im[b] * wi, xi = re[b] * wi + im[b] * wr;
                    re[b] = re[a] - xr; im[b] = im[a] - xi;
                    re[a] = re[a] + xr; im[a] = im[a] + xi;
                }
        }
        if (inverse)
            for (int i = 0; i < n; ++i)
            {
                re[(size_t) i] /= n;
                im[(size_t) i] /= n;
            }
    };

    // Every length, with the vector forms and with the plain ones.
    std::vector<std::pair<int, bool>> cases;
    for (int n : { 4, 8, 16, 32, 128, 512, 1024, 2048, 4096 })
        for (bool vector : { true, false })
            cases.emplace_back (n, vector);
    for (const auto& [n, vector] : cases)
    {
        Fft fft (n, vector);
        std::mt19937 rng ((unsigned) n + 1);
        std::uniform_real_distribution<double> u (-1.0, 1.0);
        std::vector<double> re ((size_t) n), im ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            // Some exact zeros: the butterflies with the twiddle 1 take x = b,
            // which may differ from b w only in the sign of a zero.
            re[(size_t) i] = i % 7 == 3 ? 0.0 : u (rng);
            im[(size_t) i] = i % 5 == 1 ? 0.0 : u (rng);
        }
        for (bool inverse : { false, true })
        {
            auto r1 = re, i1 = im, r2 = re, i2 = im;
            if (inverse)
                fft.inverse (r1.data(), i1.data());
            else
                fft.forward (r1.data(), i1.data());
            reference (r2, i2, inverse);
            // The out-of-place forms the engine uses give the same bits.
            std::vector<double> r3 ((size_t) n), i3 ((size_t) n);
            if (inverse)
            {
                fft.inverseUnscaledFrom (re.data(), im.data(), r3.data(), i3.data());
                for (int i = 0; i < n; ++i)
                {
                    r3[(size_t) i] *= 1.0 / n;
                    i3[(size_t) i] *= 1.0 / n;
                }
            }
            else
            {
                fft.forwardFrom (re.data(), im.data(), r3.data(), i3.data());
            }
            int differing = 0;
            for (int i = 0; i < n; ++i)
                differing += (r1[(size_t) i] != r2[(size_t) i]) + (i1[(size_t) i] != i2[(size_t) i])
                           + (r3[(size_t) i] != r2[(size_t) i]) + (i3[(size_t) i] != i2[(size_t) i]);
            EXPECT_EQ (differing, 0) << n << (inverse ? " inverse" : " forward") << (vector ? "" : " plain");
        }

        // The engine's fused forms: the window applied while reading a ring
        // (oldest sample at start, wrapping), and the real gains on each bin
        // and its mirror applied while reading the spectrum.
        std::vector<double> win ((size_t) n), gains ((size_t) n / 2 + 1);
        for (int i = 0; i < n; ++i)
            win[(size_t) i] = std::sin (pi * (i + 0.5) / n);
        for (auto& g : gains)
            g = u (rng);
        for (int start : { 0, n / 4, 3 * n / 4, 4 % n })     // the last: not on a quarter of the ring
        {
            auto wr = re, wi = im;
            for (int i = 0; i < n; ++i)
            {
                wr[(size_t) i] = win[(size_t) i] * re[(size_t) ((start + i) & (n - 1))];
                wi[(size_t) i] = win[(size_t) i] * im[(size_t) ((start + i) & (n - 1))];
            }
            reference (wr, wi, false);
            std::vector<double> r4 ((size_t) n), i4 ((size_t) n);
            fft.forwardWindowed (re.data(), im.data(), win.data(), start, r4.data(), i4.data());
            EXPECT_EQ (r4, wr) << n << " windowed from " << start << (vector ? "" : " plain");
            EXPECT_EQ (i4, wi) << n << " windowed from " << start << (vector ? "" : " plain");
        }
        auto gr = re, gi = im;
        for (int k = 0; k < n; ++k)
        {
            const double g = gains[(size_t) (k <= n / 2 ? k : n - k)];
            gr[(size_t) k] *= g;
            gi[(size_t) k] *= g;
        }
        reference (gr, gi, true);
        std::vector<double> r5 ((size_t) n), i5 ((size_t) n);
        fft.inverseMasked (re.data(), im.data(), gains.data(), r5.data(), i5.data());
        for (int i = 0; i < n; ++i)
        {
            r5[(size_t) i] *= 1.0 / n;
            i5[(size_t) i] *= 1.0 / n;
        }
        EXPECT_EQ (r5, gr) << n << " masked inverse" << (vector ? "" : " plain");
        EXPECT_EQ (i5, gi) << n << " masked inverse" << (vector ? "" : " plain");
    }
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
