// The first pass over a recording: without a sounding reference it finds
// nothing and changes no setting; what it sets for a room follows its length.
#include <gtest/gtest.h>

#include "EngineRig.h"
#include "tarvelo/engine/RecordingAnalysis.h"

using namespace enginetest;

TEST (RecordingAnalysis, WithoutASoundingReferenceNothingIsFoundOrChanged)
{
    const auto channel = noise (48000, 0.3);
    const auto silent = silence (48000);
    // The cast gives the list one element type; a bare nullptr beside &silent would not deduce.
    for (const std::vector<float>* ref : { (const std::vector<float>*) nullptr, &silent })
    {
        const auto a = tarvelo::analyseRecording (channel.data(), channel.data(), ref != nullptr ? ref->data() : nullptr,
                                                  nullptr, 48000, 48000.0);
        // A reference that is present but all zeros must count as none, just like a null pointer.
        EXPECT_FALSE (a.hasReference);
        EXPECT_EQ (a.offset.confidence, 0.0);
        auto p = defaultSettings();
        const auto before = p;
        tarvelo::applyAnalysis (a, p.data());
        EXPECT_EQ (p, before);
    }
}

TEST (RecordingAnalysis, ALongRoomIsCutByTheTailsOwnStrengthAShortOneByTheStrengthAHallAtItsLongest)
{
    namespace setting = tarvelo::setting;
    struct Case { double tailMs; float tail, strength, diffuse, quality; };
    // Between 250 and 400 ms strength falls from 150 to 120 while diffuse rises from 100 to 400;
    // 325 ms, halfway, pins the blend at 135 and 250. The tail follows the measured length up to
    // 500 ms, but 600 ms already jumps to 1000 with quality 2.
    for (auto c : { Case { 0.0, 0.0f, 120.0f, 100.0f, 1.0f }, Case { 150.0, 150.0f, 150.0f, 100.0f, 1.0f },
                    Case { 250.0, 250.0f, 150.0f, 100.0f, 1.0f }, Case { 325.0, 325.0f, 135.0f, 250.0f, 1.0f },
                    Case { 400.0, 400.0f, 120.0f, 400.0f, 1.0f }, Case { 500.0, 500.0f, 120.0f, 400.0f, 1.0f },
                    Case { 600.0, 1000.0f, 130.0f, 450.0f, 2.0f }, Case { 1000.0, 1000.0f, 130.0f, 450.0f, 2.0f } })
    {
        tarvelo::RecordingAnalysis a;
        // Only these two fields are set, so the rest of the analysis stays at its defaults and the
        // length alone tells the cases apart.
        a.hasReference = true;
        a.tailMs = c.tailMs;
        auto p = defaultSettings();
        tarvelo::applyAnalysis (a, p.data());
        EXPECT_EQ (p[setting::tail], c.tail) << c.tailMs;
        EXPECT_FLOAT_EQ (p[setting::strength], c.strength) << c.tailMs;
        EXPECT_FLOAT_EQ (p[setting::diffuse], c.diffuse) << c.tailMs;
        EXPECT_EQ (p[setting::quality], c.quality) << c.tailMs;
    }
}
