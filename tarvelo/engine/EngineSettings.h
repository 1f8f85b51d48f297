#pragma once

#include <vector>
#include "Shared/dsp/ParamSpec.h"

namespace tarvelo
{

/** The engine's settings, one row each in parameter-vector order: the one
    table of their ids, names, ranges, defaults, units and tapers. The
    positions below, engineSettings(), the plug-in, the tools (engine-render
    --table prints it for the page twin's tests) and the tests all come from
    it, so a new setting is one row here, at the end: it must be neutral at
    its default, so that the output stays as it was until it is set.
    Row: ROW (position's name, description), the description built from
      number (id, name, min, max, default, unit, taper)
      choice (id, name, { options }, default, { earlier names, read on input })
      toggle (id, name, default) */
#define TARVELO_ENGINE_SETTINGS(ROW)                                                                        \
    ROW (strength,  number ("strength",  "STRENGTH",  0.0f,   200.0f,   120.0f,   "%",  P::linear))         \
    ROW (reduction, number ("reduction", "REDUCTION", 0.0f,   60.0f,    18.0f,    "dB", P::decibel))        \
    ROW (threshold, number ("threshold", "THRESHOLD", -60.0f, 0.0f,     -18.0f,   "dB", P::decibel))        \
    ROW (smoothing, number ("smoothing", "SMOOTHING", 0.0f,   100.0f,   50.0f,    "%",  P::linear))         \
    ROW (low,       number ("low",       "LOW",       20.0f,  20000.0f, 20.0f,    "Hz", P::logarithmic))    \
    ROW (high,      number ("high",      "HIGH",      20.0f,  20000.0f, 20000.0f, "Hz", P::logarithmic))    \
    ROW (mix,       number ("mix",       "MIX",       0.0f,   100.0f,   100.0f,   "%",  P::linear))         \
    ROW (out,       number ("out",       "OUTPUT",    -24.0f, 24.0f,    0.0f,     "dB", P::decibel))        \
    ROW (attack,    number ("attack",    "ATTACK",    0.5f,   200.0f,   2.0f,     "ms", P::time))           \
    ROW (release,   number ("release",   "RELEASE",   5.0f,   2000.0f,  120.0f,   "ms", P::time))           \
    ROW (hold,      number ("hold",      "HOLD",      0.0f,   1000.0f,  60.0f,    "ms", P::time))           \
    ROW (mode,      choice ("mode",    "Mode",       { "Reference", "Gate" }, 0.0f, {}))                    \
    ROW (path,      choice ("path",    "Bleed path", { "Adaptive", "Learned" }, 0.0f, {}))                  \
    ROW (quality,   choice ("quality", "Quality",    { "Fast", "Normal", "High" }, 1.0f, {}))               \
    ROW (bypass,    toggle ("bypass",  "Bypass", 0.0f))                                                     \
    /* The recording settings, for recordings as they come (a reference that   */                       \
    /* arrives early or late, one quieter than its bleed, a room). Unity caps  */                       \
    /* the adaptive path at 1 (0 dB); saved settings may name it "seed".       */                       \
    ROW (offset,    number ("offset",  "Reference offset", -50.0f, 50.0f, 0.0f, "ms", P::linear))          \
    ROW (capMode,   choice ("cap",     "Level cap", { "Unity", "Relative" }, 0.0f, { "Seed", "" }))         \
    ROW (tail,      number ("tail",    "Room tail", 0.0f, 1000.0f, 0.0f, "ms", P::time))                \
    /* Off: the adaptive path as it is; on: it rises as soon as the bleed   */                          \
    /* grows (RiseFollower).                                                */                          \
    ROW (follow,    choice ("follow",  "Follow rises", { "Off", "On" }, 0.0f, {}))                          \
    /* A room's diffuse power scatters from bin to bin around its mean     */                           \
    /* (the direct bleed's follows the reference), so its peaks pass a cut */                           \
    /* at the mean: the tail's estimate is cut this much higher (100 %: as */                           \
    /* estimated; no effect without a room tail).                          */                           \
    ROW (diffuse,   number ("diffuse", "Tail strength", 100.0f, 800.0f, 100.0f, "%", P::linear))

/** Positions of the engine's settings in its parameter vector. */
namespace setting
{
    enum Position : int
    {
#define TARVELO_SETTING_POSITION(name, spec) name,
        TARVELO_ENGINE_SETTINGS (TARVELO_SETTING_POSITION)
#undef TARVELO_SETTING_POSITION
        count,
        baseCount = offset     // the base settings, before the recording ones
    };
}

/** The engine's settings as records, in parameter-vector order (the table
    above): the base settings, then the recording settings, whose defaults
    (0 ms, unity, 0 ms, off, 100 %) leave the output as the base settings alone
    make it.
    Every call builds a fresh list. */
std::vector<qv::ParamSpec> engineSettings();

/** The default of every setting, in parameter-vector order. */
std::vector<float> defaultSettings();

/** A choice is read by rounding its float to the nearest integer, halves to
    even (the default rounding mode); not-a-number reads as -1, an index that
    no choice has. */
int readChoice (float value) noexcept;

/** The reference offset in ms, clamped to -50..+50; not a number reads as 0
    (it sizes delays, so unlike most numbers it cannot be used unchanged). */
double readOffsetMs (float value) noexcept;

/** The room tail's length in ms, clamped to 0..1000; not a number reads as 0. */
double readTailMs (float value) noexcept;

/** Following rises of the bleed path: on when the choice reads 1 (not a
    number: off). */
inline bool readFollow (float value) noexcept { return readChoice (value) == 1; }

/** The room tail's strength as a factor, 1..8 (100..800 %); not a number
    reads as 1, the neutral value. */
double readDiffuse (float value) noexcept;

/** Quality index 0..2 (Fast, Normal, High) from the quality setting. */
int readQuality (float value) noexcept;

/** Window length for a quality: 512, 1024 or 2048, doubled strictly above
    60000 Hz. */
int windowLengthFor (int quality, double sampleRate) noexcept;

} // namespace tarvelo
