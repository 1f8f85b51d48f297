/*
 * Builds the records that describe an engine's settings and converts between a control position in
 * 0 to 1 and a setting's value. Both directions take the curve from effectiveTaper and
 * isLogTravel, so a change to one branch needs the matching change in the other to keep them
 * inverse. Both also pass through legalValue. Nothing is shared between calls; the results depend
 * on the arguments alone.
 */
#include "ParamSpec.h"

#include <algorithm>
#include <cmath>

namespace qv
{

ParamSpec numberSpec (const juce::String& id, const juce::String& name, float min, float max, float def,
                      const juce::String& unit, int taper)
{
    ParamSpec s;
    s.id = id;
    s.name = name;
    s.kind = ParamSpec::number;
    s.min = min;
    s.max = max;
    s.def = def;
    s.unit = unit;
    s.taper = taper;
    return s;
}

ParamSpec choiceSpec (const juce::String& id, const juce::String& name, juce::StringArray options, float def)
{
    ParamSpec s;
    s.id = id;
    s.name = name;
    s.kind = ParamSpec::choice;
    s.min = 0.0f;
    // Four options give 3; one or none still gives 1, so the range never collapses to a point.
    s.max = (float) juce::jmax (1, options.size() - 1);
    s.def = def;
    // Moved only after size() was read for max above.
    s.options = std::move (options);
    return s;
}

ParamSpec toggleSpec (const juce::String& id, const juce::String& name, float def)
{
    ParamSpec s;
    s.id = id;
    s.name = name;
    s.kind = ParamSpec::toggle;
    s.min = 0.0f;
    s.max = 1.0f;
    s.def = def;
    return s;
}

int optionIndex (const ParamSpec& spec, const juce::String& text)
{
    // An empty text must stop here, as it would otherwise match an empty formerOptions entry,
    // which means "no old name".
    if (spec.kind != ParamSpec::choice || text.isEmpty())
        return -1;
    // Current names are searched first, so a name that one option gave up and another now bears
    // finds the present bearer.
    for (int i = 0; i < spec.options.size(); ++i)
        if (spec.options[i].equalsIgnoreCase (text))
            return i;
    // Bounded by both lists, so a surplus old name cannot yield an index without an option.
    for (int i = 0; i < std::min (spec.formerOptions.size(), spec.options.size()); ++i)
        if (spec.formerOptions[i].equalsIgnoreCase (text))
            return i;
    return -1;
}

int effectiveTaper (const ParamSpec& spec)
{
    // Written as a negation so that a NaN bound also counts as an empty range.
    if (spec.kind != ParamSpec::number || ! (spec.min < spec.max))
        return ParamSpec::linear;

    int taper = spec.taper;

    if (taper == ParamSpec::fromUnit)
    {
        const auto unit = spec.unit.trim().toLowerCase();

        if (unit == "hz" || unit == "khz")
            taper = ParamSpec::logarithmic;
        else if (unit == "ms" || unit == "s" || unit == "sec")
            taper = ParamSpec::time;
        else if (unit == "db")
            taper = ParamSpec::decibel;
        else
            taper = ParamSpec::linear;
    }

    // Checked after the unit is resolved, so a "Hz" range starting at 0 turns linear too; max/min
    // would divide by zero.
    if (taper == ParamSpec::logarithmic && ! (spec.min > 0.0f))
        taper = ParamSpec::linear;

    if (taper < ParamSpec::linear || taper > ParamSpec::decibel)
        taper = ParamSpec::linear;

    return taper;
}

namespace
{
    // Logarithmic travel: the log taper itself, and the time taper when the range starts above 0.
    bool isLogTravel (const ParamSpec& spec, int taper)
    {
        // With a time taper, 10 to 1000 is at 100 halfway (10 * 100^0.5), while 0 to 1000 takes
        // the square law and is at 250.
        return taper == ParamSpec::logarithmic || (taper == ParamSpec::time && spec.min > 0.0f);
    }
}

double legalValue (const ParamSpec& spec, double value)
{
    const double lo = spec.min, hi = spec.max;

    // std::clamp would let NaN through, since its comparisons are all false.
    if (std::isnan (value))
        return lo;

    // std::clamp is undefined for reversed bounds, so these give lo.
    return hi < lo ? lo : std::clamp (value, lo, hi);
}

double valueFromPosition (const ParamSpec& spec, double t)
{
    t = std::isnan (t) ? 0.0 : std::clamp (t, 0.0, 1.0);

    const int taper = effectiveTaper (spec);
    const double lo = spec.min, hi = spec.max;
    double value;

    if (isLogTravel (spec, taper))
        value = lo * std::pow (hi / lo, t);            // min (max/min)^t
    else if (taper == ParamSpec::time)
        value = lo + (hi - lo) * t * t;                // square law
    else
        value = lo + (hi - lo) * t;

    return legalValue (spec, value);
}

double positionFromValue (const ParamSpec& spec, double value)
{
    const double lo = spec.min, hi = spec.max;

    if (! (lo < hi))
        return 0.0;

    // Clamping first keeps the logarithm's argument at 1 or more and the square root's at 0 or
    // more.
    value = legalValue (spec, value);

    const int taper = effectiveTaper (spec);
    double t;

    if (isLogTravel (spec, taper))
        t = std::log (value / lo) / std::log (hi / lo);
    else if (taper == ParamSpec::time)
        t = std::sqrt ((value - lo) / (hi - lo));
    else
        t = (value - lo) / (hi - lo);

    return std::isnan (t) ? 0.0 : std::clamp (t, 0.0, 1.0);
}

} // namespace qv
