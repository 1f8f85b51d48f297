#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qv
{
class ShellProcessor;

/** The editor window: one web view showing the product's page. */
class ShellEditor : public juce::AudioProcessorEditor
{
public:
    explicit ShellEditor (ShellProcessor& processor);
    ~ShellEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    ShellProcessor& processor;
};

} // namespace qv
