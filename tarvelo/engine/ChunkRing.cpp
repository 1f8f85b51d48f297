#include "ChunkRing.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tarvelo
{

ChunkRing::ChunkRing()
    : ringX ((size_t) (chunks * numBands), 0.0), ringR ((size_t) (chunks * numBands), 0.0)
{
}

void ChunkRing::clear() noexcept
{
    std::fill (ringX.begin(), ringX.end(), 0.0);
    std::fill (ringR.begin(), ringR.end(), 0.0);
    std::fill (std::begin (ringT), std::end (ringT), 0.0);
    std::fill (std::begin (cX), std::end (cX), 0.0);
    std::fill (std::begin (cR), std::end (cR), 0.0);
    cT = 0.0;
    rpos = rcount = cframes = 0;
}

void ChunkRing::push() noexcept
{
    for (int b = 0; b < numBands; ++b)
    {
        ringX[(size_t) (b * chunks + rpos)] = cX[b];
        ringR[(size_t) (b * chunks + rpos)] = cR[b];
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

    int bands = 0;
    double list[chunks];
    for (int b = 0; b < numBands; ++b)
    {
        int m = 0;
        if (heard)
        {
            const double* rowX = ringX.data() + (size_t) (b * chunks);
            const double* rowR = ringR.data() + (size_t) (b * chunks);
            for (int c = 0; c < n; ++c)
            {
                if (ringT[c] < need)
                    continue;
                const double r = rowR[c];
                if (! (r > 1e-11))
                    continue;
                const double v = rowX[c] / r;
                if (! (v >= 0.0) || std::isinf (v))
                    continue;
                list[m++] = v;
            }
        }
        double value = 0.0;
        if (m > 0)
        {
            // The value at this index of the ascending list; picking it needs
            // no full sort (equal values are interchangeable).
            const int at = (int) std::floor (q * (m - 1));
            std::nth_element (list, list + at, list + m);
            value = list[at];
            ++bands;
        }
        out[b] = std::min (top, value);
    }
    return bands;
}

} // namespace tarvelo
