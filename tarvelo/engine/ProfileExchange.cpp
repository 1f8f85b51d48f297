/*
 * Carries band profiles in both directions between a side that may wait on a mutex and a side that
 * can avoid waiting by using try-locks. Incoming profiles go from loadText or offer into a single
 * pending slot, emptied by tryTake or take. Results go from postResult through tryStage into a
 * staged slot, which takeStaged collects. A stored copy under its own mutex follows both paths and
 * is what saveText writes.
 */
#include "ProfileExchange.h"

#include <charconv>
#include <cmath>

namespace tarvelo
{

// The stored copy changes at once, so a save is right even before the profile is taken. A second
// offer replaces one still waiting.
void ProfileExchange::offer (const float* values)
{
    {
        std::lock_guard<std::mutex> g (storedMutex);
        std::copy (values, values + numBands, stored);
        storedPresent = true;
    }
    SpinLockScope s (lockIn);
    std::copy (values, values + numBands, pendingIn);
    pendingKind.store (adopt);
}

// Also cancels a waiting adopt, as both share one slot. The stored values remain but are ignored
// while storedPresent is false.
void ProfileExchange::offerClear()
{
    {
        std::lock_guard<std::mutex> g (storedMutex);
        storedPresent = false;
    }
    SpinLockScope s (lockIn);
    pendingKind.store (clear);
}

void ProfileExchange::takeStaged()
{
    if (! stagedReady.load())
        return;
    SpinLockScope s (lockOut);
    // Checked again under the lock, since another caller may have collected the result meanwhile.
    if (stagedReady.load())
    {
        stagedReady.store (false);
        if (stagedCode == learned)
        {
            std::lock_guard<std::mutex> g (storedMutex);
            std::copy (staged, staged + numBands, stored);
            storedPresent = true;
        }
        reportCode.store (stagedCode);
    }
}

bool ProfileExchange::storedPath (float* out)
{
    std::lock_guard<std::mutex> g (storedMutex);
    if (storedPresent)
        std::copy (stored, stored + numBands, out);
    return storedPresent;
}

juce::String ProfileExchange::saveText()
{
    // Collects a result that is already staged, so a profile just learned is part of the save.
    takeStaged();
    float values[numBands];
    if (! storedPath (values))
        return {};

    // Fixed notation, six digits after the point, independent of the locale.
    std::string text ("qvbleed1");
    char buf[64];
    for (float v : values)
    {
        // to_chars writes no terminating zero, so the text ends at r.ptr; 0.5 becomes "0.500000".
        const auto r = std::to_chars (buf, buf + sizeof (buf), (double) v, std::chars_format::fixed, 6);
        text += ' ';
        text.append (buf, r.ptr);
    }
    return juce::String (text);
}

void ProfileExchange::loadText (const juce::String& text)
{
    constexpr int expected = numBands + 1;
    float values[numBands];
    int pieces = 0;
    bool good = true;

    // Split at every single space: consecutive spaces give empty pieces.
    const auto* p = text.toRawUTF8();
    if (*p == 0)
        return;
    while (good)
    {
        const char* end = p;
        while (*end != 0 && *end != ' ')
            ++end;
        const juce::String piece { juce::CharPointer_UTF8 (p), juce::CharPointer_UTF8 (end) };
        if (pieces == 0)
        {
            good = piece == "qvbleed1";
        }
        else if (pieces < expected)
        {
            const double v = piece.getDoubleValue();
            const float f = (float) v;
            // A value beyond the range of a float would come back as infinity.
            good = std::isfinite (v) && std::isfinite (f);
            values[pieces - 1] = f;
        }
        ++pieces;
        // Stopping one piece past the expected count is enough to reject longer text.
        if (pieces > expected || *end == 0)
            break;
        p = end + 1;
    }
    // All or nothing: text with a wrong tag, count or value leaves the current profile in place.
    if (! good || pieces != expected)
        return;
    offer (values);
}

// If the lock is busy, the pending kind stays set and a later call can take it. profile is written
// only for adopt.
int ProfileExchange::tryTake (double* profile) noexcept
{
    if (pendingKind.load() == nothing || ! lockIn.tryLock())
        return nothing;
    const int kind = pendingKind.exchange (nothing);
    if (kind == adopt)
        for (int b = 0; b < numBands; ++b)
            profile[b] = pendingIn[b];
    lockIn.unlock();
    return kind;
}

int ProfileExchange::take (double* profile) noexcept
{
    if (pendingKind.load() == nothing)
        return nothing;
    lockIn.lock();
    const int kind = pendingKind.exchange (nothing);
    if (kind == adopt)
        for (int b = 0; b < numBands; ++b)
            profile[b] = pendingIn[b];
    lockIn.unlock();
    return kind;
}

// A result not yet staged is overwritten by a newer one.
void ProfileExchange::postResult (int code, const double* values) noexcept
{
    resultCode = code;
    if (code == learned)
        for (int b = 0; b < numBands; ++b)
            learnedOut[b] = (float) values[b];
    resultPending = true;
    tryStage();
}

// When the lock is busy resultPending stays true, so this must be called again for the result to
// get through.
void ProfileExchange::tryStage() noexcept
{
    if (! resultPending || ! lockOut.tryLock())
        return;
    stagedCode = resultCode;
    resultPending = false;
    // Copied for every code, but takeStaged reads the values only for learned.
    std::copy (learnedOut, learnedOut + numBands, staged);
    stagedReady.store (true);
    lockOut.unlock();
}

} // namespace tarvelo
