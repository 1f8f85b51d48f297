/*
 * Turns running band power sums into a sorted history, so that a quantile per band can be read
 * without sorting. Callers add to cX, cR and cT window by window; push then turns the sums into
 * one row, shared by all bands, and zeroes them. quantile reads only pushed rows, so a chunk still
 * being collected has no influence until push.
 */
#include "ChunkRing.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tarvelo
{

ChunkRing::ChunkRing()
    : ratio ((size_t) (chunks * numBands), 0.0), order ((size_t) (chunks * numBands), 0)
{
}

void ChunkRing::clear() noexcept
{
    // With the counts at 0 no entry of ratio or order is read, so neither needs wiping.
    std::fill (std::begin (usable), std::end (usable), 0);
    std::fill (std::begin (ringT), std::end (ringT), 0.0);
    std::fill (std::begin (cX), std::end (cX), 0.0);
    std::fill (std::begin (cR), std::end (cR), 0.0);
    cT = 0.0;
    rpos = rcount = cframes = 0;
}

void ChunkRing::push() noexcept
{
    const bool overwrites = rcount == chunks;     // row rpos holds the oldest chunk
    for (int b = 0; b < numBands; ++b)
    {
        std::uint8_t* rows = order.data() + (size_t) (b * chunks);
        double* ratios = ratio.data() + (size_t) (b * chunks);
        int m = usable[b];

        // The old entry must leave before ratios[rpos] is overwritten, or the insertion below
        // would search a list no longer in order. It may be absent: a chunk whose ratio was
        // unusable in this band was never listed.
        if (overwrites)
        {
            std::uint8_t* at = std::find (rows, rows + m, (std::uint8_t) rpos);
            if (at != rows + m)
            {
                std::copy (at + 1, rows + m, at);
                --m;
            }
        }

        const double r = cR[b];
        // A zero r gives infinity or NaN here, which the test below keeps out of the order.
        const double v = cX[b] / r;
        if (r > 1e-11 && v >= 0.0 && ! std::isinf (v))
        {
            ratios[rpos] = v;
            int p = m;
            while (p > 0 && ratios[rows[p - 1]] > v)
            {
                rows[p] = rows[p - 1];
                --p;
            }
            rows[p] = (std::uint8_t) rpos;
            ++m;
        }
        usable[b] = m;
        cX[b] = 0.0;
        cR[b] = 0.0;
    }
    ringT[rpos] = cT;
    cT = 0.0;
    rpos = (rpos + 1) % chunks;
    rcount = std::min (chunks, rcount + 1);
    cframes = 0;
}

int ChunkRing::quantile (double q, double* out, double top) const noexcept
{
    const int n = rcount;
    double mx = 0.0;
    for (int c = 0; c < n; ++c)
        mx = std::max (mx, ringT[c]);
    const bool heard = mx > 1e-9;
    const double need = 0.05 * mx;
    bool loud[chunks];
    bool allLoud = true;
    // Until the ring is full, the rows written are 0 to rcount - 1; later ones count as not loud.
    for (int c = 0; c < chunks; ++c)
    {
        loud[c] = c < n && ringT[c] >= need;
        allLoud = allLoud && (c >= n || loud[c]);
    }

    int bands = 0;
    for (int b = 0; b < numBands; ++b)
    {
        double value = 0.0;
        if (heard)
        {
            // The rows in ascending order of ratio; the value at index
            // floor(q (m - 1)) of the m loud ones (equal values are
            // interchangeable, so which of them is taken does not matter).
            const std::uint8_t* rows = order.data() + (size_t) (b * chunks);
            const double* ratios = ratio.data() + (size_t) (b * chunks);
            const int count = usable[b];
            if (allLoud)
            {
                // Every row is loud (the usual case): the index falls straight on.
                if (count > 0)
                {
                    // With 5 usable rows and q = 0.25, floor(0.25 x 4) = 1 picks the second
                    // smallest ratio.
                    value = ratios[rows[(int) std::floor (q * (count - 1))]];
                    ++bands;
                }
                out[b] = std::min (top, value);
                continue;
            }
            int m = 0;
            for (int i = 0; i < count; ++i)
                m += loud[rows[i]] ? 1 : 0;
            if (m > 0)
            {
                int skip = (int) std::floor (q * (m - 1));
                // skip counts down on loud rows only, since && leaves it untouched for the others.
                for (int i = 0; i < count; ++i)
                    if (loud[rows[i]] && skip-- == 0)
                    {
                        value = ratios[rows[i]];
                        break;
                    }
                ++bands;
            }
        }
        out[b] = std::min (top, value);
    }
    return bands;
}

} // namespace tarvelo
