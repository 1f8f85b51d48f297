/*
 * Stands between an audio device and an inner callback, which is given four inputs and two outputs
 * at fixed positions whichever device channels are active. JUCE hands over only the active
 * channels, packed together, so audioDeviceAboutToStart records their channel numbers and run uses
 * these to put each pointer back in its place. Inputs with no channel get their left neighbour or
 * silence, outputs with none a scratch buffer. The start call has to precede the first block, as
 * it also sizes those buffers.
 */
#include "ChannelsInPlace.h"

namespace qv
{

/** The device as the inner callback sees it: the card, with four inputs
    and two outputs active. */
class ChannelsInPlace::FixedChannels : public juce::AudioIODevice
{
public:
    // Keeps a reference to the device, which must therefore outlive this object.
    explicit FixedChannels (juce::AudioIODevice& d) : juce::AudioIODevice (d.getName(), d.getTypeName()), real (d) {}

    juce::StringArray getOutputChannelNames() override { return real.getOutputChannelNames(); }
    juce::StringArray getInputChannelNames() override { return real.getInputChannelNames(); }
    juce::Array<double> getAvailableSampleRates() override { return real.getAvailableSampleRates(); }
    juce::Array<int> getAvailableBufferSizes() override { return real.getAvailableBufferSizes(); }
    int getDefaultBufferSize() override { return real.getDefaultBufferSize(); }
    // The inner callback may query the device but not drive it: start, stop and close do nothing,
    // and open returns a non-empty string, which JUCE takes as an error.
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return "not a device"; }
    void close() override {}
    bool isOpen() override { return real.isOpen(); }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return real.isPlaying(); }
    juce::String getLastError() override { return real.getLastError(); }
    int getCurrentBufferSizeSamples() override { return real.getCurrentBufferSizeSamples(); }
    double getCurrentSampleRate() override { return real.getCurrentSampleRate(); }
    int getCurrentBitDepth() override { return real.getCurrentBitDepth(); }
    // Matches what run delivers, not what the card has active, so an inner callback that counts
    // these bits prepares for the right number of channels.
    juce::BigInteger getActiveOutputChannels() const override { return range (outputs); }
    juce::BigInteger getActiveInputChannels() const override { return range (inputs); }
    int getOutputLatencyInSamples() override { return real.getOutputLatencyInSamples(); }
    int getInputLatencyInSamples() override { return real.getInputLatencyInSamples(); }
    int getXRunCount() const noexcept override { return real.getXRunCount(); }

private:
    static juce::BigInteger range (int n)
    {
        juce::BigInteger bits;
        bits.setRange (0, n, true);
        return bits;
    }

    juce::AudioIODevice& real;
};

// Position in the list is the place in the packed array, the value is the device channel. Bits 0,
// 2 and 3 give 0, 2, 3, so the third pointer belongs to channel 3.
ChannelsInPlace::Places ChannelsInPlace::Places::of (const juce::BigInteger& bits)
{
    Places p;
    for (int i = bits.findNextSetBit (0); i >= 0 && p.count < maxPassed; i = bits.findNextSetBit (i + 1))
        p.index[(size_t) p.count++] = i;
    return p;
}

ChannelsInPlace::Places ChannelsInPlace::Places::first (int n)
{
    Places p;
    for (; p.count < juce::jmin (n, maxPassed); ++p.count)
        p.index[(size_t) p.count] = p.count;
    return p;
}

// Trusts a list only if it is as long as the number of pointers really passed: the device's own
// first, then the one in the manager's setup, else plain counting from 0. If the device reports 2
// channels, the setup 3, and 3 arrive, the setup's list is used. The fallback is rebuilt only when
// its length differs.
const ChannelsInPlace::Places& ChannelsInPlace::choose (const Places& active, const Places& asked, Places& fallback,
                                                        int passed)
{
    if (active.count == passed)
        return active;
    if (asked.count == passed)
        return asked;
    if (fallback.count != passed)
        fallback = Places::first (passed);
    return fallback;
}

ChannelsInPlace::ChannelsInPlace (juce::AudioIODeviceCallback& innerCallback, juce::AudioDeviceManager& m)
    : inner (innerCallback), manager (m)
{
}

// Defaulted here, where FixedChannels is a complete type, so that the object held in shown can be
// deleted.
ChannelsInPlace::~ChannelsInPlace() = default;

void ChannelsInPlace::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const auto setup = manager.getAudioDeviceSetup();
    activeIns = Places::of (device->getActiveInputChannels());
    activeOuts = Places::of (device->getActiveOutputChannels());
    askedIns = Places::of (setup.inputChannels);
    askedOuts = Places::of (setup.outputChannels);
    fallbackIns = Places::first (0);
    fallbackOuts = Places::first (0);

    // A block longer than the device said is run in pieces of this size.
    const int capacity = juce::jmax (1024, device->getCurrentBufferSizeSamples());
    // The length of silence also sets the longest piece, so scratch must be at least as long.
    silence.setSize (1, capacity);
    silence.clear();
    scratch.setSize (outputs, capacity);

    shown = std::make_unique<FixedChannels> (*device);
    inner.audioDeviceAboutToStart (shown.get());
}

void ChannelsInPlace::audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut,
                                                        int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    // With a capacity of 1024, a block of 2500 samples runs as 1024, 1024 and 452.
    for (int done = 0; done < numSamples;)
    {
        const int n = juce::jmin (numSamples - done, silence.getNumSamples());
        run (in, numIn, out, numOut, done, n, context);
        done += n;
    }
}

void ChannelsInPlace::run (const float* const* in, int numIn, float* const* out, int numOut, int offset, int numSamples,
                           const juce::AudioIODeviceCallbackContext& context)
{
    const auto& inPlaces = choose (activeIns, askedIns, fallbackIns, numIn);
    const auto& outPlaces = choose (activeOuts, askedOuts, fallbackOuts, numOut);

    std::array<const float*, inputs> ins {};
    // With channels 0 and 2 active, in[0] goes to slot 0 and in[1] to slot 2; the step below then
    // copies them to slots 1 and 3. Channels numbered past the last slot are dropped.
    for (int i = 0; i < numIn && i < maxPassed; ++i)
        if (const int place = inPlaces.index[(size_t) i]; place < inputs)
            ins[(size_t) place] = in[i] + offset;
    // Left alone, a left input is a mono channel or a mono Reference.
    for (int left = 0; left < inputs; left += 2)
        if (ins[(size_t) left + 1] == nullptr)
            ins[(size_t) left + 1] = ins[(size_t) left];
    // Must follow the left-to-right copy, which recognises a missing right input by its null
    // pointer.
    for (auto& p : ins)
        if (p == nullptr)
            p = silence.getReadPointer (0);

    std::array<float*, outputs> outs {};
    for (int i = 0; i < numOut && i < maxPassed; ++i)
    {
        // Device outputs beyond the ones the inner callback fills are cleared, as nothing else
        // writes them and they would play whatever the buffer held.
        if (const int place = outPlaces.index[(size_t) i]; place < outputs)
            outs[(size_t) place] = out[i] + offset;
        else
            juce::FloatVectorOperations::clear (out[i] + offset, numSamples);
    }
    // The inner callback can write to both outputs without a null check; what lands in scratch is
    // never heard.
    for (int c = 0; c < outputs; ++c)
        if (outs[(size_t) c] == nullptr)
            outs[(size_t) c] = scratch.getWritePointer (c);

    inner.audioDeviceIOCallbackWithContext (ins.data(), inputs, outs.data(), outputs, numSamples, context);
}

void ChannelsInPlace::audioDeviceStopped()
{
    inner.audioDeviceStopped();
}

void ChannelsInPlace::audioDeviceError (const juce::String& message)
{
    inner.audioDeviceError (message);
}

} // namespace qv
