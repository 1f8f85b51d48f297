#pragma once

#include "Shared/dsp/FxProcessor.h"
#include "Shared/vst3/ProductInfo.h"

namespace qv::test
{

/** A product of the tests' own, so the shell and the frame can be driven
    without the real engine. Settings, in order: "delay" (samples, 0..4096),
    "mix" (%), "out" (dB) and, unless left out, "bypass" (toggle). */
struct PassThroughOptions
{
    bool engineOwnsBypass = true;    // else the shell crossfades and the engine ignores bypass
    bool hasSidechain = true;
    bool withBypass = true;          // false: no bypass parameter at all
    bool sideChainToOutput = false;  // the engine adds the side-chain to what it outputs
};

enum PassThroughSetting { delaySetting = 0, mixSetting = 1, outSetting = 2, bypassSetting = 3 };

/** Passes its input through, delayed by the "delay" setting (the frame's own
    dry alignment does the delaying), and records how it was called. The
    records are plain fields: read them only while nothing else runs. */
class PassThroughEngine : public qv::fx::Processor
{
public:
    static constexpr int maxDelay = 4096;

    PassThroughEngine (int numSettings, int bypassPosition, bool sideChainToOutput);

    void prepare (double rate, int maximumBlockSize, int numOutputChannels) override;
    void process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host) override;
    void setSideChain (const float* left, const float* right) override;
    void idle (const float* params) override;

    int prepareCalls = 0, preparedChannels = -1, preparedBlockSize = 0;
    double preparedRate = 0.0;
    int processCalls = 0, lastChannels = 0, lastSamples = 0;
    int sideChainCalls = 0, idleCalls = 0;
    const float* lastSideLeft = nullptr;
    const float* lastSideRight = nullptr;
    HostInfo lastHost;
    float lastParams[4] {};

protected:
    int engineLatency() override;
    void run (double* left, double* right, int numSamples) override;

private:
    const int numSettings;
    const bool sideChainToOutput;
};

ProductInfo makePassThroughProduct (PassThroughOptions options = {});

} // namespace qv::test
