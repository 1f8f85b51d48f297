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

    std::copy (dIn, dIn + numBands, snapshot);
    std::copy (dEst, dEst + numBands, snapshot + numBands);
    std::copy (dOut, dOut + numBands, snapshot + 2 * numBands);
    std::copy (dMask, dMask + numBands, snapshot + 3 * numBands);
    std::copy (path, path + numBands, snapshot + 4 * numBands);
    snapshot[5 * numBands] = accIn;
    snapshot[5 * numBands + 1] = accOut;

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
    double raw[snapshotSize + 1];
    {
        SpinLockScope s (snapshotLock);
        if (! fresh)
            return false;
        std::copy (snapshot, snapshot + snapshotSize + 1, raw);
        fresh = false;
    }

    auto level = [] (double p) { return p > 1e-12 ? 10.0 * std::log10 (p) : -120.0; };
    for (int b = 0; b < numBands; ++b)
    {
        out[b] = (float) level (raw[b]);
        out[numBands + b] = (float) level (raw[numBands + b]);
        out[2 * numBands + b] = (float) level (raw[2 * numBands + b]);
        const double m = raw[3 * numBands + b], h = raw[4 * numBands + b];
        out[3 * numBands + b] = (float) (m > 0.001 ? 20.0 * std::log10 (m) : -60.0);
        out[4 * numBands + b] = (float) (h > 1e-6 ? 10.0 * std::log10 (h) : -60.0);
    }

    const double in = raw[5 * numBands], outPow = raw[5 * numBands + 1];
    double reduction = 0.0;
    if (in > 1e-12)
        reduction = outPow > 0.0 ? std::clamp (10.0 * std::log10 (in / outPow), 0.0, 60.0) : 60.0;
    out[5 * numBands] = (float) reduction;
    return true;
}

} // namespace tarvelo
