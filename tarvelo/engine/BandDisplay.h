#pragma once

#include <atomic>
#include "BandGrid.h"
#include "SpinLock.h"

namespace tarvelo
{

/** Display data of the engine: per band, the extremes since the accumulators
    were last cleared (largest input, estimate and output level, smallest
    mean gain), and a snapshot of them in decibels that the audio side
    publishes after each window and a report takes. The accumulators are
    cleared right after the first publication that follows a report, and
    after every ninth publication that no report took. */
class BandDisplay
{
public:
    static constexpr int snapshotSize = 5 * numBands + 1;

    BandDisplay() noexcept { clear(); }

    /** Empties the accumulators (levels 0, mask 1, power sums 0). */
    void clear() noexcept;

    /** Audio side, once per band and window. */
    void accumulate (int band, double in, double est, double out, double maskMean) noexcept
    {
        dIn[band] = in > dIn[band] ? in : dIn[band];
        dEst[band] = est > dEst[band] ? est : dEst[band];
        dOut[band] = out > dOut[band] ? out : dOut[band];
        dMask[band] = maskMean < dMask[band] ? maskMean : dMask[band];
    }

    /** Audio side, at the end of a window: converts to dB and publishes if
        the snapshot lock is free (path is the band path in use). */
    void publish (const double* path) noexcept;

    /** Message side: copies a snapshot that has not been taken yet into out
        (snapshotSize floats) and returns true, else false. */
    bool take (float* out) noexcept;

    double accIn = 0.0, accOut = 0.0;

private:
    double dIn[numBands] {}, dEst[numBands] {}, dOut[numBands] {};
    double dMask[numBands];

    SpinLock snapshotLock;
    float snapshot[snapshotSize] {};
    bool fresh = false;        // guarded by snapshotLock
    int pendingCount = 0;      // audio side only
};

} // namespace tarvelo
