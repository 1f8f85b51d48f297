#include "EngineSettings.h"

#include <algorithm>
#include <cmath>

namespace tarvelo
{

namespace
{
/** Unity caps the adaptive path at 1 (0 dB); "seed", its earlier name, is
    still read from saved settings and scripts. */
qv::ParamSpec capSetting()
{
    auto spec = qv::choiceSpec ("cap", "Level cap", { "Unity", "Relative" }, 0.0f);
    spec.formerOptions = { "Seed", "" };
    return spec;
}
} // namespace

std::vector<qv::ParamSpec> engineSettings()
{
    using P = qv::ParamSpec;
    const auto number = qv::numberSpec;
    const auto choice = qv::choiceSpec;
    const auto toggle = qv::toggleSpec;
    return {
        number ("strength",  "STRENGTH",  0.0f,   200.0f,   120.0f,   "%",  P::linear),
        number ("reduction", "REDUCTION", 0.0f,   60.0f,    18.0f,    "dB", P::decibel),
        number ("threshold", "THRESHOLD", -60.0f, 0.0f,     -18.0f,   "dB", P::decibel),
        number ("smoothing", "SMOOTHING", 0.0f,   100.0f,   50.0f,    "%",  P::linear),
        number ("low",       "LOW",       20.0f,  20000.0f, 20.0f,    "Hz", P::logarithmic),
        number ("high",      "HIGH",      20.0f,  20000.0f, 20000.0f, "Hz", P::logarithmic),
        number ("mix",       "MIX",       0.0f,   100.0f,   100.0f,   "%",  P::linear),
        number ("out",       "OUTPUT",    -24.0f, 24.0f,    0.0f,     "dB", P::decibel),
        number ("attack",    "ATTACK",    0.5f,   200.0f,   2.0f,     "ms", P::time),
        number ("release",   "RELEASE",   5.0f,   2000.0f,  120.0f,   "ms", P::time),
        number ("hold",      "HOLD",      0.0f,   1000.0f,  60.0f,    "ms", P::time),
        choice ("mode",    "Mode",       { "Reference", "Gate" }, 0.0f),
        choice ("path",    "Bleed path", { "Adaptive", "Learned" }, 0.0f),
        choice ("quality", "Quality",    { "Fast", "Normal", "High" }, 1.0f),
        toggle ("bypass",  "Bypass", 0.0f),
        number ("offset",  "Reference offset", -50.0f, 50.0f, 0.0f, "ms", P::linear),
        capSetting(),
        number ("tail",    "Room tail", 0.0f, 1000.0f, 0.0f, "ms", P::time),
    };
}

int readChoice (float value) noexcept
{
    const double r = std::nearbyint ((double) value);
    if (! (r > -1000.0 && r < 1000.0))
        return r > 0.0 ? 1000 : -1;   // far out of every range, or not a number
    return (int) r;
}

double readOffsetMs (float value) noexcept
{
    const double v = value;
    if (! (v == v))
        return 0.0;
    return std::clamp (v, -50.0, 50.0);
}

double readTailMs (float value) noexcept
{
    const double v = value;
    if (! (v > 0.0))
        return 0.0;     // also not-a-number
    return std::min (v, 1000.0);
}

int readQuality (float value) noexcept
{
    const double r = std::nearbyint ((double) value);
    if (r >= 2.0)
        return 2;
    if (r >= 1.0)
        return 1;
    return 0;    // also not-a-number
}

int windowLengthFor (int quality, double sampleRate) noexcept
{
    static constexpr int lengths[] { 512, 1024, 2048 };
    const int n = lengths[juce::jlimit (0, 2, quality)];
    return sampleRate > 60000.0 ? 2 * n : n;
}

} // namespace tarvelo
