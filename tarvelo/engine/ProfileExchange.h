#pragma once

#include <atomic>
#include <mutex>
#include <juce_core/juce_core.h>
#include "BandGrid.h"
#include "SpinLock.h"

namespace tarvelo
{

/** The learned path between the threads. In: a path (or a clear) from the
    page or from a loaded state waits in pendingIn under lockIn until the
    audio side takes it. Out: a finished learning result is staged under
    lockOut by the audio side and taken over on the message side into the
    stored copy, which is what gets saved and what answers a request.

    The audio side only ever tries a spin lock once. Lock order: the mutex is
    taken while holding lockOut; lockIn is only ever taken with the mutex
    released. */
class ProfileExchange
{
public:
    enum Kind : int { nothing = 0, adopt = 1, clear = 2 };
    enum Result : int { none = 0, learned = 1, failed = 3 };

    // ---- message side ----

    /** A valid path from the page or a loaded state: stored and handed in. */
    void offer (const float* values);
    /** Drops the stored copy and tells the audio side to clear its path. */
    void offerClear();
    /** Takes over a staged learning result: a learned path becomes the stored
        copy, and the result is remembered for the next report. */
    void takeStaged();
    /** The stored copy, if any. */
    bool storedPath (float* out);
    /** The last result taken over (learned / failed), cleared by the call. */
    int takeReportCode() noexcept { return reportCode.exchange (none); }

    /** "qvbleed1" followed by the 96 stored values, or empty text. */
    juce::String saveText();
    /** Takes a saved text; anything malformed changes nothing. */
    void loadText (const juce::String& text);

    // ---- audio side ----

    /** Kind of what was handed in (nothing when nothing waits or the lock is
        busy); for adopt, the path is written to profile. */
    int tryTake (double* profile) noexcept;
    /** The same, spinning: only for the engine's start, when no audio runs. */
    int take (double* profile) noexcept;
    /** Records a learning result (values only for learned) and tries to
        stage it at once. */
    void postResult (int code, const double* values) noexcept;
    /** Stages a waiting result if lockOut is free. */
    void tryStage() noexcept;

private:
    // In.
    SpinLock lockIn;
    float pendingIn[numBands] {};
    std::atomic<int> pendingKind { nothing };

    // Out: audio side only.
    int resultCode = none;
    float learnedOut[numBands] {};
    bool resultPending = false;

    // Out: guarded by lockOut.
    SpinLock lockOut;
    int stagedCode = none;
    float staged[numBands] {};
    std::atomic<bool> stagedReady { false };

    std::atomic<int> reportCode { none };

    // Stored copy, message side only.
    std::mutex storedMutex;
    float stored[numBands] {};
    bool storedPresent = false;
};

} // namespace tarvelo
