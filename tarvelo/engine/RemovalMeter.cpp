/*
 * Adds up the bleed found in each counted window and the part of it still in the output, and
 * publishes their ratio in dB. addWindow feeds a ring of slots for the recent figure and running
 * totals for the whole span, and decibels turns either pair into a figure.
 */
#include "RemovalMeter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tarvelo
{

double RemovalMeter::decibels (double bleed, double left) noexcept
{
    // Less than this much bleed (about -120 dB of full scale over a window)
    // says nothing about what was taken away.
    if (! (bleed > 1e-12) || ! (left >= 0.0))
        return 0.0;
    // A millionth or less left means 60 dB or more, so this returns before a division by zero can
    // happen.
    if (! (left > bleed * 1e-6))
        return 60.0;
    return std::clamp (10.0 * std::log10 (bleed / left), 0.0, 60.0);
}

void RemovalMeter::clear() noexcept
{
    std::fill (std::begin (slotBleed), std::end (slotBleed), 0.0);
    std::fill (std::begin (slotLeft), std::end (slotLeft), 0.0);
    slot = 0;
    slotTime = 0.0;
    totalBleed = totalLeft = 0.0;
    recent.store (0.0, std::memory_order_relaxed);
    total.store (0.0, std::memory_order_relaxed);
    anyCounted.store (false, std::memory_order_relaxed);
}

void RemovalMeter::addWindow (double seconds, bool counts, const double (*sum4)[4], const double* c, const double* bw,
                              double norm, double strength) noexcept
{
    if (counts)
    {
        double bleed = 0.0, left = 0.0;
        for (int b = 0; b < numBands; ++b)
        {
            const double in = sum4[b][0], est = sum4[b][2], out = sum4[b][3];
            if (! (in > 0.0))
                continue;
            // With in 4, est 3 and strength 1.5, e is held to 4 instead of 4.5; an out of 1 then
            // leaves 1, about 6 dB.
            const double e = std::min (est * strength, in);
            const double scale = c[b] * bw[b] * norm;
            bleed += e * scale;
            left += e * (out / in) * scale;
        }
        // A window whose sums are not numbers adds nothing (the engine starts
        // its state afresh after one).
        if (bleed >= 0.0 && left >= 0.0 && bleed < 1e300 && left < 1e300)
        {
            slotBleed[slot] += bleed;
            slotLeft[slot] += left;
            totalBleed += bleed;
            totalLeft += left;
            total.store (decibels (totalBleed, totalLeft), std::memory_order_relaxed);
            if (bleed > 0.0)
                anyCounted.store (true, std::memory_order_relaxed);
        }
    }

    slotTime += seconds;
    if (slotTime < slotSeconds)
        return;
    // Keeps the overrun, so slots still average a quarter second when windows don't end on its
    // edge.
    slotTime -= slotSeconds;
    double bleed = 0.0, left = 0.0;
    for (int i = 0; i < slots; ++i)
    {
        bleed += slotBleed[i];
        left += slotLeft[i];
    }
    recent.store (decibels (bleed, left), std::memory_order_relaxed);
    // The next slot is the oldest; emptying it after publishing lets the figure cover the full
    // ring.
    slot = (slot + 1) % slots;
    slotBleed[slot] = slotLeft[slot] = 0.0;
}

} // namespace tarvelo
