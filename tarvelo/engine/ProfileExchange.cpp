/*
 * Carries a band path or an order to clear it one way between threads and learning results the
 * other way, and turns the stored copy into text and back. An offer updates the stored copy, then
 * waits until tryTake or take empties the slot. A result goes from postResult through tryStage to
 * takeStaged, which updates the stored copy if a path was learned. Each stage holds one item, so a
 * newer one replaces one not yet fetched.
 */
#include "ProfileExchange.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace tarvelo
{

namespace
{
    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    // Matches a prefix, so "infinity" passes as "inf". Bit 0x20 folds upper case to lower, which
    // is why word must be given in lower case.
    bool isWord (const char* p, const char* end, const char* word) noexcept
    {
        for (; *word != 0; ++p, ++word)
            if (p == end || (*p | 0x20) != *word)
                return false;
        return true;
    }

    /** A piece's leading number: whitespace, a sign, digits with at most one
        point, an exponent ("e", a sign, digits); "inf" and "nan" after the
        sign are not finite; no number reads 0. Read exactly, unlike JUCE's
        reader, which takes an integer of a thousand digits or more for about
        1e17 where it is infinite. */
    double readLeadingNumber (const char* p, const char* end)
    {
        while (p != end && *p >= '\t' && *p <= '\r')
            ++p;
        bool negative = false;
        if (p != end && (*p == '-' || *p == '+'))
            negative = *p++ == '-';
        if (isWord (p, end, "nan"))
            return std::numeric_limits<double>::quiet_NaN();
        if (isWord (p, end, "inf"))
            return negative ? -HUGE_VAL : HUGE_VAL;

        // The power of ten of the first digit that is not zero, so that a
        // value too large or too small for a double can be told apart.
        const char* start = p;
        // Counts up for digits before the point and down for zeros right after it: 123.4 gives 3,
        // 0.5 gives 0, 0.001 gives -2.
        long magnitude = 0;
        bool digits = false, nonZero = false, point = false;
        for (; p != end && (isDigit (*p) || (*p == '.' && ! point)); ++p)
        {
            if (*p == '.')
            {
                point = true;
                continue;
            }
            digits = true;
            nonZero = nonZero || *p != '0';
            if (nonZero && ! point)
                ++magnitude;
            else if (! nonZero && point)
                --magnitude;
        }
        if (! digits)
            return 0.0;
        if (p != end && (*p | 0x20) == 'e')
        {
            // A separate pointer, so that an "e" without digits leaves p in front of it and "2e"
            // reads as 2.
            const char* q = p + 1;
            const bool negativeExponent = q != end && *q == '-';
            if (q != end && (*q == '-' || *q == '+'))
                ++q;
            if (q != end && isDigit (*q))
            {
                // Capped at 100000000 so that a long run of digits can't overflow even a 32-bit
                // long: the largest step is 1000000009.
                long exponent = 0;
                for (; q != end && isDigit (*q); ++q)
                    exponent = std::min (exponent * 10 + (*q - '0'), 100000000L);
                magnitude += negativeExponent ? -exponent : exponent;
                p = q;
            }
        }

        double v = 0.0;
        // Too large and too small give the same error code, so magnitude decides: 1e400 has 401
        // and becomes infinity, 1e-400 has -399 and becomes 0.
        if (std::from_chars (start, p, v).ec == std::errc::result_out_of_range)
            v = magnitude > 0 ? HUGE_VAL : 0.0;
        return negative ? -v : v;
    }
}

void ProfileExchange::offer (const float* values)
{
    {
        std::lock_guard<std::mutex> g (storedMutex);
        std::copy (values, values + numBands, stored);
        storedPresent = true;
    }
    SpinLockScope s (lockIn);
    std::copy (values, values + numBands, pendingIn);
    // Set after the copy and under the lock, so that a taker who finds adopt there gets the whole
    // path.
    pendingKind.store (adopt);
}

void ProfileExchange::offerClear()
{
    {
        std::lock_guard<std::mutex> g (storedMutex);
        storedPresent = false;
    }
    SpinLockScope s (lockIn);
    // Replaces an adopt still waiting, so a path offered earlier but not yet taken is dropped.
    pendingKind.store (clear);
}

void ProfileExchange::takeStaged()
{
    if (! stagedReady.load())
        return;
    SpinLockScope s (lockOut);
    // Checked again under the lock, since another caller may have taken the result after the first
    // check, which spares the lock when nothing waits.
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
    // Comes first so that a path learned but not yet taken over gets into the text.
    takeStaged();
    float values[numBands];
    if (! storedPath (values))
        return {};

    // Fixed notation, six digits after the point, independent of the locale.
    std::string text ("qvbleed1");
    // The largest float has 39 digits before the point; with sign, point and six decimals that
    // makes 47 characters.
    char buf[64];
    for (float v : values)
    {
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
        if (pieces == 0)
        {
            good = std::string_view (p, (size_t) (end - p)) == "qvbleed1";
        }
        else if (pieces < expected)
        {
            const double v = readLeadingNumber (p, end);
            const float f = (float) v;
            // A value beyond the range of a float would come back as infinity.
            good = std::isfinite (v) && std::isfinite (f);
            values[pieces - 1] = f;
        }
        ++pieces;
        // One piece too many ends the loop and fails the count below; a single trailing space is
        // enough for that.
        if (pieces > expected || *end == 0)
            break;
        p = end + 1;
    }
    if (! good || pieces != expected)
        return;
    offer (values);
}

int ProfileExchange::tryTake (double* profile) noexcept
{
    // A busy lock leaves pendingKind as it is, so a later call can still pick the offer up.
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

void ProfileExchange::postResult (int code, const double* values) noexcept
{
    resultCode = code;
    if (code == learned)
        for (int b = 0; b < numBands; ++b)
            learnedOut[b] = (float) values[b];
    resultPending = true;
    // If lockOut is busy, resultPending stays set and tryStage must be called again to move the
    // result on.
    tryStage();
}

void ProfileExchange::tryStage() noexcept
{
    if (! resultPending || ! lockOut.tryLock())
        return;
    stagedCode = resultCode;
    resultPending = false;
    std::copy (learnedOut, learnedOut + numBands, staged);
    stagedReady.store (true);
    lockOut.unlock();
}

} // namespace tarvelo
