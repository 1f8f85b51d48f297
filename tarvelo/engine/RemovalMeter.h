#pragma once

#include <atomic>
#include "BandGrid.h"

namespace tarvelo
{

/** How much of the bleed the engine took away, in dB: the one measure the
    face's reading and Cleared meter show and the renderer's headline gives.

    Over the windows in which the reference sounded (in Gate mode: all), the
    bleed in each band b of a window is the smaller of what the engine takes
    for bleed there and what the channel holds, e_b = min (s est_b, in_b)
    (est_b: the estimate through the reference, at the strength s the mask
    uses it; in Gate mode the threshold under the band's recent peaks, s = 1),
    and what is left of it is e_b times the band's power gain
    g_b = out_b / in_b:

        removed = 10 log10 ( sum e_b / sum e_b g_b )   over bands and windows

    clamped to 0 .. 60 dB, and 0 when no bleed was measured. Where the
    channel holds only bleed it is the channel's input power over its output
    power; where a wanted sound covers the bleed, the bleed kept under it
    counts as not taken away. At a reduction of 0 dB (all gains 1) it is 0.

    Two spans: the recent one (the last recentSeconds, in slots of
    slotSeconds, so it changes at most four times a second) and everything
    since clear (a whole file). The audio side adds windows; any thread reads
    the published figures. */
class RemovalMeter
{
public:
    static constexpr double recentSeconds = 3.0;
    static constexpr double slotSeconds = 0.25;
    static constexpr int slots = (int) (recentSeconds / slotSeconds);

    /** The figure for the two sums (0 .. 60 dB, 0 without bleed). */
    static double decibels (double bleed, double left) noexcept;

    /** Both spans empty (before audio starts). */
    void clear() noexcept;

    /** Audio side, once per window: the window's length in seconds and,
        when it counts, its band sums as the engine keeps them (sum4[b]:
        channel, reference, estimate and output power; band b's scale
        c[b] bw[b] norm; the strength s that scales the estimate); counts is
        false for a window that adds nothing but time. */
    void addWindow (double seconds, bool counts, const double (*sum4)[4], const double* c, const double* bw,
                    double norm, double strength) noexcept;

    /** The figure over the recent span, as last published. */
    double recentDb() const noexcept { return recent.load (std::memory_order_relaxed); }

    /** The figure over everything since clear. */
    double totalDb() const noexcept { return total.load (std::memory_order_relaxed); }

    /** Whether any window with bleed counted since clear. */
    bool measured() const noexcept { return anyCounted.load (std::memory_order_relaxed); }

private:
    // Audio side only.
    double slotBleed[slots] {}, slotLeft[slots] {};
    int slot = 0;
    double slotTime = 0.0;
    double totalBleed = 0.0, totalLeft = 0.0;

    std::atomic<double> recent { 0.0 }, total { 0.0 };
    static_assert (std::atomic<double>::is_always_lock_free);
    std::atomic<bool> anyCounted { false };
};

} // namespace tarvelo
