#include "SnareDemo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarvelo
{

namespace
{

constexpr double twoPi = 6.283185307179586;

/** seed = (seed x 1103515245 + 12345) & 0x7fffffff, with the product formed
    in double precision as the page's JavaScript does (it exceeds 2^53 and
    rounds); the mask then acts on the integer value modulo 2^32. */
struct Noise
{
    double seed = 4711.0;

    double next()
    {
        const double product = seed * 1103515245.0 + 12345.0;
        const auto low32 = (std::uint32_t) std::fmod (product, 4294967296.0);
        seed = (double) (low32 & 0x7fffffffu);
        return seed / 1073741823.0 - 1.0;
    }
};

/** Scales to a peak of 0.7 (the peak taken as at least 1e-9); returns the factor. */
double scaleToPeak (const std::vector<double>& in, std::vector<float>& out)
{
    double peak = 1e-9;
    for (double v : in)
        peak = std::max (peak, std::abs (v));

    const double scale = 0.7 / peak;
    out.resize (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = (float) (in[i] * scale);
    return scale;
}

} // namespace

int snareDemoLength (double sampleRate)
{
    return (int) std::round (8 * 0.6 * sampleRate);
}

SnareDemo makeSnareDemo (double sampleRate)
{
    const int length = std::max (1, snareDemoLength (sampleRate));
    std::vector<double> hat ((size_t) length, 0.0), snare ((size_t) length, 0.0);
    Noise noise;

    // Hi-hat: 16 eighth notes of differenced noise; k = 7 and 15 open.
    double previous = 0.0;
    for (int k = 0; k < 16; ++k)
    {
        const bool open = (k % 8) == 7;
        const double amplitude = (k % 2) == 0 ? 0.8 : 0.45;
        const double tau = open ? 0.15 : 0.03;
        const int start = (int) std::round (k * 0.3 * sampleRate);
        const int count = (int) std::round ((open ? 0.3 : 0.18) * sampleRate);

        for (int j = 0; j < count && start + j < length; ++j)
        {
            const double draw = noise.next();
            const double t = j / sampleRate;
            hat[(size_t) (start + j)] += (draw - previous) * amplitude * std::exp (-t / tau);
            previous = draw;
        }
    }

    // Snare on beats 1, 3, 5 and 7: a falling tone plus smoothed noise.
    double smoothed = 0.0;
    for (int beat = 1; beat < 8; beat += 2)
    {
        const int start = (int) std::round (beat * 0.6 * sampleRate);
        const int count = (int) std::round (0.45 * sampleRate);

        for (int j = 0; j < count && start + j < length; ++j)
        {
            const double t = j / sampleRate;
            smoothed += 0.5 * (noise.next() - smoothed);
            snare[(size_t) (start + j)] += 0.8 * std::sin (twoPi * (190.0 * t + 0.8 * (1.0 - std::exp (-t / 0.012)))) * std::exp (-t / 0.07)
                                         + 0.7 * smoothed * std::exp (-t / 0.09);
        }
    }

    // The snare mic hears the hat 2 ms late (wrapping round the loop) through
    // a one-pole low-pass at 6 kHz: y += a (x - y), a = 1 - exp(-2 pi 6000 / rate).
    const int delay = (int) std::round (0.002 * sampleRate);
    const double a = 1.0 - std::exp (-twoPi * 6000.0 / sampleRate);
    std::vector<double> main ((size_t) length), side ((size_t) length);
    double lowPassed = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const int from = ((i - delay) % length + length) % length;
        lowPassed += a * (hat[(size_t) from] - lowPassed);
        main[(size_t) i] = snare[(size_t) i] + 0.2 * lowPassed;
        side[(size_t) i] = hat[(size_t) i] + 0.08 * snare[(size_t) i];
    }

    SnareDemo demo;
    const double mainScale = scaleToPeak (main, demo.main);
    scaleToPeak (side, demo.side);

    demo.snare.resize ((size_t) length);
    for (size_t i = 0; i < (size_t) length; ++i)
        demo.snare[i] = (float) (snare[i] * mainScale);
    return demo;
}

} // namespace tarvelo
