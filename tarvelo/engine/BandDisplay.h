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
    after every ninth publication that no report took. The audio side works
    only while someone takes snapshots (a take within the last three seconds
    of audio, as the editor's reports do), so an instance whose face is
    closed pays nothing for it; it starts afresh when it is taken again. */
class BandDisplay
{
public:
    static constexpr int snapshotSize = 5 * numBands + 1;

    BandDisplay() noexcept { clear(); }

    /** Empties the accumulators (levels 0, mask 1, power sums 0). */
    void clear() noexcept;

    /** Before audio starts: watched again, as if a snapshot had just been taken. */
    void restart() noexcept;

    /** Audio side, once per window before anything is accumulated: whether
        the window's display work is wanted (a take within the last three
        seconds of audio). When it stops being wanted, the accumulators are
        emptied and the snapshot withdrawn, so that the first take after a
        pause finds none rather than an old one. */
    bool watched (double windowSeconds) noexcept;

    /** Audio side, once per band and window. */
    void accumulate (int band, double in, double est, double out, double maskMean) noexcept
    {
        dIn[band] = in > dIn[band] ? in : dIn[band];
        dEst[band] = est > dEst[band] ? est : dEst[band];
        dOut[band] = out > dOut[band] ? out : dOut[band];
        dMask[band] = maskMean < dMask[band] ? maskMean : dMask[band];
    }

    /** accumulate for every band at once, from the window's band sums
        (sum4[b]: channel, reference, estimate and output power; sm: gain)
        with sc = c norm bw: in = sx sc, est = sb sc s, out = so sc,
        mask = sm c; then (if the snapshot lock is free) the accumulators
        into the snapshot, which stays locked until publish. */
    void accumulateSums (const double (*sum4)[4], const double* sm, const double* c, const double* bw, double norm,
                         double s) noexcept;

    /** Audio side, at the end of a window, after accumulateSums: completes
        the snapshot the accumulators went into with the band path in use
        and the power sums, and releases it. The path is copied only when
        pathVersion differs from the one last published (the caller changes
        the version whenever the path in use or its values change). Nothing
        is published when accumulateSums found the lock taken. */
    void publish (const double* path, int pathVersion) noexcept;

    /** The next publication copies the path whatever its version (after the
        versions start again). */
    void forgetPath() noexcept { publishedPath = -1; }

    /** Message side: a snapshot that has not been taken yet, in dB, into out
        (snapshotSize floats: inDb, estDb, outDb, maskDb, pathDb, reduction);
        false when there is none. The conversion to dB happens here rather
        than on the audio thread; the numbers are the same. Every call counts
        as watching, whether or not it finds a snapshot. */
    bool take (float* out) noexcept;

    double accIn = 0.0, accOut = 0.0;

private:
    double dIn[numBands] {}, dEst[numBands] {}, dOut[numBands] {};
    double dMask[numBands];

    SpinLock snapshotLock;
    double snapshot[snapshotSize + 1] {};    // linear values, then accIn and accOut
    bool fresh = false;        // guarded by snapshotLock
    int pendingCount = 0;      // audio side only
    int publishedPath = -1;    // audio side only: the path version the snapshot holds
    bool holding = false;      // audio side only: snapshotLock taken by accumulateSums

    static constexpr double quietAfterSeconds = 3.0;
    std::atomic<unsigned> takes { 0 };    // calls of take, counted by the message side
    unsigned seenTakes = 0;               // audio side only, as the rest below
    double unwatchedSeconds = 0.0;
    bool working = true;
};

} // namespace tarvelo
