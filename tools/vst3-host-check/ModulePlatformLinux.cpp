/*
 * Maps a bundle to its Linux shared object and calls the module's start and stop functions, looked
 * up by name in a library the caller opens.
 */
#include "ModulePlatform.h"

namespace qv::hostcheck
{

juce::File ModulePlatform::library (const juce::File& bundle)
{
    // The bundle's own extension is dropped first: Foo.vst3 gives Contents/x86_64-linux/Foo.so.
    return bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

juce::File ModulePlatform::scanPath (const juce::File& bundle) { return bundle; }

bool ModulePlatform::hasEditor() { return true; }

const char* ModulePlatform::entryName() { return "ModuleEntry"; }
const char* ModulePlatform::exitName() { return "ModuleExit"; }

bool ModulePlatform::enter (juce::DynamicLibrary& module)
{
    auto entry = reinterpret_cast<bool (*) (void*)> (module.getFunction ("ModuleEntry"));
    // The null test must come first; the entry function is handed the module's own native handle.
    return entry != nullptr && entry (module.getNativeHandle());
}

bool ModulePlatform::exit (juce::DynamicLibrary& module)
{
    auto exitProc = reinterpret_cast<bool (*)()> (module.getFunction ("ModuleExit"));
    return exitProc != nullptr && exitProc();
}

} // namespace qv::hostcheck
