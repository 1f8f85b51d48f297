// The LV2 entry point hosts call: JUCE's descriptor, with each instance made
// while NoDefaultDisplay holds. The first instance starts JUCE's message
// thread, which opens an X display (":0.0" when the host gave none): a
// headless host would otherwise hang on a server that is not its own and die
// when that server goes away. JUCE's own entry is renamed for this file's
// sake (juce_lv2_descriptor, a definition on the LV2 target) and not exported.
#undef lv2_descriptor
#include "NoDefaultDisplay.h"
#include <lv2/core/lv2.h>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);

namespace
{
const LV2_Descriptor& juceDescriptor()
{
    static const LV2_Descriptor* const descriptor = juce_lv2_descriptor (0);
    return *descriptor;
}

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath,
                        const LV2_Feature* const* features)
{
    const qv::NoDefaultDisplay noDefaultDisplay;
    return juceDescriptor().instantiate (descriptor, sampleRate, bundlePath, features);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor = []
    {
        auto d = juceDescriptor();
        d.instantiate = instantiate;
        return d;
    }();
    return &descriptor;
}
