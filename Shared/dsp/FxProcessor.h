#pragma once

#include <atomic>
#include <vector>
#include "QvEngine.h"

namespace qv::fx
{

/** The frame every effect engine is built on. It implements qv::Engine once:
    cleans the input, splits host blocks into sub-blocks of at most 128
    samples, keeps the untouched input aligned with the engine's delay for mix
    and bypass, glides mix, output gain and bypass (20 ms), hides a change of
    delay behind a 10 ms fade, silences and restarts on bad output, and
    measures peaks and load. A derived engine supplies only its hooks. */
class Processor : public qv::Engine
{
public:
    static constexpr int DLEN = 131072;                 // dry delay line length (2^17)
    static constexpr int dlenMask = DLEN - 1;
    static constexpr int delayLimit = DLEN - 4096;      // largest delay accepted
    static constexpr int subBlock = 128;
    static constexpr double LIMIT = 64.0;               // input clamp
    static constexpr double tiny = 1e-20;               // below this an input is 0
    static constexpr double outputBound = 1e9;

    /** Clean one input sample: NaN and |v| < 1e-20 give 0, else clamp to +-64. */
    static double clean (double v) noexcept;

    /** Positions of mix (percent), output gain (dB) and bypass in the
        parameter vector; a negative position means the effect has none. */
    explicit Processor (int numParams = 15, int mixIndex = 6, int outIndex = 7, int bypassIndex = 14);
    ~Processor() override;

    void prepare (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host) override;
    double tailSeconds (const float* params) override;
    int latency() const override;
    int computeLatency (const float* params) override;
    void idle (const float* params) override;
    void report (juce::DynamicObject& out) override;
    void setSideChain (const float* left, const float* right) override;
    void receive (const juce::var& message) override;
    juce::String saveState() override;
    void loadState (const juce::String& text) override;

protected:
    // Hooks for the derived engine.
    virtual void start() {}
    virtual void reset() {}
    virtual int engineLatency() { return 0; }
    virtual void changed() {}
    /** Replace left/right (1..128 samples, already clean) by the wet signal. */
    virtual void run (double* left, double* right, int numSamples) = 0;
    virtual void addReport (juce::DynamicObject& out) { juce::ignoreUnused (out); }
    virtual void afterOutput (const float* left, const float* right, int numSamples) { juce::ignoreUnused (left, right, numSamples); }
    virtual void setValue (const juce::String& key, const juce::var& value) { juce::ignoreUnused (key, value); }
    virtual void message (const juce::var& value) { juce::ignoreUnused (value); }

    // What a derived engine reads (and, for mixOverride, writes from run).
    double mixOverride = -1.0;          // >= 0 replaces the mix setting (percent)
    double sampleRate = 48000.0;
    const float* params = nullptr;      // the settings of the block being processed
    HostInfo host;                      // ppq moved on per sub-block
    double sideLeft[subBlock] {};       // cleaned side-chain, not delayed
    double sideRight[subBlock] {};
    bool hasSideChain = false;
    int currentLatency = 0;             // delay applied to the dry signal now

    /** The untouched input of the sub-block being run, delayed by
        currentLatency, as doubles (its first numSamples samples, <= 128). */
    void copyDry (double* left, double* right, int numSamples) const noexcept;

    /** Set by an engine that takes the sub-block's input and side-chain
        itself, where it wants them, with copyInput and copySideChain: run's
        left and right then come without the input (run writes the wet there
        as always), and sideLeft and sideRight are not filled. */
    bool inputOnRequest = false;
    /** Samples from .. from + count of the sub-block being run, cleaned, as
        doubles: its input, and its side-chain (zeros without one). */
    void copyInput (double* left, double* right, int from, int count) const noexcept;
    void copySideChain (double* left, double* right, int from, int count) const noexcept;

private:
    void runSubBlock (float* L, float* R, int offset, int m);
    void copyLine (int from, double* left, double* right, int count) const noexcept;
    void clearLine() noexcept;
    double mixTarget() const noexcept;      // fraction 0..1
    double gainTarget() const noexcept;     // linear
    double bypassTarget() const noexcept;   // 0 or 1

    const int numParams, mixIndex, outIndex, bypassIndex;
    std::vector<float> previousParams, currentParams;
    bool settingsKnown = false, started = false;

    double mix = 1.0, gain = 1.0, bypass = 0.0, gate = 1.0;
    mutable double gainDb = 0.0, gainOfDb = 1.0;        // the output gain of the last setting read
    int glideLength = -1;                               // the glide's step for this length and rate
    double glideRate = 0.0, glideStep = 0.0;
    double blockInPeak = 0.0, blockOutPeak = 0.0;
    double busySeconds = 0.0, audioSeconds = 0.0;
    int waitCount = 0, writePos = 0;
    int dryPos = 0, inputPos = 0;                       // the sub-block's read and write positions in the line
    int subBlockStart = 0;                              // its first sample in the host's block
    std::vector<float> delayLeft, delayRight;
    int lineLength = DLEN;                              // the part of them in use, a power of two
    const float* sideChainLeft = nullptr;
    const float* sideChainRight = nullptr;

    // Shared with the message thread.
    std::atomic<float> inPeak { 0.0f }, outPeak { 0.0f }, load { 0.0f };
    std::atomic<int> reportedLatency { 0 };
    std::atomic<int> subBlockCount { 0 }, sampleCount { 0 };
};

} // namespace qv::fx
