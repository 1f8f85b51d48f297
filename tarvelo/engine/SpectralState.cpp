/*
 * Holds what belongs to one analysis window length: signal and spectrum buffers, constants that
 * depend on the hop, and the maps between bins and the 96 bands. The constructor sizes the arrays,
 * so that reset, buildFocus and buildBinPath only rewrite them in place. buildFocus chooses the
 * bins that take part and their smoothing widths, then has buildRanges turn the widths into ready
 * index ranges.
 */
#include "SpectralState.h"

#include <algorithm>
#include <cmath>

namespace tarvelo
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    void setAll (AlignedDoubles& v, double x) noexcept { std::fill (v.begin(), v.end(), x); }
}

SpectralState::SpectralState (int windowLength, double sampleRate)
    : N (windowLength), half (windowLength / 2), mask (windowLength - 1), hop (windowLength / 4),
      hopSec (hop / sampleRate), fft (windowLength), kB (windowLength / 2)
{
    const size_t n = (size_t) N, h1 = (size_t) half + 1;
    win.resize (n);
    for (int i = 0; i < N; ++i)
        win[(size_t) i] = std::sin (pi * (i + 0.5) / N);

    for (auto* v : { &inL, &inR, &sdL, &sdR, &oL, &oR, &re, &im, &sre, &sim })
        v->assign (n, 0.0);
    for (auto* v : { &PX, &PR, &PRd, &PB, &pk, &fw, &Hbin, &bf, &Bp })
        v->assign (h1, 0.0);
    for (auto* v : { &T, &G, &GA })
        v->assign (h1, 1.0);
    cx.assign (h1 + 1, 0.0);
    sumA.assign (h1, 0.0);
    quad.assign (4 * h1, 0.0);
    cb.assign (h1 + 1, 0.0);
    J.assign (h1, 0);
    hold.assign (h1, 0);
    w.assign (h1, 0);
    bi.assign (h1, 0);
    for (auto* v : { &rangeLo, &rangeHi, &smoothLo, &smoothHi })
        v->assign (h1, 0);
    rangeRun.assign (h1, 0);
    smoothRun.assign (h1, 0);
    smoothCount.assign (h1, 1.0);
    buildRanges();

    // The sine window sums to about 2N / pi, so norm is 2 over that sum squared, and cap is the
    // squared magnitude that norm brings to 1.
    norm = pi * pi / (2.0 * (double) N * (double) N);
    cap = 1.0 / norm;
    tail = std::exp (-hopSec / 0.012);
    pkDecay = std::pow (10.0, -hopSec / 10.0);
    chunkFrames = std::max (4, (int) std::nearbyint (0.25 / hopSec));
    binw = sampleRate / N;

    // Bands onto bins.
    for (int b = 0; b < numBands; ++b)
    {
        const double fc = bandCentre (b);
        const double lo = bandLowEdge (b), hi = bandHighEdge (b);
        int a = (int) std::ceil (lo / binw);
        int z = (int) std::floor (hi / binw);
        bw[b] = (hi - lo) / binw;
        if (z < a)
        {
            // No bin centre falls inside this band, so it is read between two bins. With bins
            // 46.875 Hz apart, a centre of 100 Hz sits at 2.133: k0 = 2 and kfr = 0.133. The
            // limits keep both neighbours between 1 and half.
            const double kf = std::min ((double) (half - 1), std::max (1.0, fc / binw));
            a = std::min (half - 1, (int) std::floor (kf));
            z = a + 1;
            nar[b] = 1;
            kfr[b] = kf - a;
        }
        else
        {
            nar[b] = 0;
            kfr[b] = 0.0;
        }
        k0[b] = std::clamp (a, 1, half);
        k1[b] = std::clamp (z, 1, half);
        if (nar[b])
        {
            narrowBand[narrowCount] = b;
            narrowQ[narrowCount] = kfr[b];
            narrowQ1[narrowCount] = 1.0 - kfr[b];
            ++narrowCount;
        }
        else
        {
            wideBand[wideCount] = b;
            wideC[wideCount] = 1.0 / (k1[b] - k0[b] + 1);
            ++wideCount;
        }
        bandBinsEnd = std::max (bandBinsEnd, std::max (k1[b], nar[b] ? k0[b] + 1 : k0[b]) + 1);
    }

    // Bins onto the band grid.
    for (int k = 0; k <= half; ++k)
    {
        const double f = std::clamp (k * binw, bandLowHz, bandHighHz);
        // 200 Hz gives a third of 95, t = 31.67, so b = 31 and bf = 0.67. Stopping b at 94 keeps b
        // + 1 a valid band; t = 95 becomes band 94 with fraction 1.
        const double t = std::log (f / 20.0) / std::log (1000.0) * 95.0;
        const int b = std::min (94, (int) std::floor (t));
        bi[(size_t) k] = b;
        bf[(size_t) k] = std::min (1.0, t - b);
    }
}

// Clears the running state only: band maps, focus weights and ranges stay, and T, G and GA return
// to 1, as the constructor leaves them.
void SpectralState::reset() noexcept
{
    for (auto* v : { &inL, &inR, &sdL, &sdR, &oL, &oR, &PX, &PR, &PRd, &PB, &pk, &Bp })
        setAll (*v, 0.0);
    setAll (T, 1.0);
    setAll (G, 1.0);
    setAll (GA, 1.0);
    std::fill (hold.begin(), hold.end(), 0);
    std::fill (J.begin(), J.end(), (std::uint8_t) 0);
    pos = op = 0;
    this->fill = 0;
    written = 0;
}

void SpectralState::buildFocus (double low, double high, double smoothing) noexcept
{
    const double lo = std::min (low, high), hi = std::max (low, high);
    const bool lowOff = lo <= 20.5, highOff = hi >= 19900.0;
    const double frac = smoothing / 100.0 * 0.12;
    const int widest = std::max (1, half / 8);

    kA = half + 1;
    kB = -1;
    for (int k = 0; k <= half; ++k)
    {
        const double f = k * binw;
        double v = 1.0;
        if (! lowOff)
        {
            // For lo = 200 Hz the weight is 0 below 200, 0.5 at 212 and 1 from 224 on.
            if (f < lo)
                v = 0.0;
            else if (f < lo * 1.12)
                v = 0.5 - 0.5 * std::cos (pi * (f - lo) / (lo * 0.12));
        }
        if (! highOff)
        {
            if (f > hi)
                v = 0.0;
            else if (hi / 1.12 < f && f <= hi)
                v = v * (0.5 - 0.5 * std::cos (pi * (hi - f) / (hi - hi / 1.12)));
        }
        fw[(size_t) k] = v;
        if (v > 0.0)
        {
            kA = std::min (kA, k);
            kB = k;
        }

        int width = 0;
        if (! (smoothing <= 0.0))
        {
            // The width grows with frequency: smoothing 50 gives frac 0.06, so bin 100 gets 6 bins
            // to either side.
            const double r = std::nearbyint (k * frac);
            // Not-a-number smoothing gives the narrowest width rather than an undefined index.
            width = r >= (double) widest ? widest : (r >= 1.0 ? (int) r : 1);
        }
        w[(size_t) k] = width;
    }

    buildRanges();
    tLow = low;
    tHigh = high;
    tSm = smoothing;
}

void SpectralState::buildRanges() noexcept
{
    for (int k = 0; k <= half; ++k)
    {
        // The smoothing range takes half the width, rounded up. For k = 2 and width 5 the range is
        // 0 to 7 and the smoothing 0 to 5, a count of 6. Upper ends are stored one past the last
        // bin.
        const int width = w[(size_t) k], ww = (width + 1) / 2;
        rangeLo[(size_t) k] = std::max (0, k - width);
        rangeHi[(size_t) k] = std::min (half, k + width) + 1;
        const int a = std::max (0, k - ww), b = std::min (half, k + ww);
        smoothLo[(size_t) k] = a;
        smoothHi[(size_t) k] = b + 1;
        smoothCount[(size_t) k] = (double) (b - a + 1);
    }

    auto runs = [this] (const std::vector<int>& lo, const std::vector<int>& hi, std::vector<std::uint8_t>& run)
    {
        for (int k = 0; k <= half; ++k)
        {
            // A 1 means that over four bins in a row both ends move up by exactly one; this fails
            // where the width changes or a range is cut off at the spectrum's edge.
            bool one = k + 3 <= half;
            for (int i = 1; one && i < 4; ++i)
                one = lo[(size_t) (k + i)] == lo[(size_t) k] + i && hi[(size_t) (k + i)] == hi[(size_t) k] + i;
            run[(size_t) k] = one ? 1 : 0;
        }
    };
    runs (rangeLo, rangeHi, rangeRun);
    runs (smoothLo, smoothHi, smoothRun);
}

void SpectralState::buildBinPath (const double* H, int version) noexcept
{
    for (int k = 0; k <= half; ++k)
    {
        const int b = bi[(size_t) k];
        Hbin[(size_t) k] = H[b] + (H[b + 1] - H[b]) * bf[(size_t) k];
    }
    hVer = version;
}

} // namespace tarvelo
