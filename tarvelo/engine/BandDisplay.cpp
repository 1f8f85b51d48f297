#include "BandDisplay.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tarvelo
{

void BandDisplay::clear() noexcept
{
    std::fill (std::begin (dIn), std::end (dIn), 0.0);
    std::fill (std::begin (dEst), std::end (dEst), 0.0);
    std::fill (std::begin (dOut), std::end (dOut), 0.0);
    std::fill (std::begin (dMask), std::end (dMask), 1.0);
    accIn = 0.0;
    accOut = 0.0;
}

void BandDisplay::publish (const double* path) noexcept
{
    if (! snapshotLock.tryLock())
        return;

    auto level = [] (double p) { return p > 1e-12 ? 10.0 * std::log10 (p) : -120.0; };
    for (int b = 0; b < numBands; ++b)
    {
        snapshot[b] = (float) level (dIn[b]);
        snapshot[numBands + b] = (float) level (dEst[b]);
        snapshot[2 * numBands + b] = (float) level (dOut[b]);
        snapshot[3 * numBands + b] = (float) (dMask[b] > 0.001 ? 20.0 * std::log10 (dMask[b]) : -60.0);
        snapshot[4 * numBands + b] = (float) (path[b] > 1e-6 ? 10.0 * std::log10 (path[b]) : -60.0);
    }

    double reduction = 0.0;
    if (accIn > 1e-12)
        reduction = accOut > 0.0 ? std::clamp (10.0 * std::log10 (accIn / accOut), 0.0, 60.0) : 60.0;
    snapshot[5 * numBands] = (float) reduction;

    const bool wasFresh = fresh;
    fresh = true;
    snapshotLock.unlock();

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
    SpinLockScope s (snapshotLock);
    if (! fresh)
        return false;
    std::copy (snapshot, snapshot + snapshotSize, out);
    fresh = false;
    return true;
}

} // namespace tarvelo
