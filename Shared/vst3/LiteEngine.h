#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include "Shared/dsp/QvEngine.h"

namespace qv
{

/** How a Lite product's few parameters land in the full engine's vector:
    start from base (every fixed value in place), then each route writes one
    Lite value into it. */
struct ParamMap
{
    using Write = std::function<void (float liteValue, float* full)>;

    std::vector<float> base;
    std::vector<std::pair<int, Write>> routes;

    /** A route that stores the value unchanged at one full position. */
    static Write storeAt (int fullIndex);

    /** Fills full (base.size() entries) from the Lite vector. No allocation. */
    void apply (const float* lite, float* full) const;
};

/** Adapter that shows a Lite parameter vector to the shell and drives a full
    engine with the mapped vector. Everything else is forwarded; MIDI never
    reaches the inner engine. */
class LiteEngine : public Engine
{
public:
    LiteEngine (ParamMap map, std::unique_ptr<Engine> inner);
    ~LiteEngine() override;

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
    Removal removal() const override { return inner->removal(); }

    const ParamMap& getMap() const noexcept { return map; }

private:
    ParamMap map;
    std::unique_ptr<Engine> inner;
    std::vector<float> audioScratch;     // audio thread only (process)
    std::vector<float> messageScratch;   // message thread only (idle)
};

} // namespace qv
