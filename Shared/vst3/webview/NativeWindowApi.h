#pragma once

#include <juce_graphics/juce_graphics.h>
#include <functional>

namespace qv
{

/** The few window-system calls the editor needs, behind an interface so the
    measuring rules can run against a fake in tests. Each call mirrors the
    Windows function it is named after:

    - enumChildWindows: EnumChildWindows, every descendant, children of
      children included; the visitor returns false to stop;
    - getClassName: GetClassNameA into a buffer of maxCount + 1 bytes;
    - getWindowRect: GetWindowRect, the window's rectangle on the screen;
    - getAppDataFolder: SHGetSpecialFolderPathW with CSIDL_APPDATA;
    - getDpiAwareness: GetAwarenessFromDpiAwarenessContext of
      GetThreadDpiAwarenessContext;
    - getModuleFileName: GetModuleFileNameW for the running program. */
class NativeWindowApi
{
public:
    using Window = void*;

    virtual ~NativeWindowApi() = default;

    virtual void enumChildWindows (Window parent, const std::function<bool (Window)>& visit) const = 0;
    /** Writes at most maxCount characters and a terminating zero; returns the count. */
    virtual int getClassName (Window window, char* buffer, int maxCount) const = 0;
    /** False when the window has no rectangle. */
    virtual bool getWindowRect (Window window, juce::Rectangle<int>& bounds) const = 0;
    /** Empty when the folder cannot be found. */
    virtual juce::String getAppDataFolder() const = 0;
    virtual int getDpiAwareness() const = 0;
    virtual juce::String getModuleFileName() const = 0;

    /** This platform's layer. On Linux the web view lives in a helper process
        and no window carries a "Chrome_WidgetWin" class, so the measurement
        finds nothing; the data folder's base is the user's cache folder
        ($XDG_CACHE_HOME or ~/.cache, else $XDG_RUNTIME_DIR; none if none of
        them is set), the program comes from /proc/self/exe, and the awareness
        is 2 (per display: JUCE scales each display by its own factor). */
    static const NativeWindowApi& system();
};

/** The web-view data folder for this program and awareness mode:
    base/Qivara/WebView/<name>-dpi<awareness>, with name the program file's
    name without its extension, letters and digits only, at most 40; no
    folder when the base is empty or not absolute. */
juce::File webViewDataFolder (const NativeWindowApi& api);

/** Creates `folder` (and its missing parents) readable by this user alone
    and returns it; an existing one is kept only if it is a real folder of
    this user's, and made 0700. Returns no folder where that fails. */
juce::File makePrivateFolder (const juce::File& folder);

/** The program name part of webViewDataFolder. */
juce::String programNameFromPath (const juce::String& path);

} // namespace qv
