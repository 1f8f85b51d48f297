// The bounds on a project's state, through the built VST3 module as a host
// loads it: a state at each bound loads; one past it, or far past it (the
// nesting that once overflowed the stack inside the XML reader), is refused
// whole, and the state the plug-in held is untouched.
#include "BuiltModule.h"
#include "Shared/vst3/XmlBounds.h"
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
using qv::test::bundlePath;
using qv::test::loadBundle;

// Our block ("VC2!", the length, the text, a zero) as the component's state
// inside the host's own wrapping, so the text reaches the module as written.
void applyText (juce::AudioPluginInstance& instance, const std::string& text)
{
    juce::MemoryBlock component ("VC2!", 4);
    const auto length = (juce::uint32) text.size();
    component.append (&length, 4);
    component.append (text.data(), text.size());
    component.append ("", 1);
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (head, hostState);
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

// The component's state as the module wrote it (our block and whatever the
// wrapper appends to it), as text from our XML on.
std::string componentState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState, component;
    instance.getStateInformation (hostState);
    if (auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* c = head->getChildByName ("IComponent"))
            component.fromBase64Encoding (c->getAllSubText());
    return component.getSize() > 8 ? std::string (static_cast<const char*> (component.getData()) + 8, component.getSize() - 8)
                                   : std::string();
}

std::string repeat (const std::string& s, size_t n)
{
    std::string out;
    out.reserve (s.size() * n);
    while (n-- > 0)
        out += s;
    return out;
}

// A state of ours with strength 150, and `inner` after its parameters.
// The root's two attributes and the PARAMs' six make 8; it holds 4 elements.
std::string state (const std::string& inner, const std::string& rootExtra = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QVPLUGIN ui=\"\" eng=\"\"" + rootExtra + ">"
           "<PARAM id=\"strength\" value=\"150.0\"/><PARAM id=\"reduction\" value=\"18.0\"/>"
           "<PARAM id=\"bypass\" value=\"0.0\"/>" + inner + "</QVPLUGIN>";
}

std::string nested (int depth)   // total depth, the root's level included
{
    return repeat ("<a>", (size_t) depth - 1) + repeat ("</a>", (size_t) depth - 1);
}

std::string wide (int elements)  { return repeat ("<a/>", (size_t) elements - 4); }

std::string attributes (int count)
{
    std::string a = "<a";
    for (int i = 0; i < count - 8; ++i)
        a += " b" + std::to_string (i) + "=\"\"";
    return a + "/>";
}

std::string ofSize (size_t bytes)   // the ui text padded so the whole is `bytes`
{
    const auto bare = state ({}).size() + 5;   // + ` x=""`
    return state ({}, " x=\"" + std::string (bytes - bare, 'x') + "\"");
}
} // namespace

TEST (Vst3StateLimits, AStateAtEachBoundLoadsAndOnePastItIsRefusedWhole)
{
    auto instance = loadBundle();
    ASSERT_NE (instance, nullptr) << bundlePath();

    constexpr auto limits = qv::pluginStateLimits;
    struct Case { const char* what; std::string text; bool loads; };
    const Case cases[] {
        { "deep, at the bound", state (nested (limits.depth)), true },
        { "deep, one past", state (nested (limits.depth + 1)), false },
        { "deep, 30 000 levels", state (nested (30000)), false },
        { "wide, at the bound", state (wide (limits.elements)), true },
        { "wide, one past", state (wide (limits.elements + 1)), false },
        { "wide, 200 000 elements", state (wide (200000)), false },
        { "attributes, at the bound", state (attributes (limits.attributes)), true },
        { "attributes, one past", state (attributes (limits.attributes + 1)), false },
        { "large, at the bound", ofSize (limits.bytes), true },
        { "large, one past", ofSize (limits.bytes + 1), false },
        { "large, 8 MB", ofSize (8u << 20), false },
    };

    // The shapes are what they say: at the bound exactly, by the checker.
    EXPECT_EQ (qv::checkXml (juce::String (cases[0].text), limits), qv::XmlVerdict::ok);
    EXPECT_EQ (qv::checkXml (juce::String (cases[1].text), limits), qv::XmlVerdict::tooDeep);
    EXPECT_EQ (qv::checkXml (juce::String (cases[4].text), limits), qv::XmlVerdict::tooManyElements);
    EXPECT_EQ (qv::checkXml (juce::String (cases[7].text), limits), qv::XmlVerdict::tooManyAttributes);
    EXPECT_EQ (cases[8].text.size(), limits.bytes);
    EXPECT_EQ (qv::checkXml (juce::String (cases[9].text), limits), qv::XmlVerdict::tooLarge);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Start from a state of its own (strength 130) each time.
        applyText (*instance, state ({}).replace (state ({}).find ("150.0"), 5, "130.0"));
        const auto before = componentState (*instance);
        ASSERT_NE (before.find ("value=\"130"), std::string::npos) << before;

        applyText (*instance, c.text);
        const auto after = componentState (*instance);
        if (c.loads)
            EXPECT_NE (after.find ("value=\"150"), std::string::npos) << after.substr (0, 400);
        else
            EXPECT_EQ (after, before);
    }
}
