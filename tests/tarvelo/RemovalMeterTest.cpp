#include <gtest/gtest.h>
#include <cmath>
#include "tarvelo/engine/RemovalMeter.h"

namespace tarvelo
{
namespace
{

// Band sums with the same content in every band: channel, reference,
// estimate and output power; unit scales, so the figures are the sums'.
struct Window
{
    double sum4[numBands][4];
    double c[numBands], bw[numBands];

    Window (double in, double est, double out)
    {
        for (int b = 0; b < numBands; ++b)
        {
            sum4[b][0] = in;
            sum4[b][1] = 0.0;
            sum4[b][2] = est;
            sum4[b][3] = out;
            c[b] = bw[b] = 1.0;
        }
    }
};

constexpr double hop = 0.01;    // seconds per window

void play (RemovalMeter& m, const Window& w, double seconds, bool counts = true, double strength = 1.0)
{
    for (int i = 0; i < (int) std::lround (seconds / hop); ++i)
        m.addWindow (hop, counts, w.sum4, w.c, w.bw, 1.0, strength);
}

TEST (RemovalMeter, DecibelsOfTheTwoSums)
{
    struct Case { double bleed, left, db; };
    const Case cases[] = {
        { 0.0, 0.0, 0.0 },                  // no bleed says nothing
        { 1e-13, 0.0, 0.0 },
        { 1.0, 1.0, 0.0 },                  // all of it left
        { 1.0, 0.1, 10.0 },
        { 1.0, 1e-3, 30.0 },
        { 1.0, 0.0, 60.0 },                 // none left: the floor's 60 dB
        { 1.0, 1e-9, 60.0 },
        { 1.0, 2.0, 0.0 },                  // never below 0
        { std::nan (""), 1.0, 0.0 },
        { 1.0, std::nan (""), 0.0 },
        { INFINITY, 1.0, 60.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (RemovalMeter::decibels (c.bleed, c.left), c.db, 1e-9) << c.bleed << " / " << c.left;
}

TEST (RemovalMeter, BleedIsTheSmallerOfEstimateAndChannelAndKeepsTheBandsGain)
{
    // A channel of 1 holding an estimated bleed of 0.25, turned down to 0.1:
    // of the bleed 0.25, 0.025 is left, 10 dB, whatever the estimate's size.
    RemovalMeter m;
    m.clear();
    play (m, Window (1.0, 0.25, 0.1), 1.0);
    EXPECT_NEAR (m.totalDb(), 10.0, 1e-9);
    EXPECT_NEAR (m.recentDb(), 10.0, 1e-9);
    EXPECT_TRUE (m.measured());

    // An estimate above the channel counts as the channel: a gain of 1
    // where the estimate says bleed removes nothing.
    m.clear();
    play (m, Window (1.0, 4.0, 1.0), 1.0);
    EXPECT_EQ (m.totalDb(), 0.0);

    // The strength scales the estimate as the mask uses it: bands weigh in
    // by it against a band whose gain differs.
    m.clear();
    play (m, Window (1.0, 0.5, 0.01), 1.0, true, 1.0);     // 20 dB where the bleed is 0.5
    play (m, Window (1.0, 0.25, 1.0), 1.0, true, 2.0);     // 0 dB where it is 0.5 at strength 2
    EXPECT_NEAR (m.totalDb(), 10.0 * std::log10 (1.0 / (0.5 * (0.01 + 1.0))), 1e-9);
}

TEST (RemovalMeter, RecentSpanChangesFourTimesASecondAndForgetsTheOldWhileTheTotalKeepsAll)
{
    RemovalMeter m;
    m.clear();
    play (m, Window (1.0, 1.0, 0.01), 2.0);        // 20 dB for two seconds
    int changes = 0;
    double last = m.recentDb();
    const Window kept (1.0, 1.0, 1.0);
    for (int i = 0; i < 400; ++i)                   // then 0 dB (nothing taken) for four
    {
        m.addWindow (hop, true, kept.sum4, kept.c, kept.bw, 1.0, 1.0);
        changes += m.recentDb() != last;
        last = m.recentDb();
    }
    EXPECT_LE (changes, 16 + 1);
    EXPECT_GT (changes, 4);
    EXPECT_EQ (m.recentDb(), 0.0) << "after more than its span the recent figure holds only the new";
    EXPECT_NEAR (m.totalDb(), 10.0 * std::log10 (6.0 / (2.0 * 0.01 + 4.0)), 1e-6);

    // Windows that do not count (no reference) add time only: the recent
    // figure empties to 0, the total stays.
    const double total = m.totalDb();
    play (m, Window (1.0, 1.0, 0.01), 4.0, false);
    EXPECT_EQ (m.recentDb(), 0.0);
    EXPECT_EQ (m.totalDb(), total);

    // Sums that are not numbers are skipped.
    m.clear();
    play (m, Window (std::nan (""), 1.0, 0.1), 1.0);
    play (m, Window (1.0, 1.0, INFINITY), 1.0);
    EXPECT_FALSE (m.measured());
    EXPECT_EQ (m.totalDb(), 0.0);
}

} // namespace
} // namespace tarvelo
