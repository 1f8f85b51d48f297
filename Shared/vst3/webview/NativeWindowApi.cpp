#include "NativeWindowApi.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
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

    // The user's cache folder ($XDG_CACHE_HOME, else ~/.cache), else the
    // runtime folder ($XDG_RUNTIME_DIR): folders of the user's own, never a
    // shared one.
    juce::String getAppDataFolder() const override
    {
        const auto absolute = [] (const char* name) {
            const char* value = std::getenv (name);
            return value != nullptr && value[0] == '/' ? juce::String::fromUTF8 (value) : juce::String();
        };
        if (auto cache = absolute ("XDG_CACHE_HOME"); cache.isNotEmpty())
            return cache;
        if (auto home = absolute ("HOME"); home.isNotEmpty())
            return home + "/.cache";
        return absolute ("XDG_RUNTIME_DIR");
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
    // Without a base of the user's own there is no folder (the web view then
    // keeps its data in memory): a fallback under the shared temporary folder
    // could be made ready by anyone.
    if (base.isEmpty() || ! juce::File::isAbsolutePath (base))
        return {};
    return juce::File (base).getChildFile (relative);
}

juce::File makePrivateFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return {};
    const auto parent = folder.getParentDirectory();
    if (parent != folder && ! parent.isDirectory() && makePrivateFolder (parent) == juce::File())
        return {};

    const auto path = folder.getFullPathName().toStdString();
    if (::mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Ours alone: a real folder (no link to elsewhere), of this user, 0700.
    struct stat info {};
    if (::lstat (path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return {};
    if ((info.st_mode & 07777) != 0700 && ::chmod (path.c_str(), 0700) != 0)
        return {};
    return folder;
}

} // namespace qv
