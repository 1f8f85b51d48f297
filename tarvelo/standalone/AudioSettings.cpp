/*
 * Lays out the input note, the mute switch and JUCE's device selector from top to bottom in one
 * panel.
 */
#include "AudioSettings.h"

namespace qv
{

const char* const referenceInputsNote =
    "Inputs 1 and 2 carry the channel to clean (input 1 alone: a mono channel). "
    "Inputs 3 and 4 feed the Reference, the leaking instrument's own microphone, "
    "left and right: switch all four on below. Under JACK, connect the channel to "
    "\"Input L\" and \"Input R\" and the reference to \"Reference L\" and \"Reference R\".";

AudioSettings::AudioSettings (juce::AudioDeviceManager& manager, juce::Value& muteInput)
    // Up to four inputs, offered in pairs: the channel's and the Reference's.
    : selector (manager, 0, 4, 0, 2, true, false, true, false)
{
    note.setText (referenceInputsNote, juce::dontSendNotification);
    note.setJustificationType (juce::Justification::topLeft);
    mute.setButtonText ("Mute audio input (no feedback loop through speakers)");
    // Shares the caller's value instead of copying it, so a click changes it there and a change
    // made there moves the switch.
    mute.getToggleStateValue().referTo (muteInput);
    for (auto* c : std::initializer_list<juce::Component*> { &note, &mute, &selector })
        addAndMakeVisible (c);
    // Comes last because it triggers resized(), which places the three children.
    setSize (520, 620);
}

void AudioSettings::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void AudioSettings::resized()
{
    // At 520 by 620 the margins leave 500 by 604; the note takes 90, the switch 26, and the
    // selector gets the remaining 488.
    auto r = getLocalBounds().reduced (10, 8);
    note.setBounds (r.removeFromTop (90));
    mute.setBounds (r.removeFromTop (26));
    selector.setBounds (r);
}

} // namespace qv
