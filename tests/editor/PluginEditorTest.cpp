// The VST3 module as a host loads it: its editor starts the web-view helper
// that ships inside the bundle, found from the module's own path, and the
// helper goes away with the editor.
#include "tests/support/DesktopSession.h"
#include <gtest/gtest.h>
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

TEST (PluginEditor, TheBundlesHelperShowsThePageAndLeavesWithTheEditor)
{
    const juce::File bundle (QV_VST3_BUNDLE);
    const auto shipped = bundle.getChildFile ("Contents/x86_64-linux/qv-webview-helper");
    ASSERT_TRUE (shipped.existsAsFile()) << shipped.getFullPathName();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    ASSERT_FALSE (types.isEmpty());
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (48000.0, 512);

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

    // It stays up (no crash and restart) and runs WebKit's page processes.
    bool webProcess = false;
    for (int i = 0; i < 150 && ! webProcess; ++i)
    {
        pump (20);
        for (auto& [pid, exe] : childrenOf (helper))
            webProcess |= exe.find ("WebKitWebProcess") != std::string::npos;
    }
    EXPECT_TRUE (webProcess);
    pump (1000);
    EXPECT_EQ (helperPid(), helper);

    window.setContentNonOwned (nullptr, false);
    editor.reset();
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
