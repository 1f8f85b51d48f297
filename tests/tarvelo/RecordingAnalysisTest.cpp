// The first pass over a recording: without a sounding reference it finds
// nothing and changes no setting.
#include <gtest/gtest.h>

#include "EngineRig.h"
#include "tarvelo/engine/RecordingAnalysis.h"

using namespace enginetest;

TEST (RecordingAnalysis, WithoutASoundingReferenceNothingIsFoundOrChanged)
{
    const auto channel = noise (48000, 0.3);
    const auto silent = silence (48000);
    for (const std::vector<float>* ref : { (const std::vector<float>*) nullptr, &silent })
    {
        const auto a = tarvelo::analyseRecording (channel.data(), channel.data(), ref != nullptr ? ref->data() : nullptr,
                                                  nullptr, 48000, 48000.0);
        EXPECT_FALSE (a.hasReference);
        EXPECT_EQ (a.offset.confidence, 0.0);
        auto p = defaultSettings();
        const auto before = p;
        tarvelo::applyAnalysis (a, p.data());
        EXPECT_EQ (p, before);
    }
}
