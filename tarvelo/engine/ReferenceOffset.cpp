/*
 * Lines up reference and channel by delaying one of them in place, through ring buffers whose
 * power-of-two length lets an index wrap with a mask. prepare sizes both lines and must come
 * first; until then the delay calls leave the audio untouched. The channel's delay is set from
 * outside through channelDelay, the reference's comes with each call.
 */
#include "ReferenceOffset.h"

#include <algorithm>
#include <cmath>

namespace tarvelo
{

int ReferenceOffset::samplesFor (double offsetMs, double sampleRate) noexcept
{
    const double d = std::nearbyint (offsetMs * sampleRate / 1000.0);
    // The negated test catches not-a-number as well, which must not reach the cast to int.
    if (! (std::abs (d) < 1e6))
        return 0;
    return (int) d;
}

int ReferenceOffset::channelDelayFor (double offsetMs, double sampleRate) noexcept
{
    return std::max (0, samplesFor (offsetMs, sampleRate));
}

void ReferenceOffset::prepare (double sampleRate)
{
    // At 48 kHz this is 2400 + 256 = 2656 samples, so the line gets 4096 and the mask is 4095.
    const int longest = samplesFor (50.0, sampleRate) + 256;
    int size = 256;
    while (size < longest)
        size *= 2;
    mask = size - 1;
    for (Line* line : { &channel, &reference })
    {
        line->l.assign ((size_t) size, 0.0);
        line->r.assign ((size_t) size, 0.0);
        line->at = 0;
    }
    channelDelay = 0;
    referenceDelay = 0;
}

void ReferenceOffset::clear() noexcept
{
    for (Line* line : { &channel, &reference })
    {
        std::fill (line->l.begin(), line->l.end(), 0.0);
        std::fill (line->r.begin(), line->r.end(), 0.0);
    }
}

void ReferenceOffset::Line::run (double* left, double* right, int n, int delay, int lineMask) noexcept
{
    // Written whole before it is read: delay + n stays within the line.
    for (int i = 0; i < n; ++i)
    {
        const int w = (at + i) & lineMask;
        l[(size_t) w] = left[i];
        r[(size_t) w] = right[i];
    }
    for (int i = 0; i < n; ++i)
    {
        const int q = (at + i - delay) & lineMask;
        left[i] = l[(size_t) q];
        right[i] = r[(size_t) q];
    }
    at = (at + n) & lineMask;
}

void ReferenceOffset::delayChannel (double* left, double* right, int n) noexcept
{
    if (channelDelay > 0 && ! channel.l.empty())
        channel.run (left, right, n, std::min (channelDelay, mask - 128), mask);
}

void ReferenceOffset::delayReference (double* left, double* right, int n, int delay) noexcept
{
    if (reference.l.empty())
        return;
    delay = std::clamp (delay, 0, mask - 128);
    // Going to 0 and back also counts as a change; a line that stood still meanwhile would
    // otherwise replay old audio.
    if (delay != referenceDelay)
    {
        std::fill (reference.l.begin(), reference.l.end(), 0.0);
        std::fill (reference.r.begin(), reference.r.end(), 0.0);
        referenceDelay = delay;
    }
    if (delay > 0)
        reference.run (left, right, n, delay, mask);
}

} // namespace tarvelo
