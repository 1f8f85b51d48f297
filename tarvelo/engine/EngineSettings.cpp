/*
 * Expands the settings table into parameter specs and defaults, and turns raw parameter floats
 * into values the engine can use. Specs and defaults share the table's row order, since the
 * defaults are read off the specs. The readers hold no state and give a bounded result even for
 * infinities or not-a-number.
 */
#include "EngineSettings.h"

#include <algorithm>
#include <cmath>

namespace tarvelo
{

std::vector<qv::ParamSpec> engineSettings()
{
    using P = qv::ParamSpec;
    const auto number = qv::numberSpec;
    const auto toggle = qv::toggleSpec;
    const auto choice = [] (const char* id, const char* name, juce::StringArray options, float def, juce::StringArray former)
    {
        auto spec = qv::choiceSpec (id, name, std::move (options), def);
        spec.formerOptions = std::move (former);
        return spec;
    };
#define TARVELO_SETTING_SPEC(name, spec) spec,
    return { TARVELO_ENGINE_SETTINGS (TARVELO_SETTING_SPEC) };
#undef TARVELO_SETTING_SPEC
}

std::vector<float> defaultSettings()
{
    std::vector<float> values;
    for (const auto& spec : engineSettings())
        values.push_back (spec.def);
    return values;
}

int readChoice (float value) noexcept
{
    const double r = std::nearbyint ((double) value);
    // The bound comes before the cast because converting a double that int cannot hold is
    // undefined: 1e10 gives 1000, -1e10 gives -1.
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

double readDiffuse (float value) noexcept
{
    const double v = value;
    if (! (v == v))
        return 1.0;
    return std::clamp (v, 100.0, 800.0) / 100.0;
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
    // The index is limited first, so a quality of 7 reads the last entry. Quality 1 gives 1024 at
    // 48000 Hz and 2048 at 96000 Hz.
    const int n = lengths[juce::jlimit (0, 2, quality)];
    return sampleRate > 60000.0 ? 2 * n : n;
}

} // namespace tarvelo
