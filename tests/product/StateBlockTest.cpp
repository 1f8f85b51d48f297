#include <gtest/gtest.h>
#include "Shared/vst3/ShellProcessor.h"

namespace
{
// Keeps what the shell hands it; its own text is whatever the test sets.
struct StateEngine : qv::Engine
{
    void prepare (double, int, int) override {}
    void process (juce::AudioBuffer<float>&, const float*, const qv::HostInfo&) override {}
    double tailSeconds (const float*) override { return 0.0; }
    int latency() const override { return 0; }
    int computeLatency (const float*) override { return 0; }
    void idle (const float*) override {}
    void report (juce::DynamicObject&) override {}
    void setSideChain (const float*, const float*) override {}
    void receive (const juce::var&) override {}
    juce::String saveState() override { return text; }
    void loadState (const juce::String& t) override { loads.add (t); text = t; }

    juce::String text { "qvbleed1 engine text" };
    juce::StringArray loads;
};

// The real product's parameters around an engine the test can read.
struct Plugin
{
    Plugin()
    {
        auto info = qv::makeProductInfo();
        info.makeEngine = [] { return std::make_unique<StateEngine>(); };
        processor = std::make_unique<qv::ShellProcessor> (std::move (info));
    }

    StateEngine& engine() { return *static_cast<StateEngine*> (processor->engine.get()); }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }

    void load (const juce::MemoryBlock& block) { processor->setStateInformation (block.getData(), (int) block.getSize()); }

    float value (int index) { return processor->getParameters()[index]->getValue(); }

    void set (int index, float denormalised)
    {
        auto* p = static_cast<juce::RangedAudioParameter*> (processor->getParameters()[index]);
        p->setValueNotifyingHost (p->convertTo0to1 (denormalised));
    }

    std::unique_ptr<qv::ShellProcessor> processor;
};

juce::String xmlText (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

juce::MemoryBlock blockOf (const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return block;
}

const juce::String declaration ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");
} // namespace

TEST (StateBlock, FreshProcessorSavesHeaderUiEngineTextAndDefaults)
{
    Plugin plugin;
    const auto block = plugin.save();
    const auto* bytes = static_cast<const unsigned char*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (0, std::memcmp (bytes, "VC2!", 4));
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // One line: the declaration, one space, the root. The parameter tree
    // stores a default through its normalised form, so 120 reads back as
    // 120.0000076 (float rounding of 0.6 x 200); compare values numerically.
    const auto text = xmlText (block);
    EXPECT_TRUE (text.startsWith (declaration + "<QVPLUGIN ui=\"\" eng=\"qvbleed1 engine text\"><PARAM id=\"strength\" value=\"120"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute ("winScale"));
    EXPECT_EQ (xml->getNumChildElements(), 3);
    const char* ids[] = { "strength", "reduction", "bypass" };
    const double values[] = { 120.0, 18.0, 0.0 };
    for (int i = 0; i < 3; ++i)
    {
        auto* child = xml->getChildElement (i);
        ASSERT_NE (child, nullptr);
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        EXPECT_EQ (child->getStringAttribute ("id"), ids[i]);
        EXPECT_NEAR (child->getDoubleAttribute ("value"), values[i], 1e-4);
    }
}

// Save, load into a fresh processor, save again: the same bytes, and the
// engine received exactly the text that was saved, before the parameters.
TEST (StateBlock, RoundTripThroughAFreshProcessorIsByteForByte)
{
    Plugin first;
    first.set (0, 150.0f);
    first.set (1, 24.0f);
    first.set (2, 1.0f);
    first.processor->setUiText ("{\"view\":\"grove\",\"quote\":\"a \\\"b\\\" <c> & d\"}");
    first.processor->winScale = 1.5;
    first.engine().text = "qvbleed1 -3.000000 -4.500000";
    const auto saved = first.save();

    Plugin second;
    second.load (saved);
    EXPECT_EQ (second.engine().loads, juce::StringArray ("qvbleed1 -3.000000 -4.500000"));
    EXPECT_EQ (second.processor->stateVersion.load(), 1);
    EXPECT_EQ (second.processor->getUiText(), first.processor->getUiText());
    EXPECT_EQ (second.processor->winScale.load(), 1.5);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (second.value (i), first.value (i)) << "parameter " << i;

    EXPECT_EQ (second.save(), saved);
}

// What a block leaves out, and values that need cleaning.
TEST (StateBlock, LoadingRulesForMissingAndOddAttributes)
{
    Plugin plugin;
    plugin.processor->setUiText ("old page text");
    plugin.processor->winScale = 1.25;
    plugin.set (0, 150.0f);

    // No "ui", no "winScale", no "eng", no strength child.
    plugin.load (blockOf (declaration + "<QVPLUGIN><PARAM id=\"reduction\" value=\"30\"/></QVPLUGIN>"));
    EXPECT_EQ (plugin.processor->getUiText(), "");
    EXPECT_EQ (plugin.processor->winScale.load(), 1.25);
    EXPECT_EQ (plugin.engine().loads, juce::StringArray (""));
    EXPECT_FLOAT_EQ (plugin.value (0), 0.6f) << "a missing parameter takes its default";
    EXPECT_FLOAT_EQ (plugin.value (1), 0.5f);

    // A scale that is no number reads as 0, and is written back unchanged.
    plugin.load (blockOf (declaration + "<QVPLUGIN ui=\"x\" winScale=\"large\" eng=\"\"/>"));
    EXPECT_EQ (plugin.processor->winScale.load(), 0.0);
    EXPECT_TRUE (xmlText (plugin.save()).contains ("winScale=\"large\""));

    const juce::String longText = juce::String::repeatedString ("\xc3\xa9", 8100);   // é, two UTF-8 bytes
    plugin.load (blockOf (declaration + "<QVPLUGIN ui=\"" + juce::String::fromUTF8 (longText.toRawUTF8()) + "\"/>"));
    EXPECT_EQ (plugin.processor->getUiText().length(), 8000);
    EXPECT_EQ (plugin.processor->stateVersion.load(), 3);
}

// None of these may change anything the user has: values, page text, scale,
// engine state, and the editor is not told to resend.
TEST (StateBlock, MalformedBlocksChangeNothing)
{
    Plugin plugin;
    plugin.set (0, 150.0f);
    plugin.processor->setUiText ("keep me");
    plugin.processor->winScale = 1.25;
    const auto before = plugin.save();
    const auto* bytes = static_cast<const char*> (before.getData());
    const auto length = (juce::uint32) before.getSize() - 9;

    auto withLength = [&] (juce::uint32 value) {
        juce::MemoryBlock b (before);
        b.copyFrom (&value, 4, 4);
        return b;
    };
    juce::MemoryBlock wrongMagic (before);
    static_cast<char*> (wrongMagic.getData())[3] = '?';

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "empty", juce::MemoryBlock() },
        { "4 bytes", juce::MemoryBlock (bytes, 4) },
        { "8 bytes", juce::MemoryBlock (bytes, 8) },
        { "wrong magic", wrongMagic },
        { "length 0", withLength (0) },
        { "length with top bit set", withLength (0x80000000u | length) },
        { "XML cut short", juce::MemoryBlock (bytes, 8 + length / 2) },
        { "another root", blockOf (declaration + "<OTHERPLUGIN ui=\"x\"/>") },
        { "not XML", blockOf ("strength=10") },
    };

    for (auto& [what, block] : cases)
    {
        SCOPED_TRACE (what);
        plugin.load (block);
        EXPECT_EQ (plugin.processor->stateVersion.load(), 0);
        EXPECT_TRUE (plugin.engine().loads.isEmpty());
        EXPECT_EQ (plugin.save(), before);
    }

    plugin.processor->setStateInformation (nullptr, 0);
    EXPECT_EQ (plugin.save(), before);
}

// A length beyond the data: the bytes present are read, and whole XML applies.
TEST (StateBlock, LengthLargerThanTheDataReadsWhatIsThere)
{
    Plugin plugin;
    auto block = blockOf (declaration + "<QVPLUGIN ui=\"arrived\"/>");
    block.setSize (block.getSize() - 1);   // no zero byte: the length now runs past the end
    plugin.load (block);
    EXPECT_EQ (plugin.processor->getUiText(), "arrived");
    EXPECT_EQ (plugin.processor->stateVersion.load(), 1);
}

// Whatever a block held, and whatever the instance held before it, the
// next save is the canonical form: the three attributes, then exactly one
// PARAM per parameter in the product's order, each value in its range.
TEST (StateBlock, SavesAreCanonicalWhateverWasLoaded)
{
    const juce::String head = declaration + "<QVPLUGIN ui=\"page\" winScale=\"1.5\" eng=\"qvbleed1 learned\">";
    struct Case { const char* what; const char* children; float strength, reduction, bypass; };
    const Case cases[] = {
        { "an unknown parameter", "<PARAM id=\"strength\" value=\"150\"/><PARAM id=\"mix\" value=\"3\"/>", 150, 18, 0 },
        { "a misspelt id", "<PARAM id=\"strenght\" value=\"150\"/><PARAM id=\"reduction\" value=\"24\"/>", 120, 24, 0 },
        { "a parameter given twice", "<PARAM id=\"strength\" value=\"150\"/><PARAM id=\"strength\" value=\"30\"/>", 150, 18, 0 },
        { "values out of range", "<PARAM id=\"strength\" value=\"500\"/><PARAM id=\"reduction\" value=\"-5\"/>"
                                 "<PARAM id=\"bypass\" value=\"10\"/>", 200, 0, 1 },
        { "another order", "<PARAM id=\"bypass\" value=\"1\"/><PARAM id=\"reduction\" value=\"30\"/>"
                           "<PARAM id=\"strength\" value=\"60\"/>", 60, 30, 1 },
        { "no value, or one that is no number", "<PARAM id=\"strength\"/><PARAM id=\"reduction\" value=\"inf\"/>", 120, 18, 0 },
        { "an id on another element", "<OTHER id=\"strength\" value=\"150\"/><PARAM id=\"reduction\" value=\"24\">"
                                      "<PARAM id=\"bypass\" value=\"1\"/></PARAM>", 120, 24, 0 },
        { "an unknown attribute", "<PARAM id=\"strength\" value=\"150\" note=\"x\"/>", 150, 18, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The bytes an instance with these values writes when nothing odd was ever loaded.
        Plugin reference;
        reference.set (0, c.strength);
        reference.set (1, c.reduction);
        reference.set (2, c.bypass);
        reference.processor->setUiText ("page");
        reference.processor->winScale = 1.5;
        reference.engine().text = "qvbleed1 learned";
        const auto canonical = reference.save();

        const auto damaged = blockOf (head + c.children + "</QVPLUGIN>");
        Plugin fresh;
        fresh.load (damaged);
        EXPECT_EQ (xmlText (fresh.save()), xmlText (canonical)) << "fresh instance";

        // One that already holds the clamped values, and one that holds others.
        Plugin clamped, other;
        clamped.load (canonical);
        other.set (0, 10.0f);
        other.set (1, 50.0f);
        other.set (2, c.bypass > 0.5f ? 0.0f : 1.0f);
        other.processor->setUiText ("something else");
        for (auto* p : { &clamped, &other })
        {
            p->load (damaged);
            const auto saved = p->save();
            EXPECT_EQ (xmlText (saved), xmlText (canonical));
            p->load (saved);
            EXPECT_EQ (p->save(), canonical) << "a canonical block loads into itself";
        }
    }
}
