/*
 * Builds a product whose engine records each call it gets and hands it on to the base processor,
 * so tests can check both what arrived and what came out. The factory lays out the settings in the
 * order the engine indexes them, then stores a callback that creates the engine from their count
 * and the bypass position. During a block, process notes its arguments and the base processor does
 * the framing, while run supplies the wet signal as a copy of the dry one.
 */
#include "PassThroughProduct.h"

#include <algorithm>
#include <cmath>

namespace qv::test
{

PassThroughEngine::PassThroughEngine (int settings, int bypassPosition, bool addSideChain)
    : qv::fx::Processor (settings, mixSetting, outSetting, bypassPosition),
      numSettings (settings),
      sideChainToOutput (addSideChain)
{
}

void PassThroughEngine::prepare (double rate, int maximumBlockSize, int numOutputChannels)
{
    ++prepareCalls;
    preparedRate = rate;
    preparedBlockSize = maximumBlockSize;
    preparedChannels = numOutputChannels;
    Processor::prepare (rate, maximumBlockSize, numOutputChannels);
}

void PassThroughEngine::process (juce::AudioBuffer<float>& buffer, const float* p, const HostInfo& hostInfo)
{
    ++processCalls;
    lastChannels = buffer.getNumChannels();
    lastSamples = buffer.getNumSamples();
    lastHost = hostInfo;
    // lastParams holds four values, so the copy stops at four; with three settings, the last slot
    // keeps its zero.
    std::copy (p, p + std::min (numSettings, 4), lastParams);
    Processor::process (buffer, p, hostInfo);
}

void PassThroughEngine::setSideChain (const float* left, const float* right)
{
    ++sideChainCalls;
    lastSideLeft = left;
    lastSideRight = right;
    Processor::setSideChain (left, right);
}

void PassThroughEngine::idle (const float*)
{
    ++idleCalls;
}

int PassThroughEngine::engineLatency()
{
    // A NaN or infinite delay gives 0, since lround has no defined result for it; 100.6 becomes
    // 101 and 5000 is held to 4096.
    const float d = params[delaySetting];
    return std::isfinite (d) ? std::clamp ((int) std::lround (d), 0, maxDelay) : 0;
}

void PassThroughEngine::run (double* left, double* right, int numSamples)
{
    // The stack buffers bound the call: numSamples must not exceed subBlock.
    double dryLeft[subBlock], dryRight[subBlock];
    copyDry (dryLeft, dryRight, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = dryLeft[i] + (sideChainToOutput ? sideLeft[i] : 0.0);
        right[i] = dryRight[i] + (sideChainToOutput ? sideRight[i] : 0.0);
    }
}

ProductInfo makePassThroughProduct (PassThroughOptions options)
{
    ProductInfo product;
    product.designWidth = 640;
    product.designHeight = 480;
    product.engineOwnsBypass = options.engineOwnsBypass;
    product.hasSidechain = options.hasSidechain;

    const auto number = [] (const char* id, const char* name, float lo, float hi, float def, const char* unit)
    {
        return numberSpec (id, name, lo, hi, def, unit);
    };

    product.paramSpecs.push_back (number ("delay", "Delay", 0.0f, (float) PassThroughEngine::maxDelay, 0.0f, ""));
    product.paramSpecs.push_back (number ("mix", "Mix", 0.0f, 100.0f, 100.0f, "%"));
    product.paramSpecs.push_back (number ("out", "Output", -24.0f, 24.0f, 0.0f, "dB"));

    if (options.withBypass)
    {
        ParamSpec bypass;
        bypass.id = "bypass";
        bypass.name = "Bypass";
        bypass.kind = ParamSpec::toggle;
        product.paramSpecs.push_back (bypass);
    }

    // Counted after the optional bypass is added: 4 with it, 3 without.
    const int settings = (int) product.paramSpecs.size();
    // An engine that does not own the bypass must not apply it a second time.
    const int bypassPosition = options.withBypass && options.engineOwnsBypass ? (int) bypassSetting : -1;
    const bool addSideChain = options.sideChainToOutput;

    // Captured by value, because options is gone by the time the callback runs.
    product.makeEngine = [settings, bypassPosition, addSideChain]
    {
        return std::unique_ptr<Engine> (new PassThroughEngine (settings, bypassPosition, addSideChain));
    };

    return product;
}

} // namespace qv::test
