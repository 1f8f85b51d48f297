#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qv::test
{

/** A play head the test steers: it gives `position` while `hasPosition`
    is set, and nothing otherwise. */
class TestPlayHead : public juce::AudioPlayHead
{
public:
    bool hasPosition = true;
    PositionInfo position;

    juce::Optional<PositionInfo> getPosition() const override;

    TestPlayHead& tempo (double bpm) { position.setBpm (bpm); return *this; }
    TestPlayHead& quarterNotes (double ppq) { position.setPpqPosition (ppq); return *this; }
    TestPlayHead& playing (bool isPlaying) { position.setIsPlaying (isPlaying); return *this; }
    TestPlayHead& timeSignature (int numerator, int denominator)
    {
        position.setTimeSignature (TimeSignature { numerator, denominator });
        return *this;
    }
};

} // namespace qv::test
