#include "RiseFollower.h"

#include <algorithm>
#include <cmath>

namespace tarvelo
{

namespace
{
    constexpr double maxRise = 16.0;     // +12 dB over the adaptive path at most

    using Weighted = RiseFollower::Weighted;

    /** The first value, in ascending order, at which the running weight
        reaches q total; v sorted. */
    double weightedQuantile (const Weighted* v, int n, double total, double q) noexcept
    {
        const double need = q * total;
        double run = 0.0;
        for (int i = 0; i < n; ++i)
        {
            run += v[i].weight;
            if (run >= need)
                return v[i].value;
        }
        return n > 0 ? v[n - 1].value : 0.0;
    }
}

void RiseFollower::prepare (double shortestHopSeconds)
{
    const int n = (int) std::ceil (0.25 / std::max (1e-5, shortestHopSeconds)) + 8;
    windows.assign ((size_t) n, {});
    clear();
}

void RiseFollower::clear() noexcept
{
    count = 0;
    std::fill (std::begin (chunkRatio), std::end (chunkRatio), 0.0);
    G = 1.0;
}

void RiseFollower::window (const double (*sum4)[4], const double* c, const double* H) noexcept
{
    if (count >= (int) windows.size())
        return;     // a chunk longer than a quarter second (not expected): the rest is left out

    Weighted l[numBands];
    double loudest = 0.0;
    for (int b = 0; b < numBands; ++b)
        loudest = std::max (loudest, H[b] * sum4[b][1] * c[b]);
    int n = 0;
    double total = 0.0;
    if (loudest > 0.0 && std::isfinite (loudest))
        for (int b = 0; b < numBands; ++b)
        {
            const double predicted = H[b] * sum4[b][1] * c[b];
            const double v = sum4[b][0] * c[b] / predicted;
            // Bands the reference hardly reaches say nothing either way.
            if (! (predicted > 1e-4 * loudest) || ! (v >= 0.0) || ! std::isfinite (v))
                continue;
            l[n] = { v, predicted };
            total += predicted;
            ++n;
        }

    double agreed = 0.0;
    if (n >= 4)
    {
        std::sort (l, l + n);
        const double q25 = weightedQuantile (l, n, total, 0.25), q75 = weightedQuantile (l, n, total, 0.75);
        if (q25 > 0.0 && q75 <= 4.0 * q25)
            agreed = weightedQuantile (l, n, total, 0.5);
    }
    windows[(size_t) count] = { agreed, total };
    ++count;
}

void RiseFollower::update (const double* H, double cap, double* followed) noexcept
{
    // The chunk's verdict: the windows whose bands agreed must hold most of
    // its predicted bleed, and agree in time as well.
    double verdict = 0.0, total = 0.0, agreed = 0.0;
    Weighted* w = windows.data();
    int m = 0;
    for (int i = 0; i < count; ++i)
    {
        total += w[i].weight;
        if (w[i].value > 0.0)
        {
            agreed += w[i].weight;
            w[m++] = w[i];
        }
    }
    if (m >= 4 && 2 * m >= count && agreed > 0.0 && agreed >= 0.5 * total && std::isfinite (total))
    {
        std::sort (w, w + m);
        const double q25 = weightedQuantile (w, m, agreed, 0.25), q75 = weightedQuantile (w, m, agreed, 0.75);
        if (q25 > 0.0 && q75 <= 2.0 * q25)
            verdict = weightedQuantile (w, m, agreed, 0.5);
    }
    count = 0;
    for (int i = chunksKept - 1; i > 0; --i)
        chunkRatio[i] = chunkRatio[i - 1];
    chunkRatio[0] = verdict;

    // A rise shows in the two newest explained chunks, which agree (within a
    // factor 2 per chunk between them, as a bleed that moves moves on); a
    // snare hit that got through is over by the next one.
    double r[2] {};
    int found = 0, index[2] {};
    for (int i = 0; i < chunksKept && found < 2; ++i)
        if (chunkRatio[i] > 0.0)
        {
            index[found] = i;
            r[found++] = chunkRatio[i];
        }
    const double within = std::ldexp (1.0, index[1] - index[0]);
    if (found == 2 && r[0] <= within * r[1] && r[1] <= within * r[0])
        G = std::clamp (r[0], 1.0, maxRise);

    for (int b = 0; b < numBands; ++b)
        followed[b] = std::min (cap, G * H[b]);
}

} // namespace tarvelo
