// The standalone application's settings file, checked before JUCE reads it:
// what JUCE wrote, and anything within the bounds, stays where it is; a file
// past a bound or not a settings file at all is moved aside whole (the user
// keeps it) and the application then starts from defaults.
#include "Shared/vst3/SettingsGuard.h"
#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

namespace
{
std::string repeat (const std::string& s, size_t n)
{
    std::string out;
    out.reserve (s.size() * n);
    // The test runs before the decrement, so n = 0 gives an empty string and the unsigned count
    // never wraps inside the body.
    while (n-- > 0)
        out += s;
    return out;
}

// JUCE's layout: PROPERTIES, then VALUEs, one holding `inner`.
std::string settings (const std::string& inner, const std::string& extraAttributes = {})
{
    // Before anything is added this holds three elements, two levels of nesting and three
    // attributes, the XML declaration not counted. The cases below subtract these to land exactly
    // on a bound, so a change here must be carried into them.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"shouldMuteInput\" val=\"1\"" + extraAttributes
           + "/>\n  <VALUE name=\"audioSetup\">" + inner + "</VALUE>\n</PROPERTIES>\n";
}

// createTempFile only picks an unused name, so the constructor has to make the folder. Declare
// this before whatever uses the folder, so that it is deleted last.
struct TempFolder
{
    juce::File dir = juce::File::createTempFile ("settings-guard");
    TempFolder()  { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};
} // namespace

TEST (SettingsGuard, AFileJuceWroteOrOneWithinEveryBoundStaysWhereItIs)
{
    TempFolder temp;
    const auto file = temp.dir.getChildFile ("App.settings");
    EXPECT_FALSE (qv::setAsideDamagedSettings (file).damaged);   // none yet

    {
        juce::PropertiesFile::Options options;
        juce::PropertiesFile props (file, options);
        props.setValue ("filterState", juce::String::repeatedString ("VkMyIQ==", 1000));
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "ALSA");
        // JUCE writes this value as a child element of its VALUE, so the saved file has a third
        // level of nesting.
        props.setValue ("audioSetup", &setup);
        ASSERT_TRUE (props.save());
    }

    constexpr auto limits = qv::settingsFileLimits;
    // Each text fills one bound exactly. PROPERTIES and VALUE take two levels, so depth - 2 nested
    // tags reach the limit; likewise elements - 3 and attributes - 3 allow for what the frame
    // already holds.
    const std::string within[] {
        "",   // JUCE's own, below
        settings (repeat ("<a>", limits.depth - 2) + repeat ("</a>", limits.depth - 2)),
        settings (repeat ("<a/>", (size_t) limits.elements - 3)),
        settings ("", repeat (" b=\"\"", (size_t) limits.attributes - 3)),
    };
    for (const auto& text : within)
    {
        // The empty entry must come first: it leaves the file JUCE saved above in place, and the
        // later ones overwrite it.
        if (! text.empty())
            ASSERT_TRUE (file.replaceWithText (text));
        const auto bytes = file.loadFileAsString();
        const auto check = qv::setAsideDamagedSettings (file);
        EXPECT_FALSE (check.damaged) << check.reason;
        EXPECT_TRUE (check.fileUsable());
        EXPECT_EQ (file.loadFileAsString(), bytes);
        // One file in the folder means that no copy was set aside either.
        EXPECT_EQ (temp.dir.getNumberOfChildFiles (juce::File::findFiles), 1);
    }
}

TEST (SettingsGuard, ADamagedFileIsKeptBesideAndJuceThenStartsFromNothing)
{
    constexpr auto limits = qv::settingsFileLimits;
    struct Case { const char* what; std::string bytes; const char* reason; };
    // The "one past" cases add a single tag or attribute to the exact fits of the test above. The
    // 50 000 tags are never closed, yet the expected reason is depth, so that bound must be
    // reported before the broken XML. The cut at 120 bytes falls inside the second VALUE tag. The
    // binary form needs its explicit length of 8, or the string would end at the first zero byte.
    const Case cases[] {
        { "nested 50 000 levels", settings (repeat ("<a>", 50000)), "nested deeper than allowed" },
        { "one level past", settings (repeat ("<a>", limits.depth - 1) + repeat ("</a>", limits.depth - 1)),
          "nested deeper than allowed" },
        { "one element past", settings (repeat ("<a/>", (size_t) limits.elements - 2)), "more elements than allowed" },
        { "one attribute past", settings ("", repeat (" b=\"\"", (size_t) limits.attributes - 2)),
          "more attributes than allowed" },
        { "larger than allowed", settings (std::string (limits.bytes, ' ')), "larger than allowed" },
        { "cut short", settings ("<DEVICESETUP deviceType=\"AL").substr (0, 120), "not well-formed XML" },
        { "another document", "<?xml version=\"1.0\"?><html/>", "not a settings file" },
        { "JUCE's binary form", std::string ("PROP\x01\0\0\0", 8), "not well-formed XML" },
        { "not UTF-8", settings ("caf\xe9"), "not UTF-8 text" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto file = temp.dir.getChildFile ("App.settings");
        // Raw bytes, because zero bytes and invalid UTF-8 have to reach the disk unchanged; the
        // comparison below reads them back the same way.
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));

        const auto check = qv::setAsideDamagedSettings (file);
        EXPECT_TRUE (check.damaged);
        EXPECT_EQ (check.reason, c.reason);
        EXPECT_FALSE (file.exists());
        EXPECT_TRUE (check.keptAs.getFileName().startsWith ("App.settings.damaged-")) << check.keptAs.getFullPathName();
        EXPECT_EQ (check.keptAs.getParentDirectory(), temp.dir);
        juce::MemoryBlock kept;
        ASSERT_TRUE (check.keptAs.loadFileAsData (kept));
        EXPECT_EQ (kept, juce::MemoryBlock (c.bytes.data(), c.bytes.size()));
        EXPECT_TRUE (check.message().contains (check.keptAs.getFullPathName()));

        juce::PropertiesFile::Options options;
        // The original name is free by now, so JUCE finds no file to load and has no properties.
        juce::PropertiesFile props (file, options);
        EXPECT_TRUE (props.getAllProperties().size() == 0);
    }
}

TEST (SettingsGuard, ASecondDamageTheSameSecondKeepsBothFiles)
{
    TempFolder temp;
    const auto file = temp.dir.getChildFile ("App.settings");
    const auto deep = settings (repeat ("<a>", 1000));
    ASSERT_TRUE (file.replaceWithText (deep));
    const auto first = qv::setAsideDamagedSettings (file);
    // The extra character makes the two damaged files differ; the first call moved its file away,
    // so this writes a new one.
    ASSERT_TRUE (file.replaceWithText (deep + "x"));
    const auto second = qv::setAsideDamagedSettings (file);
    // A shared name would let the second file replace the first, and the user would lose it.
    EXPECT_NE (first.keptAs, second.keptAs);
    EXPECT_TRUE (first.keptAs.existsAsFile());
    EXPECT_TRUE (second.keptAs.existsAsFile());
}
