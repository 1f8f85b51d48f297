#pragma once
// The VST3 module this build made, loaded as a host loads it: from its
// bundle (.../Name.vst3, around Contents/x86_64-linux) through JUCE's VST3
// hosting. QV_VST3_LIBRARY_DIR names the folder of the module's library.
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace qv::test
{
inline juce::String bundlePath()
{
    return juce::File (QV_VST3_LIBRARY_DIR).getParentDirectory().getParentDirectory().getFullPathName();
}

/** A new instance at `rate` and `block`, or none if the bundle does not hold exactly one plug-in. */
inline std::unique_ptr<juce::AudioPluginInstance> loadBundle (double rate = 48000.0, int block = 256)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath());
    if (types.size() != 1)
        return {};

    juce::String error;
    return format.createInstanceFromDescription (*types[0], rate, block, error);
}
} // namespace qv::test
