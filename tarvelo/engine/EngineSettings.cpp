#include "EngineSettings.h"

#include <cmath>

namespace tarvelo
{

namespace
{
    qv::ParamSpec number (const char* id, const char* name, float min, float max, float def,
                          const char* unit, int taper)
    {
        qv::ParamSpec s;
        s.id = id;
        s.name = name;
        s.kind = qv::ParamSpec::number;
        s.min = min;
        s.max = max;
        s.def = def;
        s.unit = unit;
        s.taper = taper;
        return s;
    }

    qv::ParamSpec choice (const char* id, const char* name, juce::StringArray options, float def)
    {
        qv::ParamSpec s;
        s.id = id;
        s.name = name;
        s.kind = qv::ParamSpec::choice;
        s.min = 0.0f;
        s.max = (float) juce::jmax (1, options.size() - 1);
        s.def = def;
        s.options = std::move (options);
        return s;
    }

    qv::ParamSpec toggle (const char* id, const char* name, float def)
    {
        qv::ParamSpec s;
        s.id = id;
        s.name = name;
        s.kind = qv::ParamSpec::toggle;
        s.min = 0.0f;
        s.max = 1.0f;
        s.def = def;
        return s;
    }
}

std::vector<qv::ParamSpec> engineSettings()
{
    using P = qv::ParamSpec;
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
    };
}

int readChoice (float value) noexcept
{
    const double r = std::nearbyint ((double) value);
    if (! (r > -1000.0 && r < 1000.0))
        return r > 0.0 ? 1000 : -1;   // far out of every range, or not a number
    return (int) r;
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
