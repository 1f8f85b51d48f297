// The plug-in state block as a host hands it back: any bytes at all.
//
// Properties: setStateInformation never crashes or leaks; whatever it kept,
// the block saved afterwards loads again into the very same state (saving
// twice in a row gives the same bytes), so a project is never lost on its
// next save; a block that is refused leaves stateVersion alone; a block of
// audio after the load stays finite. Whatever the bounds check lets through
// builds a tree within those bounds (it never counts less than JUCE's reader
// builds). The custom mutator grows deep, wide and large states up to and
// past the bounds (StructureMutator.h).

#include "FuzzSupport.h"
#include "StructureMutator.h"
#include "Shared/vst3/ShellProcessor.h"
#include "Shared/vst3/XmlBounds.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

struct Fixture
{
    Fixture()
    {
        qv::fuzz::initialiseJuce();
        processor = std::make_unique<qv::ShellProcessor>();
        processor->prepareToPlay (48000.0, 256);
        processor->getStateInformation (defaults);
        buffer.setSize (2, 256);
    }

    // Back to the state of a fresh processor, the learned path included, so
    // each input is judged on its own.
    void reset()
    {
        processor->engine->receive (juce::JSON::parse (R"({"type":"profile","clear":true})"));
        processor->winScale = 0.0;
        processor->setStateInformation (defaults.getData(), (int) defaults.getSize());
    }

    std::unique_ptr<qv::ShellProcessor> processor;
    juce::MemoryBlock defaults;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

Fixture& fixture()
{
    static auto* f = new Fixture();
    return *f;
}

struct Counts
{
    size_t depth = 0, elements = 0, attributes = 0;
};

void count (const juce::XmlElement& e, size_t depth, Counts& c)
{
    c.depth = std::max (c.depth, depth);
    ++c.elements;
    c.attributes += (size_t) e.getNumAttributes();
    for (auto* child : e.getChildIterator())
        if (! child->isTextElement())
            count (*child, depth + 1, c);
}

// The block's text as the state reader takes it, where it is UTF-8: what the
// bounds allow must parse into a tree within them. The log shows the largest
// text of each verdict.
void checkBounds (const uint8_t* data, size_t size)
{
    if (size <= 8 || std::memcmp (data, "VC2!", 4) != 0)
        return;
    const auto* text = reinterpret_cast<const char*> (data) + 8;
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, size - 8));
    const auto bytes = zero != nullptr ? (size_t) (zero - text) : size - 8;
    if (! juce::CharPointer_UTF8::isValidString (text, (int) bytes))
        return;
    const auto verdict = qv::checkXml (text, bytes, qv::pluginStateLimits);
    qv::fuzz::noteReach ((int) verdict, qv::describe (verdict), bytes);
    if (verdict != qv::XmlVerdict::ok)
        return;
    if (const auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) bytes)))
    {
        Counts c;
        count (*xml, 1, c);
        QV_FUZZ_CHECK (c.depth <= (size_t) qv::pluginStateLimits.depth);
        QV_FUZZ_CHECK (c.elements <= (size_t) qv::pluginStateLimits.elements);
        QV_FUZZ_CHECK (c.attributes <= (size_t) qv::pluginStateLimits.attributes);
    }
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    constexpr auto limits = qv::pluginStateLimits;
    size = qv::fuzz::mutateStructure (data, size, maxSize, seed, 8,
                                      { (size_t) limits.depth, (size_t) limits.elements, (size_t) limits.attributes });
    // The length field says what follows, as a host's block would.
    if (size > 8 && std::memcmp (data, "VC2!", 4) == 0)
    {
        const auto length = (uint32_t) (size - 8);
        std::memcpy (data + 4, &length, 4);
    }
    return size;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& f = fixture();
    auto& p = *f.processor;
    f.reset();
    checkBounds (data, size);

    const int versionBefore = p.stateVersion.load();
    p.setStateInformation (data, (int) size);
    const bool applied = p.stateVersion.load() != versionBefore;
    QV_FUZZ_CHECK (p.getUiText().length() <= qv::ShellProcessor::maxUiTextLength);

    juce::MemoryBlock first, second;
    p.getStateInformation (first);
    QV_FUZZ_CHECK (first.getSize() > 9);
    if (! applied)
        QV_FUZZ_CHECK (first == f.defaults);

    p.setStateInformation (first.getData(), (int) first.getSize());
    p.getStateInformation (second);
    if (first != second)
        std::fprintf (stderr, "saved:\n%.*s\nsaved again:\n%.*s\n", (int) first.getSize() - 9,
                      static_cast<const char*> (first.getData()) + 8, (int) second.getSize() - 9,
                      static_cast<const char*> (second.getData()) + 8);
    QV_FUZZ_CHECK (first == second);

    // A refused block changed nothing, so only an applied one needs audio.
    if (! applied)
    {
        qv::fuzz::dispatchMessagesNowAndThen();
        return 0;
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < f.buffer.getNumSamples(); ++i)
            f.buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) (i + 97 * ch)));
    p.processBlock (f.buffer, f.midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < f.buffer.getNumSamples(); ++i)
            QV_FUZZ_CHECK (std::isfinite (f.buffer.getSample (ch, i)));
    qv::fuzz::dispatchMessagesNowAndThen();
    return 0;
}
