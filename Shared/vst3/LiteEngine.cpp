#include "LiteEngine.h"

#include <cmath>

namespace qv
{

ParamMap::Write ParamMap::storeAt (int fullIndex)
{
    return [fullIndex] (float value, float* full) { full[fullIndex] = value; };
}

// Copying base first wipes what the previous call left in full. With base {0.5, 1, 0} and a route
// from 0 to storeAt (2), a Lite value of 0.7 gives {0.5, 1, 0.7}. Routes run in order, so the
// later of two writing one position wins.
void ParamMap::apply (const float* lite, float* full) const
{
    std::copy (base.begin(), base.end(), full);

    for (auto& [liteIndex, write] : routes)
        write (lite[liteIndex], full);
}

// The scratch sizes are read from the member map, as m has been moved from by then; map must
// therefore stay declared before both lists.
LiteEngine::LiteEngine (ParamMap m, std::unique_ptr<Engine> e)
    : map (std::move (m)),
      inner (std::move (e)),
      audioScratch (map.base.size(), 0.0f),
      messageScratch (map.base.size(), 0.0f)
{
}

// Members go in reverse: both scratch lists, then inner, then map.
LiteEngine::~LiteEngine() = default;

void LiteEngine::prepare (double sampleRate, int maximumBlockSize, int numOutputChannels)
{
    inner->prepare (sampleRate, maximumBlockSize, numOutputChannels);
}

void LiteEngine::process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host)
{
    map.apply (params, audioScratch.data());
    inner->process (buffer, audioScratch.data(), host);
}

double LiteEngine::tailSeconds (const float* params)
{
    // A list of its own leaves messageScratch and audioScratch alone, at the price of an
    // allocation.
    std::vector<float> full (map.base.size());
    map.apply (params, full.data());
    return inner->tailSeconds (full.data());
}

int LiteEngine::latency() const
{
    return inner->latency();
}

int LiteEngine::computeLatency (const float* params)
{
    std::vector<float> full (map.base.size());
    map.apply (params, full.data());
    return inner->computeLatency (full.data());
}

void LiteEngine::idle (const float* params)
{
    map.apply (params, messageScratch.data());
    inner->idle (messageScratch.data());
}

void LiteEngine::report (juce::DynamicObject& out)
{
    inner->report (out);
    // The Lite's face draws the band levels in, estimated and the mask, to
    // a tenth of a dB at most, and neither the output's bands nor the path:
    // those are left out and the rest rounded, so the state the page parses
    // 30 times a second is a fifth of the engine's report.
    out.removeProperty ("outDb");
    out.removeProperty ("pathDb");
    for (const auto* key : { "inDb", "estDb", "maskDb" })
    {
        const auto* bands = out.getProperty (key).getArray();
        if (bands == nullptr)
            continue;
        juce::Array<juce::var> rounded;
        rounded.ensureStorageAllocated (bands->size());
        for (const auto& v : *bands)
            rounded.add (v.isDouble() || v.isInt() ? juce::var (std::round ((double) v * 10.0) / 10.0) : v);
        out.setProperty (key, rounded);
    }
}

void LiteEngine::setSideChain (const float* left, const float* right)
{
    inner->setSideChain (left, right);
}

void LiteEngine::receive (const juce::var& message)
{
    inner->receive (message);
}

juce::String LiteEngine::saveState()
{
    return inner->saveState();
}

void LiteEngine::loadState (const juce::String& text)
{
    inner->loadState (text);
}

} // namespace qv
