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

    // Powers below are in the transform's raw units, |X[k]|^2 of the
    // unscaled transform of a windowed frame (norm turns them into mean
    // power); gains are linear amplitude factors, 1 = unchanged. Per-bin
    // arrays hold half + 1 values, bins 0 .. N/2, unless said otherwise.

    // ---- Geometry and timing ----
    int N;                            // window length in samples, a power of two
    int half;                         // N / 2: the highest bin
    int mask;                         // N - 1: wraps a ring position
    int hop;                          // N / 4: samples between windows
    double hopSec;                    // hop in seconds

    // ---- Analysis and resynthesis ----
    Fft fft;                          // the transform of length N
    AlignedDoubles win;               // the sine window, N values (applied in and out)
    AlignedDoubles inL, inR;          // input rings, N samples each, the channel's left and right
    AlignedDoubles sdL, sdR;          // side-chain (reference) rings, N samples each
    AlignedDoubles oL, oR;            // output rings, N samples each, overlap-added
    AlignedDoubles re, im;            // the channel's packed spectrum (left as re, right as im), N values
    AlignedDoubles sre, sim;          // the reference's spectrum, then the inverse transform, N values

    // ---- Spectra (per bin, power) ----
    AlignedDoubles PX;                // the channel's power, left plus right
    AlignedDoubles PR;                // the reference's power, left plus right (0 while it is not heard)

    // ---- Mask (per bin) ----
    AlignedDoubles PRd;               // the reference's power held with a 12 ms fall (tail per window)
    AlignedDoubles PB;                // the bleed estimate, power: Hbin x PRd (+ the room tail's term); in gate mode the threshold level
    AlignedDoubles T;                 // the target gain of this window, floor .. 1
    AlignedDoubles G;                 // the gain smoothed in time (attack, release)
    AlignedDoubles GA;                // the gain applied: G smoothed across frequency, floored, faded by fw
    AlignedDoubles pk;                // gate mode: the remembered loud level, power, falling by pkDecay per window
    AlignedDoubles fw;                // focus weight, 0 .. 1 (1 inside the focus range, cosine edges)
    AlignedDoubles Hbin;              // the bleed path (power ratio bleed / reference) on the bins
    AlignedDoubles bf;                // the bin's fraction between band bi and bi + 1 on the band grid, 0 .. 1
    AlignedDoubles Bp;                // the bleed summed over the bin's width in the last window, power (0 below 1e-30)
    AlignedDoubles cx, cb;            // running sums, half + 2 values: cx[k + 1] = cx[k] + PX[k]; cb of PB, then of G
    AlignedDoubles sumA;              // scratch: the sums of G over each bin's smoothing range
    AlignedDoubles quad;              // scratch: PX, PR, PB, PX GA^2 of each bin side by side, 4 (half + 1) values
    std::vector<std::uint8_t> J;      // 1 where the bleed more than doubled since the last window (the gain closes at once)
    std::vector<int> hold;            // gate mode: windows left open after the level last passed the threshold
    std::vector<int> w;               // detection half-width in bins, from the smoothing setting (0 .. N/16)
    std::vector<int> bi;              // the band below the bin on the band grid, 0 .. 94
    // Per bin k, from w: the prefix-sum positions of bins max(0, k - w) ..
    // min(half, k + w) (rangeLo, rangeHi: the sum is c[rangeHi] - c[rangeLo]),
    // the same for the half-width (w + 1) / 2 (smoothLo, smoothHi), and that
    // range's number of bins (smoothCount).
    std::vector<int> rangeLo, rangeHi, smoothLo, smoothHi;
    AlignedDoubles smoothCount;
    // Per bin k: 1 where bins k .. k + 3 (all <= half) have ranges that are
    // one run (Lo and Hi each step by 1), so their sums load as vectors.
    std::vector<std::uint8_t> rangeRun, smoothRun;

    // ---- Bands (per band of the 96-band grid) ----
    int k0[numBands] {}, k1[numBands] {};  // the band's first and last bin (for a narrow band, the two bins around it)
    int nar[numBands] {};             // 1 where the band is narrower than a bin (read by interpolation)
    double bw[numBands] {};           // the band's width in bins
    double kfr[numBands] {};          // a narrow band's place between bins k0 and k0 + 1, 0 .. 1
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

    // ---- Constants of the window length ----
    double norm;                      // pi^2 / (2 N^2): a bin's raw power to the signal's mean power
    double cap;                       // 1 / norm: the highest channel level gate mode remembers, raw power
    double tail;                      // the reference hold's fall per window, exp (-hopSec / 12 ms)
    double pkDecay;                   // gate mode's remembered level's fall per window, 1 dB per second
    double binw;                      // bin spacing in Hz
    int chunkFrames;                  // windows per quarter-second chunk of the statistics (at least 4)

    // ---- What the tables were built for, and where the rings stand ----
    double tLow = -1.0, tHigh = -1.0, tSm = -1.0;   // the focus low (Hz), high (Hz) and smoothing (%) of fw and w
    int hVer = -1;                    // the path version Hbin was built from
    int kA = 0, kB;                   // the first and last bin with fw > 0 (kA > kB: none)
    int pos = 0;                      // input rings: where the next sample goes (the oldest sample of a window)
    int op = 0;                       // output rings: the next sample to send out
    int fill = 0;                     // samples since the last window, 0 .. hop
    int written = 0;                  // samples written since the last reset, at most N
    bool prClear = true;              // PR holds zeros (cleared once, not every silent window)
    // The mask's numbers from the reduction, threshold, attack and release.
    DerivedSetting floorOf, thresholdOf, upOf, downOf;
};

} // namespace tarvelo
