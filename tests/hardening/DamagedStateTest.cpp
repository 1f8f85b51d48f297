// Project states that were damaged on disk or edited by hand: what can be
// read is restored, nothing is taken in that could hurt later, and the next
// save is a clean state again.

#include "Shared/vst3/ShellProcessor.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

juce::MemoryBlock block (const std::string& xml)
{
    juce::MemoryBlock b;
    const juce::uint32 magic = 0x21324356, length = (juce::uint32) xml.size() + 1;
    b.append (&magic, 4);
    b.append (&length, 4);
    b.append (xml.data(), xml.size());
    b.append ("", 1);
    return b;
}

std::string state (const std::string& ui, const std::string& strength)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QVPLUGIN ui=\"" + ui + "\" eng=\"\">"
           "<PARAM id=\"strength\" value=\"" + strength + "\"/>"
           "<PARAM id=\"reduction\" value=\"24.0\"/><PARAM id=\"bypass\" value=\"0.0\"/></QVPLUGIN>";
}

float valueOf (qv::ShellProcessor& p, const char* id)
{
    auto* param = p.parameters.getParameter (id);
    return param->convertFrom0to1 (param->getValue());
}

} // namespace

TEST (DamagedState, ParameterValuesThatAreNotNumbersTakeTheirDefault)
{
    for (const char* damaged : { "nan", "inf", "-inf", "NaN" })
    {
        SCOPED_TRACE (damaged);
        qv::ShellProcessor p;
        const auto b = block (state ("", damaged));
        p.setStateInformation (b.getData(), (int) b.getSize());
        EXPECT_EQ (p.stateVersion.load(), 1);
        EXPECT_FLOAT_EQ (valueOf (p, "strength"), 120.0f);
        EXPECT_FLOAT_EQ (valueOf (p, "reduction"), 24.0f);

        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        const std::string text (static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9);
        EXPECT_NE (text.find ("id=\"strength\" value=\"120"), std::string::npos) << text;
    }
}

TEST (DamagedState, BytesThatAreNotUtf8AreReadAsLatin1AndTheRestIsRestored)
{
    // A lone lead byte at the very end, a stray continuation byte, and an
    // overlong form: none of them is UTF-8.
    for (const std::string& ui : { std::string ("caf\xe9"), std::string ("x\x80y"), std::string ("\xc0\xaf"),
                                   std::string ("end\xf0") })
    {
        qv::ShellProcessor p;
        const auto b = block (state (ui, "150.0"));
        p.setStateInformation (b.getData(), (int) b.getSize());
        EXPECT_FLOAT_EQ (valueOf (p, "strength"), 150.0f);
        EXPECT_EQ (p.getUiText().length(), (int) ui.size());
        EXPECT_TRUE (p.getUiText().toUTF8().isValidString (p.getUiText().toRawUTF8(), 100000));
    }

    qv::ShellProcessor p;
    const auto b = block (state ("caf\xc3\xa9", "150.0"));
    p.setStateInformation (b.getData(), (int) b.getSize());
    EXPECT_EQ (p.getUiText(), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")));
}

TEST (DamagedState, PageTextKeepsToWholeCharactersWhereverItComesFrom)
{
    const juce::String lone = juce::String::charToString (0xd83c);
    const juce::String note = juce::String::charToString (0x1f3b5);   // U+1F3B5 as one character
    struct Case { const char* what; juce::String in, out; };
    const Case cases[] {
        { "lone high surrogate", "cut " + lone, "cut " + juce::String::charToString (0xfffd) },
        { "lone low surrogate", juce::String::charToString (0xdfb5) + "x", juce::String::charToString (0xfffd) + "x" },
        { "escaped pair", lone + juce::String::charToString (0xdfb5), note },
        { "real character", note, note },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        qv::ShellProcessor p;
        p.setUiText (c.in);
        EXPECT_EQ (p.getUiText(), c.out);

        // Through the page's JSON and through a saved project alike.
        qv::ShellProcessor viaJson;
        viaJson.setUiText (juce::JSON::fromString ("\"" + juce::JSON::escapeString (c.in) + "\"").toString());
        EXPECT_EQ (viaJson.getUiText(), c.out);
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        qv::ShellProcessor reloaded;
        reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (reloaded.getUiText(), c.out);
    }

    // An escape in a state block is decoded by the XML reader, then cleaned.
    qv::ShellProcessor p;
    const auto b = block (state ("&#xD83C;&#xDFB5; &#xD83C;", "150.0"));
    p.setStateInformation (b.getData(), (int) b.getSize());
    EXPECT_EQ (p.getUiText(), note + " " + juce::String::charToString (0xfffd));
}

TEST (DamagedState, AnAttributeGivenTwiceKeepsTheFirstAndTheNextSaveIsTheCurrentState)
{
    qv::ShellProcessor p;
    const auto b = block ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QVPLUGIN ui=\"first\" ui=\"stale\" eng=\"\" eng=\"x\">"
                          "<PARAM id=\"strength\" value=\"150.0\" value=\"10.0\"/></QVPLUGIN>");
    p.setStateInformation (b.getData(), (int) b.getSize());
    EXPECT_EQ (p.getUiText(), "first");
    EXPECT_FLOAT_EQ (valueOf (p, "strength"), 150.0f);

    p.setUiText ("edited after loading");
    juce::MemoryBlock saved, again;
    p.getStateInformation (saved);
    qv::ShellProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (reloaded.getUiText(), "edited after loading");
    reloaded.getStateInformation (again);
    EXPECT_EQ (saved, again);
}

TEST (DamagedState, AProcessingInstructionInsideTheStateIsRefusedInsteadOfHanging)
{
    // JUCE's XML reader never returns from this one (an instruction followed
    // by text inside an element); a state we write has no such thing.
    qv::ShellProcessor p;
    const auto b = block ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QVPLUGIN ui=\"x\" eng=\"\">"
                          "<?xml version=\"1.0\"?> text<PARAM id=\"strength\" value=\"150.0\"/></QVPLUGIN>");
    p.setStateInformation (b.getData(), (int) b.getSize());
    EXPECT_EQ (p.stateVersion.load(), 0);
    EXPECT_FLOAT_EQ (valueOf (p, "strength"), 120.0f);
}

TEST (DamagedState, AReferenceTheXmlReaderCannotEndSafelyIsRefusedWithNothingChanged)
{
    // JUCE's reader steps over the zero that ends the text after an unfinished
    // hex reference, and follows entities of a document type without bound.
    // The first is the whole 14-byte block that once read past its buffer.
    const std::string cutHex = "<P>&#x";
    juce::MemoryBlock reproducer ("VC2!\x06\0\0\0", 8);
    reproducer.append (cutHex.data(), cutHex.size());
    ASSERT_EQ (reproducer.getSize(), 14u);

    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QVPLUGIN ";
    const std::string params = "<PARAM id=\"strength\" value=\"150.0\"/>";
    const std::string refused[] {
        head + "ui=\"a\" eng=\"\">" + params + "&#x",           // content, cut at the end
        head + "ui=\"a\" eng=\"\">" + params + "&#x4",
        head + "ui=\"a\" eng=\"\">" + params + "&#",
        head + "ui=\"a\" eng=\"\">" + params + "&amp",
        head + "eng=\"\">" + params + "</QVPLUGIN><x a=\"&#x",   // attribute, cut at the end
        head + "ui=\"&#x41\" eng=\"\">" + params + "</QVPLUGIN>",  // unfinished, then more text
        head + "ui=\"&#x110000;\" eng=\"\">" + params + "</QVPLUGIN>",
        head + "ui=\"&#0;\" eng=\"\">" + params + "</QVPLUGIN>",
        head + "ui=\"&#x;\" eng=\"\">" + params + "</QVPLUGIN>",
        head + "ui=\"&#12a;\" eng=\"\">" + params + "</QVPLUGIN>",
        head + "ui=\"&#x000000041;\" eng=\"\">" + params + "</QVPLUGIN>",
        head + "ui=\"&nbsp;\" eng=\"\">" + params + "</QVPLUGIN>",
        "<?xml version=\"1.0\"?><!DOCTYPE QVPLUGIN [<!ENTITY x \"&?x;\">]><QVPLUGIN ui=\"&x;\" eng=\"\">" + params
            + "</QVPLUGIN>",
        head + "ui=\"a\" eng=\"\">" + params + "<!-- & --></QVPLUGIN>",
    };

    std::vector<juce::MemoryBlock> blocks { reproducer };
    for (const auto& text : refused)
        blocks.push_back (block (text));

    for (const auto& b : blocks)
    {
        SCOPED_TRACE (std::string (static_cast<const char*> (b.getData()) + 8, b.getSize() - 8));
        qv::ShellProcessor p;
        p.setUiText ("kept");
        juce::MemoryBlock before, after;
        p.getStateInformation (before);
        p.setStateInformation (b.getData(), (int) b.getSize());
        p.getStateInformation (after);
        EXPECT_EQ (p.stateVersion.load(), 0);
        EXPECT_EQ (before, after);
    }
}

TEST (DamagedState, EveryReferenceJuceWritesOrAnotherProgramMayWriteIsStillRead)
{
    // What JUCE's writer escapes (controls, markup, everything past ASCII as
    // "&#N;") comes back whole, and so do the hex and named forms.
    const juce::String ui = juce::String::charToString (1) + "\t\n\r<>&\"' caf" + juce::String::charToString (0xe9) + " "
                            + juce::String::charToString (0x1f3b5) + " &#x &#";
    qv::ShellProcessor p;
    p.setUiText (ui);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    qv::ShellProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (reloaded.stateVersion.load(), 1);
    EXPECT_EQ (reloaded.getUiText(), ui);

    qv::ShellProcessor other;
    const auto b = block (state ("&#x41;&#X000042;&#67;&#000000000068;&AMP;&lt;&GT;&quot;&apos;", "150.0"));
    other.setStateInformation (b.getData(), (int) b.getSize());
    EXPECT_EQ (other.stateVersion.load(), 1);
    EXPECT_EQ (other.getUiText(), "ABCD&<>\"'");
    EXPECT_FLOAT_EQ (valueOf (other, "strength"), 150.0f);
}
