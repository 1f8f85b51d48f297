// The one function JUCE's wrappers require: each instance a host (or the
// standalone application) creates is a shell built from this product's
// description.
#include "Shared/vst3/ShellProcessor.h"

namespace qv
{
// The LV2 entry reads it right after JUCE's instance is made (Lv2Entry.cpp).
thread_local juce::AudioProcessor* pluginCreatedOnThisThread = nullptr;
} // namespace qv

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* const plugin = new qv::ShellProcessor (qv::makeProductInfo());
    qv::pluginCreatedOnThisThread = plugin;
    return plugin;
}
