// The plug-in state block: JUCE's binary XML header ("VC2!", the text's
// length, the one-line text, a zero byte) around the parameter tree
// "QVPLUGIN", which also carries the page's text ("ui"), the editor's scale
// ("winScale", only once set) and the engine's own text ("eng").
#include "ShellProcessor.h"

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

// The parameter tree keeps its children in id order (its table is sorted);
// the block lists them in the product's order.
void putInProductOrder (juce::ValueTree& state, const std::vector<ParamSpec>& specs)
{
    int position = 0;

    for (auto& spec : specs)
    {
        const auto index = state.indexOf (state.getChildWithProperty ("id", spec.id));

        if (index >= 0)
            state.moveChild (index, position++, nullptr);
    }
}
} // namespace

void ShellProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState writes every parameter into the tree and copies it, under
    // the tree's own lock; the page's text is copied under uiLock.
    auto state = parameters.copyState();
    putInProductOrder (state, product.paramSpecs);
    state.setProperty (uiKey, getUiText(), nullptr);

    if (const auto scale = winScale.load(); scale > 0.0)
        state.setProperty (winScaleKey, scale, nullptr);

    state.setProperty (engineKey, engine != nullptr ? engine->saveState() : juce::String(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void ShellProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Rejects blocks of 8 bytes or fewer, a wrong magic number and a length
    // of 0 or with its top bit set; reads at most the bytes present.
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid())
        return;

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
