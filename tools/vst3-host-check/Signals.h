#pragma once

#include <vector>

namespace qv::hostcheck
{

/** A synthetic close-mic pair: a snare (decaying 180 Hz and 330 Hz tones,
    every 500 ms) and a hi-hat (high-passed noise bursts every 250 ms, off
    the snare's beat), both deterministic. */
struct DrumPair
{
    std::vector<float> snare, hihat;
};

DrumPair makeDrumPair (double sampleRate, int numSamples);

/** Energy ratio in dB of reference over residual, over [from, to). */
double reductionDb (const std::vector<float>& reference, const std::vector<float>& residual, int from, int to);

} // namespace qv::hostcheck
