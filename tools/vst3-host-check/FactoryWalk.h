#pragma once

#include "CheckReport.h"

namespace qv::hostcheck
{

/** Opens the module's library, calls its entry point (ModuleEntry on
    Linux, InitDll on Windows) and GetPluginFactory, and checks the factory and its three classes through
    IPluginFactory, IPluginFactory2 and IPluginFactory3, including the
    compatibility object's JSON. */
void walkFactory (const juce::File& library, CheckReport& report);

} // namespace qv::hostcheck
