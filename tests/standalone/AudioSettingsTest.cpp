// The standalone's audio settings against a card of four inputs: what the
// dialog says and offers, and that switching on what it offers brings the
// card's inputs 3 and 4 to the Reference bus of the processor as the
// application plays it.
#include "tarvelo/standalone/AudioSettings.h"
#include "FakeDevice.h"
#include "ProbeProcessor.h"
#include <gtest/gtest.h>

namespace
{

template <typename T>
void collect (juce::Component& root, std::vector<T*>& found)
{
    for (auto* child : root.getChildren())
    {
        if (auto* t = dynamic_cast<T*> (child))
            found.push_back (t);
        collect (*child, found);
    }
}

/** The selector's list of input channels, found by the label JUCE attaches to it. */
juce::ListBox* inputList (juce::Component& root)
{
    std::vector<juce::Label*> labels;
    collect (root, labels);
    for (auto* label : labels)
        if (label->getText() == "Active input channels:")
            return dynamic_cast<juce::ListBox*> (label->getAttachedComponent());
    return nullptr;
}

} // namespace

TEST (StandaloneAudioSettings, OffersAllFourInputsAndSwitchingThemOnFeedsTheReferenceFromInputs3And4)
{
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (std::make_unique<qv::test::FakeDeviceType> (4));
    // A card opened with two inputs (as the application opened one before it
    // asked for four, and as settings saved then still say).
    ASSERT_EQ (manager.initialise (2, 2, nullptr, false), "");
    auto probe = qv::test::ProbeProcessor::asInTheStandalone();
    juce::AudioProcessorPlayer player;
    player.setProcessor (probe.get());
    manager.addAudioCallback (&player);

    juce::Value mute (false);
    qv::AudioSettings settings (manager, mute);
    settings.getSelector().resized();

    EXPECT_EQ (settings.getNote().getText(), juce::String (qv::referenceInputsNote));
    EXPECT_TRUE (settings.getNote().getText().contains ("Inputs 3 and 4 feed the Reference"));

    auto* list = inputList (settings);
    ASSERT_NE (list, nullptr);
    ASSERT_NE (list->getModel(), nullptr);
    // The four inputs in two pairs: the channel's and the Reference's.
    EXPECT_EQ (list->getModel()->getNumRows(), 2);

    qv::test::deviceOf (manager).runBlock();
    EXPECT_EQ (probe->channel, (std::array<float, 2> { 1.0f, 2.0f }));
    // No reference yet: the bus is absent (-1) or silent.
    EXPECT_LE (probe->reference[0], 0.0f);
    EXPECT_LE (probe->reference[1], 0.0f);

    // The user switches the second pair on (JUCE's list does on Return).
    list->getModel()->returnKeyPressed (1);
    EXPECT_EQ (manager.getAudioDeviceSetup().inputChannels.toString (2), "1111");
    qv::test::deviceOf (manager).runBlock();
    EXPECT_EQ (probe->channel, (std::array<float, 2> { 1.0f, 2.0f }));
    EXPECT_EQ (probe->reference, (std::array<float, 2> { 3.0f, 4.0f }));

    manager.removeAudioCallback (&player);
    player.setProcessor (nullptr);
}
