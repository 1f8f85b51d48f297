/*
 * Builds the repeatable snare and hi-hat test signals and measures how far one signal's energy
 * lies below another's.
 */
#include "Signals.h"
#include <cmath>
#include <juce_core/juce_core.h>

namespace qv::hostcheck
{

DrumPair makeDrumPair (double sampleRate, int numSamples)
{
    DrumPair pair;
    pair.snare.assign ((size_t) numSamples, 0.0f);
    pair.hihat.assign ((size_t) numSamples, 0.0f);

    const int snarePeriod = (int) (0.5 * sampleRate);
    const int hatPeriod = (int) (0.25 * sampleRate);
    const int hatOffset = hatPeriod / 2;
    // The fixed seed gives the same noise on every run, so measured figures can be compared.
    juce::Random random (20261220);
    double x1 = 0.0, x2 = 0.0;

    for (int n = 0; n < numSamples; ++n)
    {
        const double ts = (n % snarePeriod) / sampleRate;
        pair.snare[(size_t) n] = (float) (std::exp (-ts / 0.08)
                                          * (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 180.0 * ts)
                                             + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * ts)));

        // Second difference of white noise: a steep high-pass.
        const double white = random.nextDouble() * 2.0 - 1.0;
        // Steady input cancels out, and the factor 0.25 keeps the result within -1 to 1.
        const double high = 0.25 * (white - 2.0 * x1 + x2);
        x2 = x1;
        x1 = white;
        // Samples since the last hit. At 48 kHz the hits fall at 6000, 18000 and so on; adding
        // hatPeriod keeps the value from going negative before the first.
        const int th = (n + hatPeriod - hatOffset) % hatPeriod;
        pair.hihat[(size_t) n] = (float) (high * std::exp (-(th / sampleRate) / 0.04));
    }

    return pair;
}

double reductionDb (const std::vector<float>& reference, const std::vector<float>& residual, int from, int to)
{
    // The tiny starting values keep the ratio finite for silence.
    double r = 1e-30, e = 1e-30;

    for (int n = from; n < to; ++n)
    {
        r += (double) reference[(size_t) n] * reference[(size_t) n];
        e += (double) residual[(size_t) n] * residual[(size_t) n];
    }

    return 10.0 * std::log10 (r / e);
}

} // namespace qv::hostcheck
