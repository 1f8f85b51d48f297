#pragma once
// A sound card for the standalone's tests: N inputs "In 1".."In N" and two
// outputs. Like JUCE's ALSA device it can hold a minimum number of inputs
// open: those count as active, but only the inputs asked for reach the
// callback. Like JUCE's JACK device it can pass the inputs that are
// connected instead, whatever was asked. A block sets input k (device
// numbering, from 0) to k + 1.
#include <juce_audio_devices/juce_audio_devices.h>
#include <vector>

namespace qv::test
{

class FakeDevice : public juce::AudioIODevice
{
public:
    FakeDevice (int numInputs, int minimumOpenInputs, juce::String connectedInputs)
        : juce::AudioIODevice ("Interface", "Test"), inputs (numInputs), minimumInputs (minimumOpenInputs),
          connected (connectedInputs) {}
    ~FakeDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "Out 1", "Out 2" }; }
    juce::StringArray getInputChannelNames() override
    {
        juce::StringArray names;
        for (int i = 0; i < inputs; ++i)
            names.add ("In " + juce::String (i + 1));
        return names;
    }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }

    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int) override
    {
        passed.clear();
        active.clear();
        juce::BigInteger use = ins;
        if (connected.isNotEmpty())
            use.parseString (connected, 2);
        for (int i = 0; i < inputs; ++i)
            if (use[i])
            {
                passed.push_back (i);
                active.setBit (i);
            }
        for (int i = 0; i < inputs && active.countNumberOfSetBits() < minimumInputs; ++i)
            active.setBit (i);
        activeOutputs = outs & juce::BigInteger (3);
        opened = true;
        return {};
    }
    void close() override { stop(); opened = false; }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* cb) override
    {
        if (cb != nullptr && cb != callback)
        {
            cb->audioDeviceAboutToStart (this);
            callback = cb;
        }
    }
    void stop() override
    {
        if (auto* old = std::exchange (callback, nullptr))
            old->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return active; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    /** One block through the callback; returns output channel 0..1's first samples. */
    std::vector<float> runBlock()
    {
        juce::AudioBuffer<float> in (juce::jmax (1, inputs), blockSize), out (2, blockSize);
        std::vector<const float*> ins;
        for (auto i : passed)
        {
            juce::FloatVectorOperations::fill (in.getWritePointer (i), (float) (i + 1), blockSize);
            ins.push_back (in.getReadPointer (i));
        }
        std::vector<float*> outs;
        for (int i = 0; i < 2; ++i)
            if (activeOutputs[i])
                outs.push_back (out.getWritePointer (i));
        out.clear();
        if (callback != nullptr)
            callback->audioDeviceIOCallbackWithContext (ins.data(), (int) ins.size(), outs.data(), (int) outs.size(),
                                                        blockSize, {});
        return { out.getSample (0, 0), out.getSample (1, 0) };
    }

    static constexpr int blockSize = 256;

private:
    const int inputs, minimumInputs;
    const juce::String connected;
    std::vector<int> passed;
    juce::BigInteger active, activeOutputs;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

class FakeDeviceType : public juce::AudioIODeviceType
{
public:
    /** connectedInputs: as JACK, the inputs passed (a bit string, input 1
        last), whatever was asked; empty: those asked. */
    explicit FakeDeviceType (int numInputs, int minimumOpenInputs = 0, juce::String connectedInputs = {})
        : juce::AudioIODeviceType ("Test"), inputs (numInputs), minimumInputs (minimumOpenInputs),
          connected (connectedInputs) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { "Interface" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override { return d != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
    {
        return new FakeDevice (inputs, minimumInputs, connected);
    }

private:
    const int inputs, minimumInputs;
    const juce::String connected;
};

/** The manager's device, as the fake it is. */
inline FakeDevice& deviceOf (juce::AudioDeviceManager& manager)
{
    return *dynamic_cast<FakeDevice*> (manager.getCurrentAudioDevice());
}

} // namespace qv::test
