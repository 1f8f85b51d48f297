// The plug-in state block: JUCE's binary XML header ("VC2!", the text's
// length, the one-line text, a zero byte) around the parameter tree
// "QVPLUGIN", which also carries the page's text ("ui"), the editor's scale
// ("winScale", only once set) and the engine's own text ("eng").
#include "ShellProcessor.h"
#include "XmlBounds.h"
#include <algorithm>
#include <cstring>
#include <string>

namespace qv
{

namespace
{
const juce::Identifier uiKey { "ui" };
const juce::Identifier winScaleKey { "winScale" };
const juce::Identifier engineKey { "eng" };

// A scale that is not a finite number reads as 0: "never set".
double readScale (const juce::var& value)
{
    const auto scale = static_cast<double> (value);
    return std::isfinite (scale) ? scale : 0.0;
}

// The block's text as UTF-8. JUCE's reader trusts its input: a broken
// multi-byte sequence makes it step over the end of the text. Bytes that are
// not UTF-8 (a damaged project, or one written by another program) are taken
// one by one as Latin-1 characters instead, so the rest of the state survives.
juce::String blockText (const unsigned char* bytes, int count)
{
    int end = 0;
    while (end < count && bytes[end] != 0)
        ++end;

    if (isValidUtf8 (bytes, end))
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), end);

    // Gathered as UTF-8 bytes and made a string once: appending to a
    // juce::String character by character copies it each time, which took
    // seconds for a state of a few hundred kilobytes.
    std::string utf8;
    utf8.reserve ((size_t) end * 2);
    for (int i = 0; i < end;)
    {
        const unsigned char lead = bytes[i];
        const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (lead < 0x80 || (i + length <= end && isValidUtf8 (bytes + i, length)))
        {
            utf8.append (reinterpret_cast<const char*> (bytes + i), (size_t) length);
            i += length;
        }
        else
        {
            utf8 += (char) (0xC0 | (lead >> 6));   // the byte as a Latin-1 character
            utf8 += (char) (0x80 | (lead & 0x3F));
            ++i;
        }
    }
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

// The framework's header: magic number, then the text's length (a signed
// 32-bit number, above 0); only the bytes present are read.
std::unique_ptr<juce::XmlElement> xmlFromBlock (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};

    // The bounds are checked on the bytes first, so a host handing over
    // hundreds of megabytes costs no copy of them.
    const auto* bytes = static_cast<const unsigned char*> (data) + 8;
    auto count = (size_t) juce::jmin (sizeInBytes - 8, length);
    if (const auto* zero = std::memchr (bytes, 0, count))   // the text ends at its zero
        count = (size_t) (static_cast<const unsigned char*> (zero) - bytes);
    if (count > pluginStateLimits.bytes)
        return {};

    const auto text = blockText (bytes, (int) count);

    if (checkXml (text, pluginStateLimits) != XmlVerdict::ok)
        return {};

    return juce::parseXML (text);
}

const juce::Identifier paramType { "PARAM" };
const juce::Identifier idKey { "id" };
const juce::Identifier valueKey { "value" };

// What a state applies, rebuilt from what was read: the three root
// attributes it carries, and exactly one PARAM per parameter in the
// product's order. Unknown, misspelt or repeated children are left out;
// a value that is missing or not a finite number gives the default, any
// other is brought into the parameter's range. XML forbids an attribute
// twice in one element, but JUCE's reader keeps both: every lookup here
// takes the first, the one that was applied. So nothing read can linger
// into a later save.
juce::ValueTree canonicalTree (const juce::ValueTree& read, const std::vector<ParamSpec>& specs,
                               juce::AudioProcessorValueTreeState& parameters)
{
    juce::ValueTree tree (read.getType());

    for (const auto& key : { uiKey, winScaleKey, engineKey })
        if (read.hasProperty (key))
            tree.setProperty (key, read.getProperty (key), nullptr);

    for (const auto& spec : specs)
    {
        juce::ValueTree child (paramType);
        child.setProperty (idKey, spec.id, nullptr);

        double value = spec.def;
        for (const auto& candidate : read)
        {
            if (! candidate.hasType (paramType) || candidate.getProperty (idKey).toString() != spec.id)
                continue;
            if (candidate.hasProperty (valueKey))
                if (const auto v = static_cast<double> (candidate.getProperty (valueKey)); std::isfinite (v))
                    value = v;
            break;
        }

        if (auto* parameter = parameters.getParameter (spec.id))
            value = parameter->getNormalisableRange().snapToLegalValue ((float) value);

        child.setProperty (valueKey, value, nullptr);
        tree.appendChild (child, nullptr);
    }

    return tree;
}
} // namespace

void ShellProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState writes every parameter into the tree and copies it, under
    // the tree's own lock; the page's text is copied under uiLock. The block
    // is then written afresh in one fixed form: the attributes in their order,
    // one PARAM per parameter in the product's order with the value the
    // parameter holds, so equal states always give equal bytes.
    const auto current = parameters.copyState();
    juce::ValueTree state (current.getType());
    state.setProperty (uiKey, getUiText(), nullptr);

    // A restored scale that is no number stays as it was read until the
    // editor sets one of its own.
    if (const auto scale = winScale.load(); scale > 0.0)
        state.setProperty (winScaleKey, scale, nullptr);
    else if (current.hasProperty (winScaleKey))
        state.setProperty (winScaleKey, current.getProperty (winScaleKey), nullptr);

    state.setProperty (engineKey, engine != nullptr ? engine->saveState() : juce::String(), nullptr);

    std::vector<float> values (rawValues.size());
    copyParameterValues (values.data());
    for (size_t i = 0; i < values.size(); ++i)
    {
        juce::ValueTree child (paramType);
        child.setProperty (idKey, product.paramSpecs[i].id, nullptr);
        child.setProperty (valueKey, values[i], nullptr);
        state.appendChild (child, nullptr);
    }

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void ShellProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Rejects blocks of 8 bytes or fewer, a wrong magic number and a length
    // of 0 or with its top bit set; reads at most the bytes present.
    const auto xml = xmlFromBlock (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid())
        return;

    tree = canonicalTree (tree, product.paramSpecs, parameters);

    setUiText (tree.getProperty (uiKey).toString());

    if (tree.hasProperty (winScaleKey))
        winScale.store (readScale (tree.getProperty (winScaleKey)));

    // The engine's own state is in place before the parameters change.
    if (engine != nullptr)
        engine->loadState (tree.getProperty (engineKey).toString());

    parameters.replaceState (tree);

    // Last, so the editor resends the full state only once all is applied.
    ++stateVersion;
}

} // namespace qv
