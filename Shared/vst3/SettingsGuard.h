// The standalone application's settings file, read by JUCE's PropertiesFile
// as XML with no bounds of its own. It is checked first: a file that is not
// a settings file this application could have written is moved aside (kept
// beside the new one, so nothing the user had is lost) and the application
// starts with its defaults.
#pragma once

#include "XmlBounds.h"

namespace qv
{

struct SettingsCheck
{
    bool damaged = false;
    juce::File keptAs;        // where a damaged file now is; none if it could not be moved
    juce::String reason;      // why it is damaged

    // A damaged file that could not be moved must not be read at all: the
    // application then runs with its defaults and saves no settings.
    bool fileUsable() const   { return ! damaged || keptAs != juce::File(); }

    // The one notice for the user.
    juce::String message() const;
};

/** Checks `file` (a missing file is fine) and, if it is damaged, renames it
    to "<name>.damaged-<date>-<time>" beside itself. A file that is too large,
    not UTF-8, past any of settingsFileLimits, not XML or whose root is not
    JUCE's "PROPERTIES" is damaged: JUCE's binary property formats are
    refused as well, since this application never writes them. */
SettingsCheck setAsideDamagedSettings (const juce::File& file);

} // namespace qv
