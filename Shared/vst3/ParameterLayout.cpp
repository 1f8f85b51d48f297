/*
 * Turns a product's setting records into the parameters the host sees, one for each record and in
 * the same order. Choices and toggles become JUCE's own choice and bool parameters; numbers go
 * through makeNumber, which takes its curve from the ParamSpec conversions so that host and
 * controls agree on positions. Text typed in the host returns through valueFromText or, for
 * choices, optionIndex. The callbacks hold copies of what they need, so they do not depend on the
 * product outliving the call.
 */
#include "ShellProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv
{

namespace
{
    // 100 and above: whole numbers (halves to even); 10 up to 100: one decimal; below: two.
    juce::String textFromValue (float value)
    {
        const double v = value;
        const double magnitude = std::abs (v);
        // Enough for the largest float, which "%.0f" writes with 39 digits and a sign.
        char text[64];

        // The band is chosen before rounding, so 99.96 falls in the middle one and reads "100.0".
        // In the top band 1234.5 reads "1234".
        if (magnitude >= 100.0)
            std::snprintf (text, sizeof (text), "%.0f", std::nearbyint (v));
        else if (magnitude >= 10.0)
            std::snprintf (text, sizeof (text), "%.1f", v);
        else
            std::snprintf (text, sizeof (text), "%.2f", v);

        return text;
    }

    // "1.5 kHz" gives 1500, "0.5 s" on a millisecond setting 500, "250 ms" on
    // a seconds setting 0.25; a text without a number gives 0; then clamped.
    float valueFromText (const juce::String& typed, const ParamSpec& spec)
    {
        const auto t = typed.trim().toLowerCase();
        double v = t.getDoubleValue();
        // Drops the number and the spaces around it, leaving the typed unit: "1.5 khz" leaves
        // "khz", and a bare "250" leaves nothing, so no scaling applies.
        const auto u = t.trimCharactersAtStart ("+-0123456789., ").trim();
        const auto p = spec.unit.trim().toLowerCase();

        // A leading k multiplies by 1000 whatever the setting's unit, so "2k" is 2000 before
        // clamping.
        if (u.startsWith ("k"))
            v *= 1000.0;
        else if (p == "ms" && (u == "s" || u.startsWith ("sec")))
            v *= 1000.0;
        else if (p == "s" && u.startsWith ("ms"))
            v /= 1000.0;

        // Must come before the clamp, which would pass NaN on.
        if (std::isnan (v))
            v = 0.0;

        // The inner max keeps the bounds in order when max lies below min, as std::clamp requires;
        // the result is then min.
        return (float) std::clamp (v, (double) spec.min, std::max ((double) spec.min, (double) spec.max));
    }

    std::unique_ptr<juce::RangedAudioParameter> makeNumber (const ParamSpec& spec, const juce::ParameterID& id,
                                                            const juce::String& name)
    {
        // Linear and decibel settings keep this plain range, since equal steps in dB are already a
        // straight line in value.
        juce::NormalisableRange<float> range (spec.min, spec.max);
        const int taper = effectiveTaper (spec);

        if (taper == ParamSpec::logarithmic || taper == ParamSpec::time)
        {
            // JUCE hands each function the range's start and end first; they are ignored because
            // the captured spec holds the same bounds. The order is position to value, value to
            // position, then snapping.
            range = juce::NormalisableRange<float> (
                spec.min, spec.max,
                [spec] (float, float, float t) { return (float) valueFromPosition (spec, t); },
                [spec] (float, float, float v) { return (float) positionFromValue (spec, v); },
                [spec] (float, float, float v) { return (float) legalValue (spec, v); });
        }

        const auto attributes = juce::AudioParameterFloatAttributes()
                                    .withLabel (repairText (spec.unit))
                                    .withStringFromValueFunction ([] (float v, int) { return textFromValue (v); })
                                    .withValueFromStringFunction ([spec] (const juce::String& t) { return valueFromText (t, spec); });

        // The default is clamped as well, so a record with one outside its range starts at the
        // nearer end.
        return std::make_unique<juce::AudioParameterFloat> (id, name, range, (float) legalValue (spec, spec.def), attributes);
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const ProductInfo& product)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : product.paramSpecs)
    {
        // Uses the id as it stands, without repairText, because PageBridge looks parameters up by
        // spec.id.
        const juce::ParameterID id { spec.id, 1 };
        const auto name = repairText (spec.name);

        if (spec.kind == ParamSpec::choice)
        {
            juce::StringArray options;
            for (const auto& option : spec.options)
                options.add (repairText (option));

            // The cast drops the fraction, so 1.9 selects option 1. The inner max keeps the limits
            // ordered for an empty list.
            const int defaultIndex = juce::jlimit (0, std::max (0, options.size() - 1), (int) spec.def);
            // A typed option is found as JUCE finds it, else ignoring case or by an earlier name.
            const auto attributes = juce::AudioParameterChoiceAttributes().withValueFromStringFunction (
                [spec, options] (const juce::String& t)
                {
                    const int exact = options.indexOf (t);
                    return exact >= 0 ? exact : optionIndex (spec, t);
                });
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, name, options, defaultIndex, attributes));
        }
        else if (spec.kind == ParamSpec::toggle)
        {
            // Above 0.5 counts as on, the same threshold writeState uses.
            layout.add (std::make_unique<juce::AudioParameterBool> (id, name, spec.def > 0.5f));
        }
        else
        {
            layout.add (makeNumber (spec, id, name));
        }
    }

    return layout;
}

} // namespace qv
