#pragma once

#include <juce_core/juce_core.h>

namespace qv::hostcheck
{

/** What differs between platforms in loading a VST3 module: where the
    library sits in the bundle, the path a host scans, and the entry points
    called around the factory (ModulePlatformLinux.cpp, ...Windows.cpp; the
    build takes one). */
struct ModulePlatform
{
    /** The library inside the bundle. */
    static juce::File library (const juce::File& bundle);

    /** The path JUCE's VST3 hosting finds the plug-in from: the bundle on
        Linux, the library inside it on Windows. */
    static juce::File scanPath (const juce::File& bundle);

    /** Whether the module carries an editor here: on Windows it has none
        (no web view runs there yet), so hosts show their own controls. */
    static bool hasEditor();

    /** Names of the entry and exit functions, for the report. */
    static const char* entryName();
    static const char* exitName();

    /** Calls the module's entry or exit function; false when it is missing
        or fails. */
    static bool enter (juce::DynamicLibrary& module);
    static bool exit (juce::DynamicLibrary& module);
};

} // namespace qv::hostcheck
