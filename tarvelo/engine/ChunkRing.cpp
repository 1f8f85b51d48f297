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
    double* rowX = ringX.data() + (size_t) rpos * numBands;
    double* rowR = ringR.data() + (size_t) rpos * numBands;
    for (int b = 0; b < numBands; ++b)
    {
        rowX[b] = cX[b];
        rowR[b] = cR[b];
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
            for (int c = 0; c < n; ++c)
            {
                if (ringT[c] < need)
                    continue;
                const double r = ringR[(size_t) c * numBands + (size_t) b];
                if (! (r > 1e-11))
                    continue;
                const double v = ringX[(size_t) c * numBands + (size_t) b] / r;
                if (! (v >= 0.0) || std::isinf (v))
                    continue;
                // Insertion sort; an equal value goes after the ones already there.
                int i = m;
                while (i > 0 && list[i - 1] > v)
                {
                    list[i] = list[i - 1];
                    --i;
                }
                list[i] = v;
                ++m;
            }
        }
        double value = 0.0;
        if (m > 0)
        {
            value = list[(int) std::floor (q * (m - 1))];
            ++bands;
        }
        out[b] = std::min (top, value);
    }
    return bands;
}

} // namespace tarvelo
