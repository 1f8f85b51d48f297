/*
 * Maps a bundle to its Windows library, which is also the scan path, and calls the module's start
 * and stop functions, which take no arguments here.
 */
#include "ModulePlatform.h"

namespace qv::hostcheck
{

juce::File ModulePlatform::library (const juce::File& bundle)
{
    // The library keeps the bundle's whole name, extension included: Foo.vst3 gives
    // Contents/x86_64-win/Foo.vst3.
    return bundle.getChildFile ("Contents/x86_64-win").getChildFile (bundle.getFileName());
}

// JUCE 7's VST3 hosting on Windows takes the library, not the bundle folder.
juce::File ModulePlatform::scanPath (const juce::File& bundle) { return library (bundle); }

bool ModulePlatform::hasEditor() { return false; }

const char* ModulePlatform::entryName() { return "InitDll"; }
const char* ModulePlatform::exitName() { return "ExitDll"; }

bool ModulePlatform::enter (juce::DynamicLibrary& module)
{
    auto entry = reinterpret_cast<bool (*)()> (module.getFunction ("InitDll"));
    return entry != nullptr && entry();
}

bool ModulePlatform::exit (juce::DynamicLibrary& module)
{
    auto exitProc = reinterpret_cast<bool (*)()> (module.getFunction ("ExitDll"));
    // A missing export gives false without a call.
    return exitProc != nullptr && exitProc();
}

} // namespace qv::hostcheck
