// The built VST3 module under JUCE's own hosting, with the threads a Linux
// host really has: inside the module JUCE runs a message thread of its own
// (the shell's 50 ms timer, the parameter tree's timer, the latency notices),
// the host's thread calls getState/setState and sets parameters, and an
// audio thread processes all the while. Under ThreadSanitizer (the thread
// build) this proves the calls do not race; in any build, that every state
// still lands whole and the sound stays finite.
#include <gtest/gtest.h>
#include "BuiltModule.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using qv::test::bundlePath;
using qv::test::loadBundle;
constexpr double rate = 48000.0;
constexpr int block = 256;

// Our state block inside the wrapper's component state: its "QVPLUGIN" XML.
std::unique_ptr<juce::XmlElement> ourXml (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (head == nullptr || head->getChildByName ("IComponent") == nullptr)
        return {};

    juce::MemoryBlock component;
    component.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText());
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

void applyXml (juce::AudioPluginInstance& instance, const juce::XmlElement& ours)
{
    juce::MemoryBlock component, hostState;
    juce::AudioProcessor::copyXmlToBinary (ours, component);
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (head, hostState);
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

juce::String valueOf (const juce::XmlElement& xml, const char* id)
{
    for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child->getStringAttribute ("value");
    return {};
}
} // namespace

TEST (Vst3Threads, StateCallsWhileThePluginsTimersAndTheAudioThreadRun)
{
    auto instance = loadBundle();
    ASSERT_NE (instance, nullptr) << bundlePath();

    auto layout = instance->getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (instance->setBusesLayout (layout));
    instance->prepareToPlay (rate, block);   // from here on the shell's timer idles the engine

    const auto base = ourXml (*instance);
    ASSERT_NE (base, nullptr);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (4, block);
        juce::MidiBuffer midi;
        juce::Random random (7);
        while (! stop)
        {
            for (int ch = 0; ch < 4; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (ch, i, 0.5f * (random.nextFloat() - 0.5f));
            instance->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        finite = false;
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    // The host's thread: states in, states out, parameters from automation,
    // for about forty of the shell's timer periods; the host's own message
    // loop gets a turn between calls, as a DAW's would.
    auto params = instance->getParameters();
    const auto started = juce::Time::getMillisecondCounter();
    int rounds = 0, lost = 0;
    while (juce::Time::getMillisecondCounter() - started < 2000)
    {
        const double strength = (double) (rounds % 200);
        const auto text = "round " + juce::String (rounds);
        juce::XmlElement next (*base);
        next.setAttribute ("ui", text);
        for (auto* child : next.getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == "strength")
                child->setAttribute ("value", strength);
        applyXml (*instance, next);

        params[1]->setValueNotifyingHost ((float) (rounds % 10) / 10.0f);
        const auto back = ourXml (*instance);
        if (back == nullptr || back->getStringAttribute ("ui") != text
            || std::abs (valueOf (*back, "strength").getDoubleValue() - strength) > 1.0e-3)
            ++lost;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        ++rounds;
    }

    stop = true;
    audio.join();
    instance->releaseResources();

    RecordProperty ("rounds", rounds);
    RecordProperty ("blocks", blocks.load());
    EXPECT_GT (rounds, 50);
    EXPECT_GT (blocks.load(), 100);
    EXPECT_EQ (lost, 0) << "a state was not read back whole after it was applied";
    EXPECT_TRUE (finite.load());
}
