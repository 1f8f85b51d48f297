#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include "HostInfo.h"

namespace qv
{

/** The interface through which the plug-in shell drives any sound engine.

    Settings arrive as a parameter vector: a contiguous array of 32-bit floats,
    one per setting in the engine's setting order, each in its own unit; a
    choice is its index and a switch counts as on above 0.5. The caller owns
    the array and it is valid only for the duration of the call.

    Threads: process, setSideChain and processMidi run on the audio thread;
    prepare and computeLatency on the message thread, never during process;
    everything else on the message thread at any time, also during process. */
class Engine
{
public:
    virtual ~Engine() = default;

    virtual void prepare (double sampleRate, int maximumBlockSize, int numOutputChannels) = 0;

    /** Channels 0 and 1 of the buffer carry the main input and receive the
        output in place; the side-chain comes through setSideChain. */
    virtual void process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host) = 0;

    virtual double tailSeconds (const float* params) = 0;

    /** The delay last computed by computeLatency, or the one the engine has
        switched to since. */
    virtual int latency() const = 0;

    virtual int computeLatency (const float* params) = 0;

    /** Message-thread work, every 50 ms from the first prepare on. */
    virtual void idle (const float* params) = 0;

    /** Adds display data to an object the caller created empty. */
    virtual void report (juce::DynamicObject& out) = 0;

    /** One analysis window's figures as plain numbers: band levels in and
        out in dB, the window's reduction in dB and whether the reference
        sounded. For a caller that reads every window offline, which must not
        pay for (nor serialise its threads on) building a report object. */
    struct WindowFigures
    {
        static constexpr int maxBands = 96;
        int numBands = 0;
        float inDb[maxBands] {}, outDb[maxBands] {}, pathDb[maxBands] {};
        double reduction = 0.0;
        bool reference = false;
    };

    /** The figures of the window published since the last take (as report's
        "inDb", "outDb", "pathDb", "reduction" and "ref"); false when there is none or
        the engine has no such figures. Message thread, as report. */
    virtual bool takeWindowFigures (WindowFigures& out)
    {
        juce::ignoreUnused (out);
        return false;
    }

    /** Pointers valid for the coming block, or null; a null right pointer
        means the left one serves both. */
    virtual void setSideChain (const float* left, const float* right) = 0;

    /** A message from the page; any value, object or not. */
    virtual void receive (const juce::var& message) = 0;

    virtual juce::String saveState() = 0;

    virtual void processMidi (juce::MidiBuffer& midi, int numSamples, const float* params, const HostInfo& host)
    {
        juce::ignoreUnused (midi, numSamples, params, host);
    }

    virtual void loadState (const juce::String& text) = 0;

    /** What the engine took away of the bleed by its own measure, in dB:
        over its recent span (what the face reads) and over everything since
        it was prepared (a whole file); measured says whether any window
        counted. Any thread. */
    struct Removal
    {
        double recentDb = 0.0, totalDb = 0.0;
        bool measured = false;
    };

    /** The engine's measure of what it removed; an engine without one says 0. */
    virtual Removal removal() const { return {}; }
};

} // namespace qv
