#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "Shared/vst3/ShellProcessor.h"

namespace
{
// The id doubles as the display name, so tests that care about the name overwrite it afterwards.
qv::ParamSpec number (const char* id, float lo, float hi, float def, const char* unit)
{
    return qv::numberSpec (id, id, lo, hi, def, unit);
}

/** A shell without an engine, holding one host parameter per spec. */
struct Parameters
{
    std::unique_ptr<qv::ShellProcessor> shell;

    explicit Parameters (std::vector<qv::ParamSpec> specs)
    {
        qv::ProductInfo product;
        product.paramSpecs = std::move (specs);
        shell = std::make_unique<qv::ShellProcessor> (std::move (product));
    }

    // The id must be one of the specs passed in: getParameter returns null for an unknown id, and
    // the result is dereferenced unchecked.
    juce::RangedAudioParameter& operator[] (const char* id) { return *shell->parameters.getParameter (id); }
    // Casting to a reference throws std::bad_cast if the parameter is not a float parameter, which
    // fails the test.
    juce::AudioParameterFloat& number (const char* id) { return dynamic_cast<juce::AudioParameterFloat&> ((*this)[id]); }
};

// Turns each code point into one character, so { 0xC3, 0xA9 } gives two characters and not "é".
// That is the string left behind when UTF-8 bytes are decoded as Latin-1.
juce::String latin1 (std::initializer_list<juce::juce_wchar> codePoints)
{
    juce::String s;
    for (auto c : codePoints)
        s += juce::String::charToString (c);
    return s;
}
} // namespace

TEST (ParameterLayout, NumbersShowWholeOneOrTwoDecimalsHalvesToEven)
{
    // A range of 512, so every value in the table survives normalising exactly.
    Parameters p ({ number ("n", -256, 256, 0, "%") });
    auto& param = p["n"];
    // getText takes a normalised value, so v makes a round trip through the range: 7.5 becomes
    // 263.5 / 512 = 0.5146484375, which a float holds exactly.
    const auto toText = [&param] (float v, int limit) { return param.getText (param.convertTo0to1 (v), limit); };

    // Decimals shrink as the magnitude grows: 7.5 shows two, 18 one and 120 none, with the sign
    // ignored. The .5 rows separate the rounding rules: half-up would turn 150.5 into 151 and
    // 152.5 into 153.
    const std::pair<float, const char*> table[] = {
        { 7.5f, "7.50" }, { 5.25f, "5.25" }, { 0.0f, "0.00" }, { 18.0f, "18.0" }, { 99.5f, "99.5" },
        { 120.0f, "120" }, { 150.0f, "150" }, { 150.5f, "150" }, { 151.5f, "152" }, { 152.5f, "152" },
        { -150.5f, "-150" }, { -18.0f, "-18.0" },
    };
    for (const auto& [value, text] : table)
        EXPECT_EQ (toText (value, 2), text) << value;   // the host's length limit is ignored
}

TEST (ParameterLayout, TypedValuesReadUnitsAndClamp)
{
    // The padded " ms " is deliberate: conversion from seconds must still work when the spec's own
    // unit carries spaces.
    Parameters p ({ number ("db", 0, 60, 0, "dB"), number ("hz", 20, 20000, 1000, "Hz"),
                    number ("ms", 0, 1000, 10, " ms "), number ("s", 0, 10, 1, "s") });

    struct Case { const char* id; const char* typed; float expected; };
    const Case table[] = {
        { "db", "2k", 60.0f },              // 2000, clamped
        { "db", "  18 dB ", 18.0f },
        { "db", "12 dB", 12.0f },
        { "db", "abc", 0.0f },              // no number: 0, the range's nearest end
        { "db", "-5", 0.0f },
        { "db", "+3.5", 3.5f },
        { "db", "7 furlongs", 7.0f },       // an unknown unit is ignored
        { "hz", "1.5 kHz", 1500.0f },
        { "hz", "1.5K", 1500.0f },
        { "hz", "5", 20.0f },
        { "ms", "0.5 s", 500.0f },
        { "ms", "0.25 sec", 250.0f },
        { "ms", "0.5 seconds", 500.0f },
        { "ms", "40 ms", 40.0f },
        { "s", "250 ms", 0.25f },
        { "s", "2 s", 2.0f },
    };

    for (const auto& c : table)
    {
        auto& param = p[c.id];
        // getValueForText answers in 0..1, so the result is mapped back first. The tolerance is
        // relative above 1: 0.15 for 1500, but 1e-4 for 0.25.
        EXPECT_NEAR (param.convertFrom0to1 (param.getValueForText (c.typed)), c.expected, 1e-4f * std::max (1.0f, c.expected))
            << c.id << " '" << c.typed << "'";
    }
}

TEST (ParameterLayout, RangesFollowTheTaper)
{
    // Same unit as "ms" but starting at 1, so only the lower bound separates the two tapers. A
    // logarithmic range cannot start at 0.
    auto logTime = number ("logms", 1, 1000, 10, "ms");
    Parameters p ({ number ("hz", 20, 20000, 1000, "Hz"), number ("ms", 0, 1000, 10, "ms"), logTime,
                    number ("db", -60, 0, 0, "dB"), number ("pct", 0, 100, 50, "%") });

    struct Case { const char* id; float position; float value; };
    // Worked values: halfway in "hz" is the geometric mean of 20 and 20000, about 632.5; halfway
    // in "ms" is 1000 * 0.5 * 0.5 = 250; a third of the way in "logms" is the cube root of 1000.
    const Case table[] = {
        { "hz", 0.5f, 20.0f * std::sqrt (1000.0f) },   // logarithmic
        { "ms", 0.5f, 250.0f },                         // square law from 0
        { "logms", 1.0f / 3.0f, 10.0f },                // time above 0 is logarithmic
        { "db", 0.5f, -30.0f },                         // decibels travel linearly
        { "pct", 0.25f, 25.0f },
    };

    for (const auto& c : table)
    {
        auto& param = p[c.id];
        EXPECT_NEAR (param.convertFrom0to1 (c.position), c.value, 1e-3f * std::max (1.0f, std::abs (c.value))) << c.id;
        // The inverse is checked as well, since a taper changed in one direction only would make
        // values jump when a host reads back what it set.
        EXPECT_NEAR (param.convertTo0to1 (c.value), c.position, 1e-5f) << c.id;
    }

    EXPECT_FLOAT_EQ (p.number ("hz").range.snapToLegalValue (50000.0f), 20000.0f);
    EXPECT_FLOAT_EQ (p.number ("hz").get(), 1000.0f);
    EXPECT_EQ (p["db"].getLabel(), "dB");
}

TEST (ParameterLayout, ChoicesTogglesIdsAndRepairedTexts)
{
    qv::ParamSpec choice;
    choice.id = "mode";
    choice.name = "Mode";
    choice.kind = qv::ParamSpec::choice;
    choice.options = { "Reference", "Gate", latin1 ({ 0xC3, 0xA9 }) };   // "é" read as Latin-1
    choice.max = 2;
    choice.def = 1.7f;                                                   // truncated to 1
    choice.formerOptions = { "", "Hold" };                               // Gate's earlier name

    qv::ParamSpec toggle;
    toggle.id = "bypass";
    toggle.name = "Bypass";
    toggle.kind = qv::ParamSpec::toggle;
    toggle.def = 0.6f;

    auto angle = number ("angle", 0, 90, 0, "");
    angle.unit = latin1 ({ 0xC2, 0xB0 });                                // "°" read as Latin-1
    angle.name = latin1 ({ 'T', 'i', 'l', 't', ' ', 0xC3, 0xA9 });

    Parameters p ({ choice, toggle, angle });

    auto& mode = dynamic_cast<juce::AudioParameterChoice&> (p["mode"]);
    EXPECT_EQ (mode.getIndex(), 1);
    EXPECT_EQ (mode.choices[2], juce::String::fromUTF8 ("\xc3\xa9"));
    // Typed as a host would: the option, ignoring case, or its earlier name.
    struct Typed { const char* text; int index; };
    juce::AudioProcessorParameter& typed = mode;
    for (auto t : { Typed { "Gate", 1 }, Typed { "gate", 1 }, Typed { "hold", 1 }, Typed { "\xc3\xa9", 2 }, Typed { "loud", 0 } })
        EXPECT_EQ (mode.convertFrom0to1 (typed.getValueForText (juce::String::fromUTF8 (t.text))), (float) t.index) << t.text;
    EXPECT_TRUE (dynamic_cast<juce::AudioParameterBool&> (p["bypass"]).get());
    EXPECT_EQ (p["angle"].getLabel(), juce::String::fromUTF8 ("\xc2\xb0"));
    EXPECT_EQ (p["angle"].getName (100), juce::String::fromUTF8 ("Tilt \xc3\xa9"));

    for (const char* id : { "mode", "bypass", "angle" })
    {
        EXPECT_EQ (p[id].getParameterID(), id);
        EXPECT_EQ (p[id].getVersionHint(), 1);
    }
    EXPECT_EQ (p.shell->getBypassParameter(), &p["bypass"]);
}

TEST (TextRepair, RepairsOnlyUtf8ReadAsLatin1)
{
    const auto utf8 = [] (const char* s) { return juce::String::fromUTF8 (s); };
    struct Case { juce::String in, out; const char* what; };
    const Case table[] = {
        { latin1 ({ 0xC2, 0xB0 }), utf8 ("\xc2\xb0"), "degree sign" },
        { latin1 ({ 'C', 'a', 'f', 0xC3, 0xA9 }), utf8 ("Caf\xc3\xa9"), "accented word" },
        { latin1 ({ 'G', 'r', 0xF6, 0xDF, 'e' }), latin1 ({ 'G', 'r', 0xF6, 0xDF, 'e' }), "genuine Latin-1" },
        { latin1 ({ 0xC3, 'A' }), latin1 ({ 0xC3, 'A' }), "lead byte without continuation" },
        { latin1 ({ 0x20AC, 0xC2, 0xB0 }), latin1 ({ 0x20AC, 0xC2, 0xB0 }), "already beyond Latin-1" },
        { "dB", "dB", "plain ASCII" },
        { "", "", "empty" },
    };

    for (const auto& c : table)
        EXPECT_EQ (qv::repairText (c.in), c.out) << c.what;
}

TEST (TextRepair, Utf8Validity)
{
    // The count is kept apart from the vector's size so that a row can cut a sequence short: {
    // 0xC3, 0xA9 } with count 1 ends after the lead byte.
    struct Case { std::vector<unsigned char> bytes; int count; bool valid; const char* what; };
    // Rows pair up around each limit. An overlong form spends more bytes than needed: E0 9F BF
    // would decode to U+07FF, which fits in two.
    const Case table[] = {
        { {}, 0, true, "empty" },
        { { 0x41, 0x42 }, 2, true, "ASCII" },
        { { 0xC2, 0x80 }, 2, true, "lowest two-byte" },
        { { 0xC1, 0xBF }, 2, false, "overlong two-byte" },
        { { 0xE0, 0x9F, 0xBF }, 3, false, "overlong three-byte" },
        { { 0xE0, 0xA0, 0x80 }, 3, true, "lowest three-byte" },
        { { 0xED, 0x9F, 0xBF }, 3, true, "below the surrogates" },
        { { 0xED, 0xA0, 0x80 }, 3, false, "surrogate" },
        { { 0xEE, 0x80, 0x80 }, 3, true, "above the surrogates" },
        { { 0xEF, 0xBF, 0xBF }, 3, true, "highest three-byte" },
        { { 0xF0, 0x8F, 0xBF, 0xBF }, 4, false, "overlong four-byte" },
        { { 0xF0, 0x90, 0x80, 0x80 }, 4, true, "lowest four-byte" },
        { { 0xF4, 0x8F, 0xBF, 0xBF }, 4, true, "U+10FFFF" },
        { { 0xF4, 0x90, 0x80, 0x80 }, 4, false, "beyond U+10FFFF" },
        { { 0xF5, 0x80, 0x80, 0x80 }, 4, false, "lead 0xF5" },
        { { 0x80 }, 1, false, "continuation in lead position" },
        { { 0xC3, 0xA9 }, 1, false, "sequence past the count" },
        { { 0xC3, 0x41 }, 2, false, "lead byte followed by ASCII" },
        { { 0x41, 0x00, 0xFF }, 3, true, "stops at a zero byte" },
    };

    for (const auto& c : table)
        EXPECT_EQ (qv::isValidUtf8 (c.bytes.data(), c.count), c.valid) << c.what;
}
