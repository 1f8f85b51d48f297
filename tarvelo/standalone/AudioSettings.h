#pragma once
// The standalone application's audio settings: JUCE's device selector with
// all four inputs offered (JUCE's own dialog offers as many as the main bus
// has, two, and says nothing of the side-chain) and a note on which inputs
// are the channel and which the Reference.
#include <juce_audio_utils/juce_audio_utils.h>

namespace qv
{

extern const char* const referenceInputsNote;

class AudioSettings : public juce::Component
{
public:
    AudioSettings (juce::AudioDeviceManager& manager, juce::Value& muteInput);

    void paint (juce::Graphics& g) override;
    void resized() override;

    const juce::Label& getNote() const noexcept { return note; }
    juce::AudioDeviceSelectorComponent& getSelector() noexcept { return selector; }

private:
    juce::Label note;
    juce::ToggleButton mute;
    juce::AudioDeviceSelectorComponent selector;
};

} // namespace qv
