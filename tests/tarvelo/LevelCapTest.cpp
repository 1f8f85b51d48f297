// The adaptive path's level cap: unity, or relative to the measured level
// of the bleed against the reference.
#include <gtest/gtest.h>

#include "tarvelo/engine/LevelCap.h"

TEST (LevelCap, UnityCapsAtOneAndRelativeFollowsTheBroadbandRelation)
{
    tarvelo::LevelCap cap;
    EXPECT_EQ (cap.capFor (1), 1.0);      // nothing measured
    // Eight chunks: bleed 4x the reference (6 dB louder), two with the snare on top.
    for (int c = 0; c < 8; ++c)
    {
        cap.add (c < 2 ? 40.0 : 4.0, 1.0);
        cap.add (c < 2 ? 40.0 : 4.0, 1.0);
        cap.push();
    }
    EXPECT_DOUBLE_EQ (cap.relation(), 4.0);
    EXPECT_EQ (cap.capFor (0), 1.0);
    EXPECT_DOUBLE_EQ (cap.capFor (1), 16.0);
    // A quiet chunk (reference under 5 % of the loudest) does not count.
    cap.add (0.0, 0.01);
    cap.push();
    EXPECT_DOUBLE_EQ (cap.relation(), 4.0);
    // A hot reference: the cap stays 1.
    cap.clear();
    for (int c = 0; c < 8; ++c)
    {
        cap.add (0.05, 1.0);
        cap.push();
    }
    EXPECT_EQ (cap.capFor (1), 1.0);
}
