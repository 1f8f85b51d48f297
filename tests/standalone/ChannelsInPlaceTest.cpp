// The standalone's own holder (JUCE's, as the application makes it, with the
// product's processor) playing cards that pass their inputs in every way
// JUCE's devices do: the processor must find the card's inputs 1 and 2 on
// its channel and 3 and 4 on its Reference, and read nothing past what the
// card passed (JUCE's holder did, for a card that holds more inputs open than
// it passes, and crashed).
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
#include "tarvelo/standalone/HolderChannels.h"
#include "FakeDevice.h"
#include "ProbeProcessor.h"
#include "tests/support/RealtimeGuard.h"
#include <gtest/gtest.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new qv::test::ProbeProcessor();
}

namespace
{

struct CardCase
{
    const char* what;
    int inputs, minimumOpen;
    const char* asked;       // bit strings, input 1 last
    const char* connected;   // as JACK passes them; "" as asked
    std::array<float, 2> channel, reference;   // what the processor reads: input k + 1, or 0
};

const CardCase cards[] {
    { "four inputs, all on", 4, 0, "1111", "", { 1, 2 }, { 3, 4 } },
    { "a card holding four open, two asked", 4, 4, "11", "", { 1, 2 }, { 0, 0 } },
    { "a card holding eight open, four asked", 8, 8, "1111", "", { 1, 2 }, { 3, 4 } },
    { "the Reference's pair alone", 4, 0, "1100", "", { 0, 0 }, { 3, 4 } },
    { "a mono channel and the Reference", 4, 0, "1101", "", { 1, 1 }, { 3, 4 } },
    { "six inputs, the second and third pairs", 6, 0, "111100", "", { 0, 0 }, { 3, 4 } },
    { "one input", 1, 0, "1", "", { 1, 1 }, { 0, 0 } },
    { "JACK: Input R and Reference R not connected", 4, 0, "1111", "0101", { 1, 1 }, { 3, 3 } },
    { "JACK: the Reference alone connected", 4, 0, "1111", "1100", { 0, 0 }, { 3, 4 } },
    { "JACK: six ports, all connected", 6, 0, "111111", "111111", { 1, 2 }, { 3, 4 } },
};

} // namespace

TEST (StandaloneChannels, TheProcessorReadsTheCardsInputsAtTheirOwnPlaces)
{
    for (const auto& card : cards)
    {
        SCOPED_TRACE (card.what);
        const auto nothing = qv::setupThatOpensNothing();
        juce::Array<juce::StandalonePluginHolder::PluginInOuts> inOuts;
        inOuts.add ({ (short) qv::ChannelsInPlace::inputs, (short) qv::ChannelsInPlace::outputs });
        juce::StandalonePluginHolder holder (nullptr, false, {}, &nothing, inOuts);
        holder.shouldMuteInput = false;
        holder.muteInput = false;   // the value above reaches it only through the message loop
        auto channels = qv::putChannelsInPlace (holder);

        auto& manager = holder.deviceManager;
        manager.addAudioDeviceType (std::make_unique<qv::test::FakeDeviceType> (card.inputs, card.minimumOpen,
                                                                                 card.connected));
        manager.setCurrentAudioDeviceType ("Test", true);
        auto setup = manager.getAudioDeviceSetup();
        setup.inputDeviceName = setup.outputDeviceName = "Interface";
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        setup.outputChannels = 3;
        setup.inputChannels.parseString (card.asked, 2);
        ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), "");
        ASSERT_NE (dynamic_cast<qv::test::FakeDevice*> (manager.getCurrentAudioDevice()), nullptr);

        auto* probe = dynamic_cast<qv::test::ProbeProcessor*> (holder.processor.get());
        ASSERT_NE (probe, nullptr);
        qv::test::deviceOf (manager).runBlock();
        EXPECT_EQ (probe->channel, card.channel);
        EXPECT_EQ (probe->reference, card.reference);

        manager.removeAudioCallback (channels.get());
    }
}

namespace
{

/** Notes what the adapter hands on. */
struct Recorder : juce::AudioIODeviceCallback
{
    void audioDeviceAboutToStart (juce::AudioIODevice* d) override
    {
        activeIns = d->getActiveInputChannels().countNumberOfSetBits();
        activeOuts = d->getActiveOutputChannels().countNumberOfSetBits();
    }
    void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut, int n,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        shapesSeen += (numIn == 4 && numOut == 2) ? 0 : 1;
        samples += n;
        longest = juce::jmax (longest, n);
        lastIn = in[3][n - 1];
        for (int c = 0; c < numOut; ++c)
            juce::FloatVectorOperations::fill (out[c], 0.5f, n);
    }
    void audioDeviceStopped() override {}

    int activeIns = 0, activeOuts = 0, shapesSeen = 0, samples = 0, longest = 0;
    float lastIn = 0.0f;
};

} // namespace

TEST (StandaloneChannels, BlocksOfAnyLengthPassWithoutAllocatingOrLocking)
{
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (std::make_unique<qv::test::FakeDeviceType> (6));
    ASSERT_EQ (manager.initialise (6, 2, nullptr, false), "");
    Recorder recorder;
    qv::ChannelsInPlace channels (recorder, manager);
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    channels.audioDeviceAboutToStart (device);
    EXPECT_EQ (recorder.activeIns, 4);
    EXPECT_EQ (recorder.activeOuts, 2);

    // Six inputs passed (4 past what the processor takes), two outputs, and
    // one block far longer than the device said.
    for (const int n : { 256, 5000, 1 })
    {
        std::vector<std::vector<float>> ins (6, std::vector<float> ((size_t) n)), outs (2, std::vector<float> ((size_t) n));
        std::vector<const float*> in;
        std::vector<float*> out;
        for (int c = 0; c < 6; ++c)
        {
            std::fill (ins[(size_t) c].begin(), ins[(size_t) c].end(), (float) (c + 1));
            in.push_back (ins[(size_t) c].data());
        }
        for (auto& o : outs)
            out.push_back (o.data());
        recorder.samples = 0;
        {
            qv::test::RealtimeGuard guard;
            channels.audioDeviceIOCallbackWithContext (in.data(), 6, out.data(), 2, n, {});
            guard.disarm();
            EXPECT_EQ (guard.allocations() + guard.deallocations(), 0) << n;
            EXPECT_EQ (guard.locks(), 0) << n;
        }
        EXPECT_EQ (recorder.samples, n);
        EXPECT_EQ (recorder.lastIn, 4.0f) << "the Reference's right is the card's input 4";
        EXPECT_EQ (outs[0].back(), 0.5f);
        EXPECT_EQ (outs[1].back(), 0.5f);
    }
    EXPECT_EQ (recorder.shapesSeen, 0) << "blocks handed on with other than four inputs and two outputs";
    EXPECT_LE (recorder.longest, 5000);
}
