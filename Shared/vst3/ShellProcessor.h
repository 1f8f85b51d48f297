#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <limits>
#include <memory>
#include <vector>
#include "ProductInfo.h"

namespace qv
{

/** Builds one host parameter per spec, in order (ids with version hint 1). */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const ProductInfo& product);

/** Text that is UTF-8 read as Latin-1 comes back decoded; anything else
    is returned unchanged. */
juce::String repairText (const juce::String& text);

/** Whether bytes (up to count or a zero byte) form well-formed UTF-8. */
bool isValidUtf8 (const unsigned char* bytes, int count);

/** The audio processor a host or the standalone application creates. Written
    once for the product family; what makes it this product comes from the
    ProductInfo it is built from. */
class ShellProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    explicit ShellProcessor (ProductInfo productInfo = makeProductInfo());
    ~ShellProcessor() override;

    using juce::AudioProcessor::processBlock;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // For the editor and the page bridge (message thread).
    int findParameterIndex (const juce::String& id) const;
    void copyParameterValues (float* destination) const;
    void setUiText (const juce::String& text);
    juce::String getUiText() const;

    ProductInfo product;
    juce::AudioProcessorValueTreeState parameters;
    std::unique_ptr<Engine> engine;

    std::atomic<float> peak { 0.0f };
    std::atomic<float> rms { 0.0f };
    std::atomic<float> bpm { 120.0f };
    std::atomic<bool> playing { false };
    std::atomic<bool> hasPosition { false };
    std::atomic<double> ppq { 0.0 };
    std::atomic<int> stateVersion { 0 };
    std::atomic<double> winScale { 0.0 };

    static constexpr int maxUiTextLength = 8000;

private:
    static BusesProperties busesFor (const ProductInfo& product);
    void timerCallback() override;
    HostInfo makeHostInfo();
    float bypassTarget() const noexcept;    // 1 when the shell itself must bypass
    void restartForOfflineRender (int numOutputChannels);

    // The steps of processBlock, in the order it takes them.
    struct SideChain
    {
        const float* left = nullptr;
        const float* right = nullptr;
    };
    HostInfo runMidi (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    SideChain findSideChain (juce::AudioBuffer<float>& buffer, int numChannels);
    void layOutMainChannels (juce::AudioBuffer<float>& buffer, int numChannels);
    void restartIfOfflineRenderBegins (const HostInfo& host);
    void writeDryRing (const juce::AudioBuffer<float>& buffer, int numChannels);
    void runEngine (juce::AudioBuffer<float>& buffer, int numChannels, SideChain side, const HostInfo& host);
    void bypassAndMeter (juce::AudioBuffer<float>& buffer, int numChannels);

    std::vector<std::atomic<float>*> rawValues;
    std::vector<float> paramSnapshot;
    juce::AudioParameterBool* bypassParameter = nullptr;
    int bypassIndex = -1;

    juce::CriticalSection uiLock;
    // Keeps prepareToPlay and the timer's engine calls apart: a plug-in host
    // may prepare on its own thread while the timer runs on JUCE's.
    juce::CriticalSection engineSetupLock;
    juce::String uiText;

    void growDryRing (int numSamples);

    juce::AudioBuffer<float> sideBuffer;
    juce::AudioBuffer<float> dryRing;       // the input as it came; the delay plus a block long
    int dryDelaySamples = 0, ringPos = 0;
    float fade = 0.0f;
    float fadeStep = 0.001f;
    std::atomic<bool> prepared { false };   // set by the first prepareToPlay, read by the timer
    // Audio thread: where an offline render begins (see processBlock).
    bool processedSincePrepare = false, lastBlockOffline = false, lastBlockPlaying = false;
    bool playedSinceOfflineRestart = false;   // a transport start before this one in the render
    bool playedPastRenderStart = false;       // a block played from beyond renderStart
    // The host's position at the block's first sample (in samples, else in
    // quarter notes; NaN when it gives none), and at the render's first
    // played block.
    double blockPosition = std::numeric_limits<double>::quiet_NaN();
    double renderStart = std::numeric_limits<double>::quiet_NaN();
    bool blockHasPosition = false;            // the play head gave a position for this block

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellProcessor)
};

} // namespace qv
