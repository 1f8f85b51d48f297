// The one function JUCE's wrappers require: each instance a host (or the
// standalone application) creates is a shell built from this product's
// description.
#include "Shared/vst3/ShellProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new qv::ShellProcessor (qv::makeProductInfo());
}
