/*
 * Keeps a ring of per-chunk channel and reference power sums and derives the cap from a low
 * quantile of their ratios.
 */
#include "LevelCap.h"

#include <algorithm>
#include <cmath>

namespace tarvelo
{

void LevelCap::clear() noexcept
{
    std::fill (ringX, ringX + chunks, 0.0);
    std::fill (ringR, ringR + chunks, 0.0);
    cX = cR = 0.0;
    rpos = rcount = 0;
}

void LevelCap::push() noexcept
{
    ringX[rpos] = cX;
    ringR[rpos] = cR;
    cX = cR = 0.0;
    rpos = (rpos + 1) % chunks;
    rcount = std::min (chunks, rcount + 1);
}

double LevelCap::relation() const noexcept
{
    double loudest = 0.0;
    for (int c = 0; c < rcount; ++c)
        loudest = std::max (loudest, ringR[c]);
    if (! (loudest > 1e-12))
        return 0.0;

    double sorted[chunks];
    int m = 0;
    for (int c = 0; c < rcount; ++c)
    {
        // Negated so that a NaN sum is skipped too; the divisor below is then positive.
        if (! (ringR[c] >= 0.05 * loudest))
            continue;
        const double v = ringX[c] / ringR[c];
        if (! (v >= 0.0) || ! std::isfinite (v))
            continue;
        int i = m++;
        for (; i > 0 && sorted[i - 1] > v; --i)
            sorted[i] = sorted[i - 1];
        sorted[i] = v;
    }
    // 64 ratios give index floor(15.75) = 15; four or fewer give 0, the smallest.
    return m > 0 ? sorted[(int) std::floor (0.25 * (m - 1))] : 0.0;
}

double LevelCap::capFor (int mode) const noexcept
{
    if (mode != 1)
        return 1.0;
    // g = 0.5 gives 2; at 0.25 or below the cap stays 1.
    return std::max (1.0, 4.0 * relation());
}

} // namespace tarvelo
