#pragma once

// What the editor drills share: a window around a real editor, the message
// loop run until a condition holds, a meter for message-thread stalls, and
// the process's own resources (child processes, descriptors, threads) read
// from /proc.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <cstdio>
#include <cstdlib>

#include "Shared/vst3/ShellEditor.h"
#include "tests/editor/TestProduct.h"

#include "tests/support/DesktopSession.h"

namespace qv::drill
{

using qv::test::runUntil;

inline void runFor (int ms)
{
    runUntil ([] { return false; }, ms);
}

/** The longest gap between ticks of a 10 ms timer on the message thread. */
struct GapMeter : juce::Timer
{
    juce::uint32 last = 0, longest = 0;
    GapMeter() { last = juce::Time::getMillisecondCounter(); startTimer (10); }
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();
        longest = juce::jmax (longest, now - last);
        last = now;
    }
};

inline int countEntries (const char* dir)
{
    int n = 0;
    if (auto* d = ::opendir (dir))
    {
        while (auto* e = ::readdir (d))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir (d);
    }
    return n;
}

/** Processes whose parent is this one, zombies included. */
inline int countChildProcesses()
{
    int n = 0;
    const auto self = std::to_string (::getpid());
    if (auto* d = ::opendir ("/proc"))
    {
        while (auto* e = ::readdir (d))
        {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            std::ifstream status (std::string ("/proc/") + e->d_name + "/status");
            std::string line;
            while (std::getline (status, line))
                if (line.rfind ("PPid:", 0) == 0)
                {
                    std::istringstream fields (line.substr (5));
                    std::string ppid;
                    fields >> ppid;
                    if (ppid == self)
                        ++n;
                    break;
                }
        }
        ::closedir (d);
    }
    return n;
}

/** Every process below pid, however deep (WebKit's come from the helper). */
inline std::vector<int> descendantsOf (int pid)
{
    std::vector<int> found;
    if (auto* d = ::opendir ("/proc"))
    {
        while (auto* e = ::readdir (d))
        {
            const int p = std::atoi (e->d_name);
            if (p <= 0)
                continue;
            std::ifstream stat ("/proc/" + std::to_string (p) + "/stat");
            std::string line;
            std::getline (stat, line);
            const auto close = line.rfind (')');
            int parent = 0;
            char state = 0;
            if (close != std::string::npos && std::sscanf (line.c_str() + close + 1, " %c %d", &state, &parent) == 2
                && parent == pid)
                found.push_back (p);
        }
        ::closedir (d);
    }
    for (size_t i = 0, n = found.size(); i < n; ++i)
        for (int q : descendantsOf (found[i]))
            found.push_back (q);
    return found;
}

/** A process that is gone, or only a zombie waiting for its reaper. */
inline bool processEnded (int pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    if (! std::getline (stat, line))
        return true;
    const auto close = line.rfind (')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

struct Resources
{
    int children = 0, descriptors = 0, threads = 0;

    static Resources now()
    {
        return { countChildProcesses(), countEntries ("/proc/self/fd"), countEntries ("/proc/self/task") };
    }
};

inline std::ostream& operator<< (std::ostream& os, const Resources& r)
{
    return os << r.children << " child processes, " << r.descriptors << " descriptors, " << r.threads << " threads";
}

/** A shell processor of the tests' own product, and its editor in a window. */
struct EditorRig
{
    explicit EditorRig (ResourceTable table)
        : processor (std::make_unique<ShellProcessor> (test::makeTestProduct (table)))
    {
    }

    ~EditorRig() { close(); }

    ShellEditor& open()
    {
        window = std::make_unique<juce::DocumentWindow> ("editor", juce::Colours::black, 0);
        editor = dynamic_cast<ShellEditor*> (processor->createEditor());
        window->setContentOwned (editor, true);
        window->setTopLeftPosition (40, 40);
        window->setVisible (true);
        return *editor;
    }

    /** Closes the window; returns how long destroying the editor took. */
    juce::uint32 close()
    {
        const auto start = juce::Time::getMillisecondCounter();
        window.reset();
        editor = nullptr;
        return juce::Time::getMillisecondCounter() - start;
    }

    bool waitForReady (int timeoutMs = 20000)
    {
        return runUntil ([&] { return editor->isPageReady(); }, timeoutMs);
    }

    /** How many times a page came up and said so (each helper's page once). */
    int pageLoads() const
    {
        int n = 0;
        for (auto& m : test::fakeEngine (*processor).received)
            n += m["type"].toString() == "loaded" ? 1 : 0;
        return n;
    }

    std::unique_ptr<ShellProcessor> processor;
    std::unique_ptr<juce::DocumentWindow> window;
    ShellEditor* editor = nullptr;
};

/** A page that says "ready" when told to by its script, or never. */
struct TestPage
{
    explicit TestPage (bool saysReady)
        : script (saysReady ? "window.__JUCE__.backend.emitEvent('qv', { t: 'ready' });"
                              "window.__JUCE__.backend.emitEvent('qv', { t: 'msg', v: { type: 'loaded' } });"
                            : "window.__JUCE__.backend.addEventListener('qvState', function () { document.title = 'state'; });")
    {
        entries[0] = { "index.html", reinterpret_cast<const unsigned char*> (page), (int) std::strlen (page) };
        entries[1] = { "drill.js", reinterpret_cast<const unsigned char*> (script), (int) std::strlen (script) };
    }

    ResourceTable table() const { return { entries, 2 }; }

    static constexpr const char* page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/drill.js\"></script></head>"
        "<body style=\"background:#050506\"></body></html>";
    const char* script;
    ResourceEntry entries[2];
};

inline juce::File isolateHome() { return qv::test::isolateHome ("qv-editor-drills"); }

} // namespace qv::drill

// Xlib's own declaration; its header clashes with JUCE's names.
extern "C" int (*XSetErrorHandler (int (*handler) (void*, void*))) (void*, void*);

/** main for a drill program: isolated home, a tolerant X error handler (a
    host has its own; JUCE installs one only in its applications), JUCE. */
#define QV_DRILL_MAIN                                                     \
    int main (int argc, char** argv)                                      \
    {                                                                     \
        ::testing::InitGoogleTest (&argc, argv);                          \
        const auto home = qv::drill::isolateHome();                       \
        XSetErrorHandler ([] (void*, void*) { return 0; });               \
        int result = 0;                                                   \
        {                                                                 \
            juce::ScopedJuceInitialiser_GUI juce;                         \
            result = RUN_ALL_TESTS();                                     \
        }                                                                 \
        home.deleteRecursively();                                         \
        return result;                                                    \
    }
