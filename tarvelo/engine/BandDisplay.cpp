/*
 * Holds each band's extremes of level and mask over the processing windows and hands them to a
 * reader as decibels. accumulateSums folds a window into the extremes and, if it gets the lock,
 * writes them to the shared snapshot; publish adds the path and the two totals, marks the snapshot
 * fresh and lets the lock go. The lock stays held between these two calls, so publish has to
 * follow accumulateSums. The filling side only tries the lock and never waits for take, whose
 * calls also tell watched that somebody is looking.
 */
#include "BandDisplay.h"
#include "Shared/dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#if defined (__x86_64__) && defined (__GNUC__)
 #include <immintrin.h>
#endif

namespace tarvelo
{

// Levels are kept as maxima and start at 0; the mask is kept as a minimum and starts at 1, which
// is 0 dB.
void BandDisplay::clear() noexcept
{
    std::fill (std::begin (dIn), std::end (dIn), 0.0);
    std::fill (std::begin (dEst), std::end (dEst), 0.0);
    std::fill (std::begin (dOut), std::end (dOut), 0.0);
    std::fill (std::begin (dMask), std::end (dMask), 1.0);
    accIn = 0.0;
    accOut = 0.0;
}

// Adopts the present count, so takes made before the restart do not pass for new ones.
void BandDisplay::restart() noexcept
{
    seenTakes = takes.load (std::memory_order_relaxed);
    unwatchedSeconds = 0.0;
}

// Expects one call per window. If the limit were 2 s and windows lasted 0.5 s, the fourth window
// in a row without a take would end the watch.
bool BandDisplay::watched (double windowSeconds) noexcept
{
    const unsigned t = takes.load (std::memory_order_relaxed);
    if (t != seenTakes)
    {
        seenTakes = t;
        unwatchedSeconds = 0.0;
    }
    else if (unwatchedSeconds < quietAfterSeconds)
    {
        unwatchedSeconds += windowSeconds;
    }

    if (unwatchedSeconds < quietAfterSeconds)
    {
        working = true;
        return true;
    }
    if (working)
    {
        // A take holding the lock right now wakes the display anyway; the
        // withdrawal is tried again at the next window.
        if (! snapshotLock.tryLock())
            return true;
        // Levels from before the pause must not be handed out later as current: take returns false
        // until the next publish.
        fresh = false;
        snapshotLock.unlock();
        clear();
        pendingCount = 0;
        working = false;
    }
    return false;
}

namespace
{
   #if defined (__x86_64__) && defined (__GNUC__)
    const bool hasAvx = qv::cpuHasAvx();

    /** The display's levels of four bands from their sums (as in
        accumulateSums), then a = v > a ? v : a (max_pd keeps its second
        operand unless the first is greater, NaN included), or the smaller
        with min_pd; with a snapshot, the new values go there too (its first
        four rows: in, estimate, out, mask). */
    template <bool toSnapshot>
    __attribute__ ((target ("avx")))
    void extremesAvx (double* dIn, double* dEst, double* dOut, double* dMask, const double (*sum4)[4], const double* sm,
                      const double* c, const double* bw, double norm, double s, double* snapshot) noexcept
    {
        static_assert (numBands % 4 == 0);
        const __m256d vnorm = _mm256_set1_pd (norm), vs = _mm256_set1_pd (s);
        // The rows of sum4 are read with aligned loads and must lie on 32-byte boundaries; the
        // other arrays may lie anywhere.
        for (int b = 0; b < numBands; b += 4)
        {
            // The four bands' sums turned on their side: sx, sr, sb, so.
            const __m256d a0 = _mm256_load_pd (sum4[b]), a1 = _mm256_load_pd (sum4[b + 1]);
            const __m256d a2 = _mm256_load_pd (sum4[b + 2]), a3 = _mm256_load_pd (sum4[b + 3]);
            // t0 holds a0[0], a1[0], a0[2], a1[2], and t2 the same of a2 and a3. Their low halves
            // joined give sx for four bands, their high halves sb; t1 and t3 give so likewise.
            const __m256d t0 = _mm256_unpacklo_pd (a0, a1), t1 = _mm256_unpackhi_pd (a0, a1);
            const __m256d t2 = _mm256_unpacklo_pd (a2, a3), t3 = _mm256_unpackhi_pd (a2, a3);
            const __m256d sx = _mm256_permute2f128_pd (t0, t2, 0x20);
            const __m256d sb = _mm256_permute2f128_pd (t0, t2, 0x31);
            const __m256d so = _mm256_permute2f128_pd (t1, t3, 0x31);
            const __m256d cv = _mm256_loadu_pd (c + b);
            // Multiplied in the same order as in the scalar loop, so both paths round alike.
            const __m256d sc = _mm256_mul_pd (_mm256_mul_pd (cv, vnorm), _mm256_loadu_pd (bw + b));

            const __m256d i = _mm256_max_pd (_mm256_mul_pd (sx, sc), _mm256_loadu_pd (dIn + b));
            const __m256d e = _mm256_max_pd (_mm256_mul_pd (_mm256_mul_pd (sb, sc), vs), _mm256_loadu_pd (dEst + b));
            const __m256d o = _mm256_max_pd (_mm256_mul_pd (so, sc), _mm256_loadu_pd (dOut + b));
            const __m256d m = _mm256_min_pd (_mm256_mul_pd (_mm256_loadu_pd (sm + b), cv), _mm256_loadu_pd (dMask + b));
            _mm256_storeu_pd (dIn + b, i);
            _mm256_storeu_pd (dEst + b, e);
            _mm256_storeu_pd (dOut + b, o);
            _mm256_storeu_pd (dMask + b, m);
            if constexpr (toSnapshot)
            {
                _mm256_storeu_pd (snapshot + b, i);
                _mm256_storeu_pd (snapshot + numBands + b, e);
                _mm256_storeu_pd (snapshot + 2 * numBands + b, o);
                _mm256_storeu_pd (snapshot + 3 * numBands + b, m);
            }
        }
    }

    __attribute__ ((target ("avx")))
    void copyBandsAvx (const double* from, double* to) noexcept
    {
        for (int b = 0; b < numBands; b += 4)
            _mm256_storeu_pd (to + b, _mm256_loadu_pd (from + b));
    }
   #endif

    /** numBands values from one array into another, inline (a library call
        per array cost four times the copy). */
    void copyBands (const double* __restrict from, double* __restrict to) noexcept
    {
       #if defined (__x86_64__) && defined (__GNUC__)
        if (hasAvx)
        {
            copyBandsAvx (from, to);
            return;
        }
       #endif
        for (int b = 0; b < numBands; ++b)
            to[b] = from[b];
    }
}

void BandDisplay::accumulateSums (const double (*sum4)[4], const double* sm, const double* c, const double* bw,
                                  double norm, double s) noexcept
{
    // The snapshot is written as the extremes are taken, if its lock is
    // free; publish then adds the rest and lets it go.
    holding = snapshotLock.tryLock();
   #if defined (__x86_64__) && defined (__GNUC__)
    if (hasAvx)
    {
        if (holding)
            extremesAvx<true> (dIn, dEst, dOut, dMask, sum4, sm, c, bw, norm, s, snapshot);
        else
            extremesAvx<false> (dIn, dEst, dOut, dMask, sum4, sm, c, bw, norm, s, nullptr);
        // The snapshot rows were already stored inside the loop.
        return;
    }
   #endif
    for (int b = 0; b < numBands; ++b)
    {
        // The mask takes only the factor c, and s scales the estimate alone.
        const double sc = c[b] * norm * bw[b];
        accumulate (b, sum4[b][0] * sc, sum4[b][2] * sc * s, sum4[b][3] * sc, sm[b] * c[b]);
    }
    if (holding)
    {
        copyBands (dIn, snapshot);
        copyBands (dEst, snapshot + numBands);
        copyBands (dOut, snapshot + 2 * numBands);
        copyBands (dMask, snapshot + 3 * numBands);
    }
}

// Without the lock nothing is cleared: the extremes run on into the next window, and a changed
// path is still copied later because publishedPath keeps its old value.
void BandDisplay::publish (const double* path, int pathVersion) noexcept
{
    if (! holding)
        return;
    holding = false;

    if (pathVersion != publishedPath)
    {
        copyBands (path, snapshot + 4 * numBands);
        publishedPath = pathVersion;
    }
    snapshot[5 * numBands] = accIn;
    snapshot[5 * numBands + 1] = accOut;

    const bool wasFresh = fresh;
    fresh = true;
    snapshotLock.unlock();

    // While the last snapshot lies untaken the extremes keep growing, but the ninth such publish
    // in a row clears them, so old peaks do not stay for ever.
    if (wasFresh)
    {
        ++pendingCount;
        if (pendingCount <= 8)
            return;
    }
    pendingCount = 0;
    clear();
}

bool BandDisplay::take (float* out) noexcept
{
    // Counted even when nothing is fresh, since this is what wakes a resting display.
    takes.fetch_add (1, std::memory_order_relaxed);
    double raw[snapshotSize + 1];
    {
        SpinLockScope s (snapshotLock);
        if (! fresh)
            return false;
        // Only the copy happens under the lock; the logarithms wait until it is free.
        std::copy (snapshot, snapshot + snapshotSize + 1, raw);
        fresh = false;
    }

    auto level = [] (double p) { return p > 1e-12 ? 10.0 * std::log10 (p) : -120.0; };
    for (int b = 0; b < numBands; ++b)
    {
        out[b] = (float) level (raw[b]);
        out[numBands + b] = (float) level (raw[numBands + b]);
        out[2 * numBands + b] = (float) level (raw[2 * numBands + b]);
        // The mask is an amplitude factor (20 log10), the path a power factor (10 log10); 0.001
        // and 1e-6 both meet the -60 dB floor without a step.
        const double m = raw[3 * numBands + b], h = raw[4 * numBands + b];
        out[3 * numBands + b] = (float) (m > 0.001 ? 20.0 * std::log10 (m) : -60.0);
        out[4 * numBands + b] = (float) (h > 1e-6 ? 10.0 * std::log10 (h) : -60.0);
    }

    const double in = raw[5 * numBands], outPow = raw[5 * numBands + 1];
    // Totals of 1.0 in and 0.25 out give about 6 dB; a louder output gives 0, and near-silent
    // input counts as no reduction.
    double reduction = 0.0;
    if (in > 1e-12)
        reduction = outPow > 0.0 ? std::clamp (10.0 * std::log10 (in / outPow), 0.0, 60.0) : 60.0;
    out[5 * numBands] = (float) reduction;
    return true;
}

} // namespace tarvelo
