/*
 * Checks a generated demo with two signals, main and side, against stored figures. One test walks
 * a table of sample rates and compares length, chosen samples, summed magnitudes and peak; the
 * other generates twice at a rate outside the table and demands identical output. The chosen
 * samples pin exact positions, while the sums cover everything between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include "tarvelo/SnareDemo.h"

namespace
{

// The index must lie below the length of its RateCase, since the test addresses the vectors with
// it directly.
struct Golden
{
    int index;
    double main, side;
};

struct RateCase
{
    double rate;
    // Works out at 4.8 seconds for each rate: 48000 * 4.8 = 230400 and 44100 * 4.8 = 211680.
    int length;
    double sumAbsMain, sumAbsSide;
    std::vector<Golden> samples;
};

// Figures from an independent double-precision model of the generator
// (the one the browser preview runs), seed 4711 with the product rounded
// in double: an integer-exact generator gives a different sound.
const RateCase rateCases[] = {
    { 48000.0, 230400, 4448.652993132311, 5624.419533505338,
      { { 0, -0.0036322456844950306, 0.22379999021577754 },
        { 1, -0.004321398229921027, -0.47813473484401414 },
        { 100, -0.04637302492948368, -0.16591264181877605 },
        { 14000, 0.0, 0.0 },
        { 14500, 0.007782825327307213, -0.13422212025305136 },
        { 28800, -0.18314952013149638, 0.05900275581327989 },
        { 30000, 0.07225453311441006, 0.07908405178336159 },
        { 100000, -0.00405212951942974, -0.0002637407346294956 },
        { 130000, -0.013862674472781633, -0.1137805478137194 },
        { 230399, 0.003399151312630587, -0.0313577657379917 } } },
    { 44100.0, 211680, 4045.6405123703616, 5317.859293534957,
      { { 0, -0.000944699703056468, 0.22913131963760427 },
        { 1, 0.0021348303202376124, -0.4894947254908403 },
        { 14000, 0.005936569795052283, -0.029380190292077172 },
        { 28800, -0.12241933653324558, 0.03732149044776017 },
        { 100000, 0.002290629308706703, -0.07889615221876665 },
        { 130000, 0.0, 0.0 } } },
};

double peakOf (const std::vector<float>& v)
{
    double p = 0.0;
    for (float x : v)
        p = std::max (p, (double) std::abs (x));
    return p;
}

TEST (SnareDemo, MatchesTheReferenceGeneratorSampleForSample)
{
    for (const auto& c : rateCases)
    {
        SCOPED_TRACE (c.rate);
        const auto demo = tarvelo::makeSnareDemo (c.rate);
        // Fatal on a wrong length, because the lookups below index without bounds checks. It ends
        // the whole test, so later rates are not tried.
        ASSERT_EQ ((int) demo.main.size(), c.length);
        ASSERT_EQ ((int) demo.side.size(), c.length);
        EXPECT_EQ (tarvelo::snareDemoLength (c.rate), c.length);

        for (const auto& g : c.samples)
        {
            EXPECT_NEAR (demo.main[(size_t) g.index], g.main, 1e-6) << "main at " << g.index;
            EXPECT_NEAR (demo.side[(size_t) g.index], g.side, 1e-6) << "side at " << g.index;
        }

        double sumMain = 0.0, sumSide = 0.0;
        for (size_t i = 0; i < demo.main.size(); ++i)
        {
            sumMain += std::abs (demo.main[i]);
            sumSide += std::abs (demo.side[i]);
        }
        // 1e-3 over 230400 samples leaves about 4e-9 each, so a steady level error too small for
        // the 1e-6 sample checks still shows here.
        EXPECT_NEAR (sumMain, c.sumAbsMain, 1e-3);
        EXPECT_NEAR (sumSide, c.sumAbsSide, 1e-3);

        EXPECT_NEAR (peakOf (demo.main), 0.7, 1e-6);
        EXPECT_NEAR (peakOf (demo.side), 0.7, 1e-6);
    }
}

TEST (SnareDemo, IsTheSameEveryTime)
{
    const auto a = tarvelo::makeSnareDemo (96000.0);
    const auto b = tarvelo::makeSnareDemo (96000.0);
    // Exact comparison, element by element: state leaking from one call into the next would show.
    EXPECT_EQ (a.main, b.main);
    EXPECT_EQ (a.side, b.side);
    EXPECT_EQ ((int) a.main.size(), 460800);
}

} // namespace
