#include "ShellEditor.h"
#include "ShellProcessor.h"

namespace qv
{

ShellEditor::ShellEditor (ShellProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (p.product.designWidth, p.product.designHeight);
}

ShellEditor::~ShellEditor() = default;

void ShellEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff050506));
}

void ShellEditor::resized() {}

} // namespace qv
