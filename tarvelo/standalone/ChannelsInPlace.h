#pragma once
// Gives the standalone's processor the card's inputs at their own places,
// whatever the card passes: inputs 1 and 2 the channel, 3 and 4 the
// Reference, outputs 1 and 2 its output. JUCE's devices pass their active
// channels only, packed: JACK the ports that are connected (with "Input R"
// left open, "Reference L" became the channel's right), ALSA the inputs
// asked for, while it counts as active the minimum a card holds open, which
// made JUCE's standalone read past the list it was given and crash. A
// channel or a Reference on its left input alone is taken as mono.
#include <juce_audio_devices/juce_audio_devices.h>
#include <array>
#include <memory>

namespace qv
{

class ChannelsInPlace : public juce::AudioIODeviceCallback
{
public:
    static constexpr int inputs = 4, outputs = 2;

    /** inner: what plays the processor; it is started with a device of
        exactly four inputs and two outputs, all active. */
    ChannelsInPlace (juce::AudioIODeviceCallback& inner, juce::AudioDeviceManager& manager);
    ~ChannelsInPlace() override;

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& message) override;

private:
    static constexpr int maxPassed = 64;

    /** The card's channel numbers of the channels a callback passes, in order. */
    struct Places
    {
        std::array<int, maxPassed> index {};
        int count = 0;
        static Places of (const juce::BigInteger& bits);
        static Places first (int n);
    };
    /** JACK passes its active channels, ALSA those asked for: the one whose
        count is what the callback passes. */
    static const Places& choose (const Places& active, const Places& asked, Places& fallback, int passed);

    void run (const float* const* in, int numIn, float* const* out, int numOut, int offset, int numSamples,
              const juce::AudioIODeviceCallbackContext& context);

    class FixedChannels;

    juce::AudioIODeviceCallback& inner;
    juce::AudioDeviceManager& manager;
    std::unique_ptr<FixedChannels> shown;
    Places activeIns, askedIns, activeOuts, askedOuts, fallbackIns, fallbackOuts;
    juce::AudioBuffer<float> silence, scratch;
};

} // namespace qv
