/*
 * Finds the delay between two signals by correlating the onsets in their high-band energy
 * envelopes. The audio side calls takes and then addTaken, or add for both; envelope blocks go
 * into two rings at matching positions and are published through written. The message side calls
 * wanted to keep this going, and update to copy the newest blocks and hand them to estimateOffset.
 * A change of generation tells update that the rings began again, so its old estimate is dropped.
 */
#include "OffsetEstimator.h"

#include <algorithm>
#include <cmath>

namespace tarvelo
{

namespace
{
    constexpr double searchMs = 60.0;

    /** Onset function of one envelope (see estimateOffset); returns the
        number of onsets (runs of positive values). */
    int onsets (const float* e, int count, double envRate, std::vector<double>& o)
    {
        o.assign ((size_t) count, 0.0);
        double mx = 0.0;
        for (int n = 0; n < count; ++n)
            mx = std::max (mx, (double) e[n]);
        // A silent or infinite envelope leaves o all zero and reports no onsets, so estimateOffset
        // gives up.
        if (! (mx > 1e-12) || ! std::isfinite (mx))
            return 0;
        const double quiet = mx * 1e-6;
        const double a = std::exp (-1.0 / (0.010 * envRate));
        double b = 0.0;
        int events = 0;
        bool inOnset = false;
        for (int n = 0; n < count; ++n)
        {
            const double v = e[n];
            double x = 0.0;
            // quiet bounds the mean from below, so the logarithm stays finite after silence: at
            // most ln(1e6 / 4), about 12.4. With b = 1, v = 8 gives ln 2 = 0.69 and v = 4 gives 0.
            if (v > quiet)
                x = std::max (0.0, std::log (v / (4.0 * std::max (b, quiet))));
            o[(size_t) n] = x;
            if (x > 0.0 && ! inOnset)
                ++events;
            inOnset = x > 0.0;
            // Updated only after its use above; with v already in b, an attack would raise the
            // mean it is measured against.
            b = a * b + (1.0 - a) * v;
        }
        return events;
    }
}

// Rounding M shifts the rate: 44100 Hz gives M = 11 and about 4009 blocks per second, so lags must
// be converted with rate, not 4000. M is declared before rate, which divides by it.
HighBandEnvelope::HighBandEnvelope (double sampleRate)
    : M (std::max (1, (int) std::lround (sampleRate / 4000.0))),
      rate (sampleRate / M)
{
}

OffsetEstimate estimateOffset (const float* chE, const float* refE, int count, double envRate)
{
    OffsetEstimate none;
    if (count < 8 || ! (envRate > 0.0))
        return none;

    std::vector<double> oc, orf;
    if (onsets (chE, count, envRate, oc) < 8 || onsets (refE, count, envRate, orf) < 8)
        return none;

    const int lags = (int) std::ceil (searchMs / 1000.0 * envRate);
    std::vector<double> c ((size_t) (2 * lags + 1), 0.0);
    double sc = 0.0, sr = 0.0;
    for (int n = 0; n < count; ++n)
    {
        sr += orf[(size_t) n] * orf[(size_t) n];
        const double x = oc[(size_t) n];
        // Only onset blocks reach the lag loop, which keeps it cheap. sr is summed before this
        // because it needs every reference block.
        if (x <= 0.0)
            continue;
        sc += x * x;
        // Keeps n + L within 0..count - 1: at n = 10 with 240 lags, L starts at -10.
        const int lo = std::max (-lags, -n), hi = std::min (lags, count - 1 - n);
        for (int L = lo; L <= hi; ++L)
            c[(size_t) (L + lags)] += x * orf[(size_t) (n + L)];
    }
    const double normal = std::sqrt (sc * sr);
    if (! (normal > 0.0))
        return none;

    int best = 0;
    for (int i = 1; i < (int) c.size(); ++i)
        if (c[(size_t) i] > c[(size_t) best])
            best = i;
    const double peak = c[(size_t) best] / normal;

    // Another peak of nearly the same height further away: no clear answer.
    const int apart = (int) std::ceil (0.003 * envRate);
    double other = 0.0;
    for (int i = 1; i + 1 < (int) c.size(); ++i)
        if (std::abs (i - best) > apart && c[(size_t) i] >= c[(size_t) (i - 1)] && c[(size_t) i] >= c[(size_t) (i + 1)])
            other = std::max (other, c[(size_t) i] / normal);

    if (! (peak > 0.15) || other > 0.8 * peak)
        return none;

    // Vertex of the parabola through the peak and its neighbours, in lags: 6, 10, 8 gives den = -6
    // and shift = 0.17. A peak at either end of the range has one neighbour and stays unrefined.
    double shift = 0.0;
    if (best > 0 && best + 1 < (int) c.size())
    {
        const double y0 = c[(size_t) (best - 1)], y1 = c[(size_t) best], y2 = c[(size_t) (best + 1)];
        const double den = y0 - 2.0 * y1 + y2;
        if (den < 0.0)
            shift = std::clamp (0.5 * (y0 - y2) / den, -0.5, 0.5);
    }

    OffsetEstimate found;
    found.offsetMs = (best - lags + shift) * 1000.0 / envRate;
    found.confidence = std::min (1.0, (peak - 0.15) / 0.35);
    return found;
}

OffsetEstimator::OffsetEstimator()
    : chRing (new std::atomic<float>[ringSize]),
      refRing (new std::atomic<float>[ringSize])
{
    // Before C++20 a default-constructed atomic has no defined value, hence the explicit zeros.
    for (int i = 0; i < ringSize; ++i)
    {
        chRing[(size_t) i].store (0.0f, std::memory_order_relaxed);
        refRing[(size_t) i].store (0.0f, std::memory_order_relaxed);
    }
}

void OffsetEstimator::prepare (double sampleRate) noexcept
{
    chEnv = HighBandEnvelope (sampleRate);
    refEnv = HighBandEnvelope (sampleRate);
    envRate.store (chEnv.envelopeRate());
    rateNow.store (sampleRate);
    written.store (0);
    generation.fetch_add (1);
    feeding = false;
}

// The deadline is counted in samples fed, 144000 ahead at 48 kHz, so it does not run out while no
// audio arrives.
void OffsetEstimator::wanted() noexcept
{
    wantedUntil.store (fed.load (std::memory_order_relaxed) + (long long) (3.0 * rateNow.load()), std::memory_order_relaxed);
}

void OffsetEstimator::add (const double* left, const double* right, const double* refLeft, const double* refRight,
                           int n) noexcept
{
    if (takes (n))
        addTaken (left, right, refLeft, refRight, n);
}

// Call once per run, even when nothing is taken: fed is the clock that the deadline from wanted is
// compared with.
bool OffsetEstimator::takes (int n) noexcept
{
    const long long now = fed.load (std::memory_order_relaxed);
    fed.store (now + n, std::memory_order_relaxed);
    if (now >= wantedUntil.load (std::memory_order_relaxed))
    {
        feeding = false;
        return false;
    }
    if (! feeding)
    {
        // Wanted again after a pause: what the rings hold is not continuous.
        chEnv.clear();
        refEnv.clear();
        written.store (0);
        generation.fetch_add (1);
        feeding = true;
    }
    return true;
}

void OffsetEstimator::addTaken (const double* left, const double* right, const double* refLeft,
                                const double* refRight, int n) noexcept
{
    const unsigned w = written.load (std::memory_order_relaxed);
    unsigned k = 0;
    chEnv.add (left, right, n, [&] (double e)
    {
        // ringSize is a power of two, so the mask gives the ring position and stays right when the
        // unsigned counter wraps.
        chRing[(w + k++) & (ringSize - 1)].store ((float) e, std::memory_order_relaxed);
    });
    unsigned j = 0;
    if (refLeft != nullptr && refRight != nullptr)
        refEnv.add (refLeft, refRight, n, [&] (double e)
        {
            refRing[(w + j++) & (ringSize - 1)].store ((float) e, std::memory_order_relaxed);
        });
    // Without a reference j is still 0, and zeros fill as many blocks as the channel produced,
    // replacing old ring content.
    for (; j < k; ++j)
        refRing[(w + j) & (ringSize - 1)].store (0.0f, std::memory_order_relaxed);
    // The release pairs with the acquire in update: whoever sees the new count also sees the
    // blocks stored before it.
    if (k > 0)
        written.store (w + k, std::memory_order_release);
}

void OffsetEstimator::update()
{
    const unsigned gen = generation.load();
    unsigned w = written.load (std::memory_order_acquire);
    if (gen != lastGeneration || w < lastWritten)
    {
        lastGeneration = gen;
        lastWritten = 0;
        found = {};
    }
    const double fe = envRate.load();
    if (w - lastWritten < (unsigned) (0.5 * fe))
        return;

    const unsigned want = (unsigned) (windowSeconds * fe);
    const unsigned count = std::min (w, want);
    ch.resize (count);
    ref.resize (count);
    const unsigned first = w - count;
    // Five seconds at 4 kHz are 20000 of the 32768 slots, so the writer can advance 12768 blocks
    // before it reaches the first one copied here.
    for (unsigned i = 0; i < count; ++i)
    {
        ch[i] = chRing[(first + i) & (ringSize - 1)].load (std::memory_order_relaxed);
        ref[i] = refRing[(first + i) & (ringSize - 1)].load (std::memory_order_relaxed);
    }
    // Overwritten while copying (a stalled message thread): try again later.
    if (written.load (std::memory_order_acquire) - first > (unsigned) ringSize || generation.load() != gen)
        return;

    // Set only after an intact copy, so an abandoned attempt is repeated at the next call.
    lastWritten = w;
    found = estimateOffset (ch.data(), ref.data(), (int) count, fe);
}

} // namespace tarvelo
