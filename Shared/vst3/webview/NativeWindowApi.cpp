/*
 * Builds the web-view data folder for the running program and gives the Linux answers it rests on.
 * webViewDataFolder asks the NativeWindowApi it is handed for a base folder, the program's path
 * and the awareness; programNameFromPath cuts that path down to a plain name. The window queries
 * here report nothing found. No call changes any state that a later one reads.
 */
#include "NativeWindowApi.h"

#include <unistd.h>

namespace qv
{
namespace
{
class LinuxWindowApi final : public NativeWindowApi
{
public:
    void enumChildWindows (Window, const std::function<bool (Window)>&) const override {}

    int getClassName (Window, char* buffer, int maxCount) const override
    {
        // The buffer has maxCount + 1 bytes, so the zero fits even when maxCount is 0.
        if (buffer != nullptr && maxCount >= 0)
            buffer[0] = 0;
        return 0;
    }

    bool getWindowRect (Window, juce::Rectangle<int>&) const override { return false; }

    juce::String getAppDataFolder() const override
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getFullPathName();
    }

    int getDpiAwareness() const override { return 2; }

    juce::String getModuleFileName() const override
    {
        char path[4096];
        const auto n = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);
        // readlink writes no terminating zero, so n alone marks the end of the path; it is -1 on
        // failure.
        if (n <= 0)
            return {};
        return juce::String::fromUTF8 (path, (int) n);
    }
};
} // namespace

const NativeWindowApi& NativeWindowApi::system()
{
    static const LinuxWindowApi api;
    return api;
}

juce::String programNameFromPath (const juce::String& path)
{
    // Windows paths use "\"; here "/" separates folders as well.
    const int slash = juce::jmax (path.lastIndexOfChar ('\\'), path.lastIndexOfChar ('/'));
    // Without a separator slash is -1, and the whole text is kept.
    auto name = path.substring (slash + 1);
    const int dot = name.lastIndexOfChar ('.');
    // Only the last dot cuts: "My Host-2.1.bin" becomes "My Host-2.1", and "MyHost21" after the
    // filter below.
    if (dot >= 0)
        name = name.substring (0, dot);

    juce::String kept;
    // The limit counts characters kept, not those skipped.
    for (auto p = name.getCharPointer(); ! p.isEmpty() && kept.length() < 40; ++p)
    {
        const auto c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            kept << juce::String::charToString (c);
    }
    return kept;
}

juce::File webViewDataFolder (const NativeWindowApi& api)
{
    const auto base = api.getAppDataFolder();
    const auto leaf = programNameFromPath (api.getModuleFileName()) + "-dpi" + juce::String (api.getDpiAwareness());
    const auto relative = juce::String ("Qivara/WebView/") + leaf;
    // An empty base leaves a relative folder, as the Windows original does;
    // anchor it in the temporary folder rather than the current directory.
    if (base.isEmpty() || ! juce::File::isAbsolutePath (base))
        return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (relative);
    return juce::File (base).getChildFile (relative);
}

} // namespace qv
