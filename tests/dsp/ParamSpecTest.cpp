/*
 * Pins down how a ParamSpec describes a parameter and how the qv functions read it: option text to
 * an index, unit and range to a taper, and slider position to value and back. Tables of cases hold
 * a spec beside its expected result, and several carry a label that is printed on failure. The
 * taper cases come first because the mapping cases build on them, giving only a unit and letting
 * it choose the curve. The last test covers input outside the range, NaN and an empty range.
 */
#include <gtest/gtest.h>
#include <cmath>
#include "Shared/dsp/ParamSpec.h"

using qv::ParamSpec;

namespace
{
// Leaves kind and def at their defaults, so the result is a number parameter whose def stays 0
// even when the range excludes it, as with 20 to 20000.
ParamSpec number (float lo, float hi, const char* unit, int taper = ParamSpec::fromUnit)
{
    ParamSpec s;
    s.id = "x";
    s.min = lo;
    s.max = hi;
    s.unit = unit;
    s.taper = taper;
    return s;
}
}

TEST (ParamSpec, FreshRecordHoldsDocumentedDefaults)
{
    ParamSpec s;
    EXPECT_EQ (s.kind, ParamSpec::number);
    EXPECT_EQ (s.min, 0.0f);
    EXPECT_EQ (s.max, 1.0f);
    EXPECT_EQ (s.def, 0.0f);
    EXPECT_TRUE (s.options.isEmpty());
    EXPECT_TRUE (s.unit.isEmpty());
    EXPECT_EQ (s.taper, ParamSpec::fromUnit);
}

TEST (ParamSpec, OptionIndexReadsNamesAndEarlierNamesIgnoringCase)
{
    auto cap = qv::choiceSpec ("cap", "Level cap", { "Unity", "Relative" }, 0.0f);
    // Earlier names pair with options by position: "Seed" stands for index 0, and the empty entry
    // means index 1 has none. Empty text must therefore give -1 rather than match that blank.
    cap.formerOptions = { "Seed", "" };
    struct Case { const char* text; int index; };
    for (auto c : { Case { "Unity", 0 }, Case { "relative", 1 }, Case { "RELATIVE", 1 }, Case { "seed", 0 },
                    Case { "Seed", 0 }, Case { "", -1 }, Case { "unit", -1 }, Case { "gate", -1 } })
        EXPECT_EQ (qv::optionIndex (cap, c.text), c.index) << c.text;

    // An earlier name for an option that no longer exists names nothing, and
    // a number or a toggle has no options to name.
    cap.formerOptions = { "", "", "Old" };
    EXPECT_EQ (qv::optionIndex (cap, "old"), -1);
    EXPECT_EQ (qv::optionIndex (qv::numberSpec ("x", "X", 0.0f, 1.0f, 0.0f), "0"), -1);
    EXPECT_EQ (qv::optionIndex (qv::toggleSpec ("b", "B", 0.0f), "on"), -1);
}

TEST (ParamSpec, EffectiveTaper)
{
    struct Case { ParamSpec spec; int expected; const char* what; };

    ParamSpec choice = number (0, 2, "Hz", ParamSpec::logarithmic);
    choice.kind = ParamSpec::choice;
    // As a number this unit would select the time taper, so a linear result has to come from the
    // kind.
    ParamSpec toggle = number (0, 1, "ms");
    toggle.kind = ParamSpec::toggle;

    const Case cases[] = {
        { number (20, 20000, " Hz "), ParamSpec::logarithmic, "unit trimmed, any case" },
        { number (1, 20, "KHZ"), ParamSpec::logarithmic, "khz" },
        { number (0, 500, "ms"), ParamSpec::time, "ms" },
        { number (0, 5, "s"), ParamSpec::time, "s" },
        { number (0, 5, "Sec"), ParamSpec::time, "sec" },
        { number (-60, 0, "dB"), ParamSpec::decibel, "db" },
        { number (0, 100, "%"), ParamSpec::linear, "other unit" },
        { number (0, 100, ""), ParamSpec::linear, "no unit" },
        { number (0, 20000, "Hz"), ParamSpec::linear, "log needs min above 0" },
        { number (-5, 5, "", ParamSpec::logarithmic), ParamSpec::linear, "explicit log, min below 0" },
        { number (10, 10, "dB"), ParamSpec::linear, "empty range" },
        { number (10, 5, "Hz"), ParamSpec::linear, "reversed range" },
        { number (1, 1000, "Hz", ParamSpec::time), ParamSpec::time, "explicit taper wins over unit" },
        { number (0, 1, "dB", ParamSpec::linear), ParamSpec::linear, "explicit linear" },
        { choice, ParamSpec::linear, "choice" },
        { toggle, ParamSpec::linear, "toggle" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qv::effectiveTaper (c.spec), c.expected) << c.what;
}

TEST (ParamSpec, ValueAndPositionMappings)
{
    struct Case { ParamSpec spec; double t; double value; };

    // Worked by hand: 20 * 1000^(1/3) = 200, 1000 * 0.5^2 = 250, -100 + 400 * 0.5^2 = 0, and -60 +
    // 60 * 0.25 = -45.
    const Case cases[] = {
        { number (20, 20000, "Hz"), 0.5, 20.0 * std::sqrt (1000.0) },   // min (max/min)^t
        { number (20, 20000, "Hz"), 1.0 / 3.0, 200.0 },
        { number (1, 1000, "ms"), 1.0 / 3.0, 10.0 },                    // time with min > 0 is logarithmic
        { number (0, 1000, "ms"), 0.5, 250.0 },                         // square law from 0
        { number (-100, 300, "ms"), 0.5, 0.0 },                         // square law, negative min
        { number (-60, 0, "dB"), 0.25, -45.0 },                         // decibel travel is linear
        { number (0, 100, "%"), 0.3, 30.0 },
    };

    for (const auto& c : cases)
    {
        // The tolerance scales with the value but never drops below 1e-4, since a purely relative
        // one would be zero for the case expecting 0.
        EXPECT_NEAR (qv::valueFromPosition (c.spec, c.t), c.value, 1e-4 * std::max (1.0, std::abs (c.value)));
        // Starts from the table's value, not the one just computed, so matching errors in the two
        // directions cannot cancel out.
        EXPECT_NEAR (qv::positionFromValue (c.spec, c.value), c.t, 1e-6);
    }
}

TEST (ParamSpec, MappingsClampToRangeAndTravel)
{
    for (const auto& spec : { number (20, 20000, "Hz"), number (0, 1000, "ms"), number (-60, 6, "dB") })
    {
        EXPECT_FLOAT_EQ ((float) qv::valueFromPosition (spec, -0.5), spec.min);
        EXPECT_FLOAT_EQ ((float) qv::valueFromPosition (spec, 1.5), spec.max);
        // For the 20 Hz minimum this passes -80, which has no real logarithm, so the log formula
        // alone could not give 0.
        EXPECT_EQ (qv::positionFromValue (spec, spec.min - 100.0), 0.0);
        EXPECT_EQ (qv::positionFromValue (spec, spec.max + 100.0), 1.0);
        EXPECT_FLOAT_EQ ((float) qv::legalValue (spec, spec.max * 10.0 + 1.0), spec.max);
        EXPECT_FLOAT_EQ ((float) qv::legalValue (spec, spec.min - 1000.0), spec.min);
        // NaN fails every ordered comparison, so a plain clamp may let it through. Which number
        // replaces it is left open.
        EXPECT_FALSE (std::isnan (qv::valueFromPosition (spec, std::nan (""))));
        EXPECT_FALSE (std::isnan (qv::positionFromValue (spec, std::nan (""))));

        // Steps of 0.125 are exact in binary, so the loop does reach 1.0 and tests both ends.
        for (double t = 0.0; t <= 1.0; t += 0.125)
            EXPECT_NEAR (qv::positionFromValue (spec, qv::valueFromPosition (spec, t)), t, 1e-6);
    }

    // An empty range cannot divide by zero.
    EXPECT_EQ (qv::positionFromValue (number (5, 5, ""), 5.0), 0.0);
    EXPECT_EQ (qv::valueFromPosition (number (5, 5, ""), 0.7), 5.0);
}
