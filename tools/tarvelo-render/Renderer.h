#pragma once

#include <array>
#include <functional>
#include "EngineKit.h"
#include "SampleReader.h"
#include "SampleWriter.h"

namespace tarvelo::render
{

/** One render of a whole file through the engine. */
struct RenderJob
{
    std::vector<float> params;              // the engine's parameter vector
    juce::String state;                     // engine state text loaded before preparing (a learned path)
    bool listen = false;                    // write what is taken away
    std::function<void (double)> progress;  // share done, 0..1; may be empty

    /** Called for every analysis window the engine reported: the input
        samples [first, end) it analysed, their power on the band grid and
        the engine's reduction for it in dB. May be empty. */
    std::function<void (juce::int64 first, juce::int64 end, double power, double reductionDb)> onWindow;

    /** Called before each block [position, position + n) goes to the engine,
        for a caller that hands it messages in step with the file. May be
        empty. */
    std::function<void (qv::Engine& engine, juce::int64 position, int n)> beforeBlock;
};

/** What a render measured: the engine's own figures, taken after every
    analysis window so none is missed, and the change the file written
    shows against the input, measured on the samples. */
struct RenderStats
{
    static constexpr int numBands = 96;

    int latency = 0;                        // samples, compensated in the output
    juce::int64 samples = 0;                // per channel, same as the input
    double renderSeconds = 0.0;             // wall-clock time of the render
    /** The engine's own measure of the bleed it took away, dB, over the
        whole file (qv::Engine::removal, what the plug-in's face reads over
        its last seconds): over the windows in which it heard the reference
        (in Gate mode, all), before the mix, the output gain and listen. */
    double engineReduction = 0.0;
    bool engineWhereReference = false;      // which of the two it is
    juce::int64 referenceWindows = 0;       // windows in which the reference sounded
    std::array<double, numBands> bandReduction {};  // the engine's, dB per band of the 96-band grid
    juce::int64 windows = 0;                // analysis windows the engine figures cover
    /** The file written against the input, dB, over the whole file:
        10 log10 (output power / input power), measured on the samples as
        they went to the file (after mix, output gain and listen; before an
        integer format's clipping). Negative: quieter. */
    double measuredChange = 0.0;
};

/** Drives a fresh engine over files in blocks: the input is followed by as
    many zeros as the engine's delay and the first delay samples of output
    are dropped, so the result lines up with the input sample for sample. */
class Renderer
{
public:
    explicit Renderer (const EngineKit& kit);

    /** Learns the bleed path on [start, end) of channel and reference and
        returns the engine's state text that holds it. Fails when the engine
        measured no usable path there. */
    juce::Result learn (const std::vector<float>& params, SampleReader& channel, SampleReader& reference,
                        juce::int64 start, juce::int64 end, juce::String& state);

    /** Renders the whole channel into out (which has the channel's count of
        channels). reference may be null. */
    juce::Result render (const RenderJob& job, SampleReader& channel, SampleReader* reference,
                         SampleWriter& out, RenderStats& stats);

private:
    const EngineKit& kit;
};

} // namespace tarvelo::render
