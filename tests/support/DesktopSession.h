#pragma once

// What the tests that open real windows (the editor, its web view, the face
// inside it) share: a message loop that runs until something has happened,
// and a home folder of the test's own.
#include <juce_events/juce_events.h>
#include <functional>
#include <sys/stat.h>
#include <cstdlib>

namespace qv::test
{

/** Runs JUCE's message loop until done() holds or the time is up; says
    whether it held. */
inline bool runUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (done())
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return done();
}

/** WebKit and Mesa write caches under HOME and the XDG folders: point them at
    a fresh folder, as a user's own would not be touched. Software GL
    compositing costs a core on Xvfb, so it is off. Call from main before
    JUCE starts; the caller deletes the folder at the end. */
inline juce::File isolateHome (const char* prefix)
{
    juce::String pattern = juce::String ("/tmp/") + prefix + "-XXXXXX";
    std::string buffer = pattern.toStdString();
    const juce::File home (juce::String (::mkdtemp (buffer.data())));
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    for (auto* name : { "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" })
    {
        const auto dir = home.getChildFile (name);
        dir.createDirectory();
        ::setenv (name, dir.getFullPathName().toRawUTF8(), 1);
    }
    ::chmod (home.getChildFile ("XDG_RUNTIME_DIR").getFullPathName().toRawUTF8(), 0700);
    ::setenv ("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::setenv ("GDK_BACKEND", "x11", 1);
    return home;
}

} // namespace qv::test
