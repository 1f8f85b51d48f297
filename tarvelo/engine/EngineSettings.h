#pragma once

#include <vector>
#include "Shared/dsp/ParamSpec.h"

namespace tarvelo
{

/** Positions of the engine's settings in its parameter vector. */
namespace setting
{
    enum Position : int
    {
        strength = 0, reduction, threshold, smoothing, low, high, mix, out,
        attack, release, hold, mode, path, quality, bypass,
        // The recording settings, for recordings as they come (a reference
        // that arrives early or late, one quieter than its bleed, a room);
        // each is neutral at its default.
        offset, capMode, tail,
        count,
        baseCount = offset     // the base settings, before the recording ones
    };
}

/** The engine's settings, in parameter-vector order: the base settings,
    then the recording settings (reference offset, cap mode, room tail), whose
    defaults (0 ms, unity, 0 ms) leave the output as the base settings alone
    make it. Every call builds a fresh list. */
std::vector<qv::ParamSpec> engineSettings();

/** A choice is read by rounding its float to the nearest integer, halves to
    even (the default rounding mode); not-a-number reads as -1, an index that
    no choice has. */
int readChoice (float value) noexcept;

/** The reference offset in ms, clamped to -50..+50; not a number reads as 0
    (it sizes delays, so unlike most numbers it cannot be used unchanged). */
double readOffsetMs (float value) noexcept;

/** The room tail's length in ms, clamped to 0..1000; not a number reads as 0. */
double readTailMs (float value) noexcept;

/** Quality index 0..2 (Fast, Normal, High) from the quality setting. */
int readQuality (float value) noexcept;

/** Window length for a quality: 512, 1024 or 2048, doubled strictly above
    60000 Hz. */
int windowLengthFor (int quality, double sampleRate) noexcept;

} // namespace tarvelo
