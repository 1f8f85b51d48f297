#pragma once

#include <cstdint>
#include <cstring>
#include <vector>
#include "CacheLineAllocator.h"
#include "BandGrid.h"
#include "Fft.h"

namespace tarvelo
{

/** A number derived from one setting (a power or an exponential of it),
    computed again only when the setting's bits change: the same value as
    computing it every window, without the library call. */
struct DerivedSetting
{
    template <typename Compute>
    double get (float setting, Compute&& compute) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &setting, sizeof (bits));
        if (! valid || bits != key)
        {
            value = compute ((double) setting);
            key = bits;
            valid = true;
        }
        return value;
    }

    std::uint32_t key = 0;
    bool valid = false;
    double value = 0.0;
};

/** Everything one window length needs: window, transform, rings, spectra, the
    per-bin mask state and the band tables. The engine owns one per quality.

    Timing: every hop = N/4 samples one sine-windowed frame is analysed,
    masked and overlap-added with the window again; four overlapping squared
    sine windows sum to 2, so the factor 0.5 gives unity gain, and a sample
    comes out exactly N samples after it went in. */
struct SpectralState
{
    SpectralState (int windowLength, double sampleRate);

    /** Clears rings, spectra and the mask state; keeps the window, the
        transform and every table (and prClear). */
    void reset() noexcept;

    /** Focus weights fw, smoothing half-widths w and kA/kB for these
        settings; remembers them in tLow, tHigh, tSm. */
    void buildFocus (double low, double high, double smoothing) noexcept;

    /** Hbin from the band path H (96 values), then hVer = version. */
    void buildBinPath (const double* bandPath, int version) noexcept;

    /** rangeLo .. smoothCount from w. */
    void buildRanges() noexcept;

    int N, half, mask, hop;
    double hopSec;
    Fft fft;
    AlignedDoubles win;
    AlignedDoubles inL, inR, sdL, sdR, oL, oR;
    AlignedDoubles re, im;
    AlignedDoubles sre, sim;     // the reference's spectrum, then the inverse transform
    AlignedDoubles PX, PR;
    AlignedDoubles PRd, PB, T, G, GA, pk, fw, Hbin, bf, Bp;
    AlignedDoubles cx, cb;
    AlignedDoubles sumA;         // scratch: per-bin range sums of the mask
    AlignedDoubles quad;         // scratch: PX, PR, PB, PX GA^2 of each bin side by side
    std::vector<std::uint8_t> J;
    std::vector<int> hold, w, bi;
    // Per bin k, from w: the prefix-sum positions of bins max(0, k - w) ..
    // min(half, k + w) (rangeLo, rangeHi: the sum is c[rangeHi] - c[rangeLo]),
    // the same for the half-width (w + 1) / 2 (smoothLo, smoothHi), and that
    // range's number of bins (smoothCount).
    std::vector<int> rangeLo, rangeHi, smoothLo, smoothHi;
    AlignedDoubles smoothCount;
    // Per bin k: 1 where bins k .. k + 3 (all <= half) have ranges that are
    // one run (Lo and Hi each step by 1), so their sums load as vectors.
    std::vector<std::uint8_t> rangeRun, smoothRun;
    int k0[numBands] {}, k1[numBands] {}, nar[numBands] {};
    double bw[numBands] {}, kfr[numBands] {};
    // The bands with nar set, in order, with their kfr and 1 - kfr.
    int narrowCount = 0;
    int narrowBand[numBands] {};
    double narrowQ[numBands] {}, narrowQ1[numBands] {};
    // The other bands, in order, with 1 / their number of bins.
    int wideCount = 0;
    int wideBand[numBands] {};
    double wideC[numBands] {};
    // One past the highest bin any band reads (the bins above the grid's
    // top band are in none).
    int bandBinsEnd = 0;

    double norm, cap, tail, pkDecay, binw;
    int chunkFrames;
    double tLow = -1.0, tHigh = -1.0, tSm = -1.0;
    int hVer = -1;
    int kA = 0, kB;
    int pos = 0, op = 0, fill = 0;
    int written = 0;                  // samples written since the last reset, at most N
    bool prClear = true;
    // The mask's numbers from the reduction, threshold, attack and release.
    DerivedSetting floorOf, thresholdOf, upOf, downOf;
};

} // namespace tarvelo
