#pragma once

#include "FuzzSupport.h"
#include "tarvelo/engine/Engine.h"
#include <cmath>
#include <vector>

namespace qv::fuzz
{

/** A full spectral engine at 48 kHz with its default settings, fed a sine on
    the channel and the same sine on the side-chain (pure bleed), so the
    bleed estimate, the mask and the learned path all take part. */
struct EngineHarness
{
    EngineHarness()
    {
        for (const auto& spec : tarvelo::engineSettings())
            settings.push_back (spec.def);
        buffer.setSize (2, blockSize);
        side.resize ((size_t) blockSize);
        engine.prepare (48000.0, blockSize, 2);
        engine.computeLatency (settings.data());
        run (8);   // past the engine's delay: from here on sound comes out
    }

    /** Runs numBlocks blocks; every output sample must be finite. Returns the
        RMS of the last block. */
    double run (int numBlocks, float level = 0.25f)
    {
        double sum = 0.0;
        for (int b = 0; b < numBlocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i, ++phase)
            {
                const float x = level * (float) std::sin (0.0731 * (double) phase);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
                side[(size_t) i] = x;
            }
            engine.setSideChain (side.data(), nullptr);
            engine.process (buffer, settings.data(), host);
            sum = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float y = buffer.getSample (ch, i);
                    QV_FUZZ_CHECK (std::isfinite (y));
                    sum += (double) y * y;
                }
        }
        return std::sqrt (sum / (2.0 * blockSize));
    }

    static constexpr int blockSize = 256;
    tarvelo::Engine engine;
    std::vector<float> settings;
    juce::AudioBuffer<float> buffer;
    std::vector<float> side;
    qv::HostInfo host;
    long phase = 0;
};

} // namespace qv::fuzz
