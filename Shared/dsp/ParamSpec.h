#pragma once

#include <juce_core/juce_core.h>

namespace qv
{

/** Description of one setting of an engine, one per entry of its parameter
    vector. Host parameters and page controls are made from these records. */
struct ParamSpec
{
    enum Kind : int { number = 0, choice = 1, toggle = 2 };
    enum Taper : int { fromUnit = 0, linear = 1, logarithmic = 2, time = 3, decibel = 4 };

    juce::String id;
    juce::String name;
    int kind = number;
    float min = 0.0f;
    float max = 1.0f;
    float def = 0.0f;
    juce::StringArray options;
    /** Earlier names of the options, read on input so that saved settings and
        scripts keep working, never shown: entry i is option i's old name, or
        empty. */
    juce::StringArray formerOptions;
    juce::String unit;
    int taper = fromUnit;
};

/** Builders for the three kinds. A choice's max is the option count minus
    one but at least 1; a toggle runs from 0 to 1. */
ParamSpec numberSpec (const juce::String& id, const juce::String& name, float min, float max, float def,
                      const juce::String& unit = {}, int taper = ParamSpec::fromUnit);
ParamSpec choiceSpec (const juce::String& id, const juce::String& name, juce::StringArray options, float def);
ParamSpec toggleSpec (const juce::String& id, const juce::String& name, float def);

/** The option a text names, ignoring case: by its name or by an earlier
    name (formerOptions); -1 if it names none or the setting is no choice. */
int optionIndex (const ParamSpec& spec, const juce::String& text);

/** The taper actually used: derived from the unit when 0; logarithmic needs
    0 < min < max; choices, toggles and empty ranges are always linear. */
int effectiveTaper (const ParamSpec& spec);

/** Control position t in [0, 1] to value, by the effective taper:
    log  value = min (max/min)^t; square law (time with min <= 0)
    value = min + (max-min) t^2; linear value = min + (max-min) t.
    Positions are clamped to [0, 1] and values to [min, max]. */
double valueFromPosition (const ParamSpec& spec, double t);

/** The inverse of valueFromPosition, clamped to [0, 1]. */
double positionFromValue (const ParamSpec& spec, double value);

/** Makes a value legal for the setting: clamped to [min, max]. */
double legalValue (const ParamSpec& spec, double value);

} // namespace qv
