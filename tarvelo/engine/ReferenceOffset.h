#pragma once

#include <vector>

namespace tarvelo
{

/** Shifts the reference against the channel by whole samples, d = the offset
    in ms x rate / 1000 rounded to nearest. A reference that arrives after its
    bleed (offset > 0) is met by delaying the channel by d before analysis, so
    the engine's delay becomes N + d; an early one (offset < 0) by delaying the
    reference by d. Neutral: offset 0, no delay either way, and then nothing
    here touches a sample. Lines are sized for 50 ms at prepare time. */
class ReferenceOffset
{
public:
    /** Signed delay in samples for an offset (read by readOffsetMs). */
    static int samplesFor (double offsetMs, double sampleRate) noexcept;
    /** The channel's share of the delay: d for a late reference, else 0. */
    static int channelDelayFor (double offsetMs, double sampleRate) noexcept;

    void prepare (double sampleRate);
    /** Empties the lines (at a latency switch, the channel's delay changes). */
    void clear() noexcept;

    /** Delays left/right (n <= 128) by channelDelay samples, in place. */
    void delayChannel (double* left, double* right, int n) noexcept;
    /** Delays the reference by referenceDelay samples, in place; a change of
        that delay empties its line first, so no stale samples come out. */
    void delayReference (double* left, double* right, int n, int referenceDelay) noexcept;

    int channelDelay = 0;      // in force since the last latency switch

private:
    struct Line
    {
        std::vector<double> l, r;
        int at = 0;
        void run (double* left, double* right, int n, int delay, int lineMask) noexcept;
    };
    Line channel, reference;
    int mask = 0;
    int referenceDelay = 0;
};

} // namespace tarvelo
