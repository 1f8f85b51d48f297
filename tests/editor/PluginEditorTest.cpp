// The VST3 module as a host loads it: its editor starts the web-view helper
// that ships inside the bundle, found from the module's own path, and the
// helper goes away with the editor. An editor a host only creates and
// destroys, as validators and JUCE-based hosts do to probe, starts nothing.
#include "tests/support/DesktopSession.h"
#include <gtest/gtest.h>
#include <functional>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <unistd.h>

#include "VirtualDisplay.h"
extern "C" int (*XSetErrorHandler (int (*handler) (void*, void*))) (void*, void*);

namespace
{
/** Processes whose parent is pid, with the program each runs. */
std::vector<std::pair<int, std::string>> childrenOf (int pid)
{
    std::vector<std::pair<int, std::string>> found;
    if (auto* dir = ::opendir ("/proc"))
    {
        while (auto* e = ::readdir (dir))
        {
            const int child = std::atoi (e->d_name);
            if (child <= 0)
                continue;
            std::ifstream stat ("/proc/" + std::to_string (child) + "/stat");
            std::string line;
            std::getline (stat, line);
            const auto close = line.rfind (')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            int parent = 0;
            if (std::sscanf (line.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != pid || state == 'Z')
                continue;
            char exe[4096] = {};
            const auto n = ::readlink (("/proc/" + std::to_string (child) + "/exe").c_str(), exe, sizeof exe - 1);
            found.emplace_back (child, n > 0 ? std::string (exe, (size_t) n) : std::string());
        }
        ::closedir (dir);
    }
    return found;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::File (QV_VST3_BUNDLE).getFullPathName());
    if (types.isEmpty())
        return {};
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    if (plugin != nullptr)
        plugin->prepareToPlay (48000.0, 512);
    return plugin;
}

/** Web helpers and WebKit processes below pid, however deep (the X server
    this test may have started is no concern). */
int countWebProcesses (int pid)
{
    int n = 0;
    for (auto& [child, exe] : childrenOf (pid))
    {
        const bool web = exe.find ("qv-webview-helper") != std::string::npos || exe.find ("WebKit") != std::string::npos;
        n += (web ? 1 : 0) + countWebProcesses (child);
    }
    return n;
}

TEST (PluginEditor, AnEditorThatIsNeverShownStartsNoHelper)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    juce::uint32 slowestClose = 0;
    for (const bool inHiddenWindow : { false, true })
        for (int round = 0; round < 3; ++round)
        {
            SCOPED_TRACE (inHiddenWindow ? "in a window never shown" : "in no window");
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            std::unique_ptr<juce::DocumentWindow> window;
            if (inHiddenWindow)
            {
                window = std::make_unique<juce::DocumentWindow> ("host", juce::Colours::black, 0);
                window->setContentNonOwned (editor.get(), true);
            }
            pump (round == 0 ? 400 : 50);
            EXPECT_EQ (countWebProcesses (::getpid()), 0) << "a helper started for an editor nobody saw";
            const auto start = juce::Time::getMillisecondCounter();
            window.reset();
            editor.reset();
            slowestClose = juce::jmax (slowestClose, juce::Time::getMillisecondCounter() - start);
        }
    ::testing::Test::RecordProperty ("slowest_close_ms", (int) slowestClose);
    EXPECT_LT (slowestClose, 250u);
    plugin.reset();
}

TEST (PluginEditor, TheBundlesHelperShowsThePageAndLeavesWithTheEditor)
{
    const juce::File bundle (QV_VST3_BUNDLE);
    const auto shipped = bundle.getChildFile ("Contents/x86_64-linux/qv-webview-helper");
    ASSERT_TRUE (shipped.existsAsFile()) << shipped.getFullPathName();

    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    juce::DocumentWindow window ("host", juce::Colours::black, 0);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 560);

    auto helperPid = [&]
    {
        for (auto& [pid, exe] : childrenOf (::getpid()))
            if (juce::File (exe) == shipped)
                return pid;
        return 0;
    };
    const auto start = juce::Time::getMillisecondCounter();
    int helper = 0;
    while (helper == 0 && juce::Time::getMillisecondCounter() - start < 10000)
    {
        pump (20);
        helper = helperPid();
    }
    ASSERT_GT (helper, 0) << "no helper from the bundle";

    // It stays up (no crash and restart) and runs WebKit's page processes
    // (the web process inside the sandbox's processes, a few levels down).
    const std::function<bool (int)> runsWebProcess = [&] (int pid) {
        for (auto& [child, exe] : childrenOf (pid))
            if (exe.find ("WebKitWebProcess") != std::string::npos || runsWebProcess (child))
                return true;
        return false;
    };
    bool webProcess = false;
    for (int i = 0; i < 150 && ! webProcess; ++i)
    {
        pump (20);
        webProcess = runsWebProcess (helper);
    }
    EXPECT_TRUE (webProcess);
    pump (1000);
    EXPECT_EQ (helperPid(), helper);

    window.setContentNonOwned (nullptr, false);
    editor.reset();
    // Killed if it did not leave at once; the kernel may take a moment to end it.
    const auto closed = juce::Time::getMillisecondCounter();
    while (::kill (helper, 0) == 0 && juce::Time::getMillisecondCounter() - closed < 3000)
        pump (10);
    EXPECT_EQ (::kill (helper, 0), -1) << "the helper outlived its editor";
    plugin.reset();
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    VirtualDisplay display;
    if (! display.startUnlessGiven())
        return 1;

    // A host's X error handler, as a real host has one.
    XSetErrorHandler ([] (void*, void*) { return 0; });

    const auto home = qv::test::isolateHome ("qv-plugin-editor");

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
