// Our web view's platform layer: measuring rules and the data folder.
#include <gtest/gtest.h>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include "Shared/vst3/webview/WebViewMeasure.h"

namespace
{
/** A window tree the test makes up: each window has a class and a width. */
struct FakeWindows : qv::NativeWindowApi
{
    struct Info { std::string className; int width; };
    // The map is walked in key order, which makes "the first window of a class" definite in these
    // tests.
    std::map<int, Info> windows; // key 1 is the editor's window
    // A handle is just the key cast to a pointer. It is looked up in the map and never followed.
    void* editor() const { return (void*) (intptr_t) 1; }

    // The tree is flat: whatever parent is asked for, every window but the editor's is visited,
    // until visit returns false.
    void enumChildWindows (Window, const std::function<bool (Window)>& visit) const override
    {
        for (auto& [key, info] : windows)
            if (key != 1 && ! visit ((void*) (intptr_t) key))
                return;
    }
    // Returns the number of characters copied, without the closing zero. A handle that is not in
    // the map throws from at().
    int getClassName (Window w, char* buffer, int maxCount) const override
    {
        const auto& name = windows.at ((int) (intptr_t) w).className;
        const int n = std::min ((int) name.size(), maxCount);
        std::memcpy (buffer, name.data(), (size_t) n);
        buffer[n] = 0;
        return n;
    }
    bool getWindowRect (Window w, juce::Rectangle<int>& bounds) const override
    {
        // Only the width differs between windows; place and height are the same for all.
        bounds = { 100, 50, windows.at ((int) (intptr_t) w).width, 300 };
        return true;
    }
    // This answer and the two after it are the parts from which webViewDataFolder makes its path.
    juce::String getAppDataFolder() const override { return base; }
    int getDpiAwareness() const override { return 2; }
    juce::String getModuleFileName() const override { return program; }

    juce::String base { "/home/u/.config" }, program { "/usr/lib/ardour7/ardour-7.3.0" };
};
} // namespace

TEST (EditorMeasure, RulesOverAFakeWindowTree)
{
    using R = qv::WebViewMeasure::Result;
    // w0 is the editor's width, w1 that of Chrome_WidgetWin_0 and w2 that of Chrome_WidgetWin_1.
    // The scale goes in and comes out, while the clip starts at 1.
    struct Case { int w0, w1, w2; double scaleIn, scaleOut, clipOut; R result; };
    // When w1 is off from w0, the scale is multiplied by w0 / w1: 1000 / 1250 turns 1.0 into 0.8.
    // Otherwise the clip becomes w0 / w2, kept within 0.2 and 1: 1000 / 8000 is 0.125 and is
    // raised to 0.2, 1000 / 900 is above 1 and is lowered to 1.
    const Case cases[] = {
        { 1000, 1000, 1250, 1.0, 1.0, 0.8, R::clipped },
        { 1000, 1250, 1250, 1.0, 0.8, 1.0, R::rescaled },   // clip untouched on that tick
        { 1000, 1250, 1250, 0.5, 0.5, 0.8, R::clipped },    // 0.4 is not above 0.4: measure clip instead
        { 1000, 1010, 1010, 1.0, 1.0, 1000.0 / 1010.0, R::clipped }, // within 1.5 %
        { 1000, 1000, 8000, 1.0, 1.0, 0.2, R::clipped },    // clip floor
        { 1000, 1000, 900, 1.0, 1.0, 1.0, R::clipped },     // clip ceiling
        { 1000, 49, 1000, 1.0, 1.0, 1.0, R::nothing },      // too narrow to trust
    };
    for (auto& c : cases)
    {
        FakeWindows api;
        api.windows = { { 1, { "JUCE_editor", c.w0 } }, { 2, { "Chrome_WidgetWin_0", c.w1 } },
                        { 3, { "Chrome_WidgetWin_1", c.w2 } } };
        // With the clip starting at 1, the rows that must leave it alone expect 1 again.
        double scale = c.scaleIn, clip = 1.0;
        EXPECT_EQ (qv::WebViewMeasure::measure (api, api.editor(), scale, clip), c.result) << c.w0 << " " << c.w1;
        EXPECT_NEAR (scale, c.scaleOut, 1e-12) << c.w0 << " " << c.w1;
        EXPECT_NEAR (clip, c.clipOut, 1e-12) << c.w0 << " " << c.w1;
    }
}

TEST (EditorMeasure, FindsWindowsByExactClassAndSkipsWithoutThem)
{
    FakeWindows api;
    // Window 2 has one character too many. Matching by prefix would take its 500 instead of the
    // 1000 of window 3. Window 5 would give a clip of 0.5 if the last match counted, where window
    // 4 gives 1000 / 1250.
    api.windows = { { 1, { "e", 1000 } }, { 2, { "Chrome_WidgetWin_00", 500 } }, { 3, { "Chrome_WidgetWin_0", 1000 } },
                    { 4, { "Chrome_WidgetWin_1", 1250 } }, { 5, { "Chrome_WidgetWin_1", 2000 } } };
    double scale = 1.0, clip = 1.0;
    EXPECT_EQ (qv::WebViewMeasure::measure (api, api.editor(), scale, clip), qv::WebViewMeasure::Result::clipped);
    EXPECT_DOUBLE_EQ (clip, 0.8); // the first of each class counts

    // Window 3 is still there, but one class without the other is not enough to measure.
    api.windows.erase (4);
    api.windows.erase (5);
    // A value that no rule here would produce shows that the clip is left as it was.
    clip = 0.5;
    EXPECT_EQ (qv::WebViewMeasure::measure (api, api.editor(), scale, clip), qv::WebViewMeasure::Result::nothing);
    EXPECT_EQ (qv::WebViewMeasure::measure (api, nullptr, scale, clip), qv::WebViewMeasure::Result::nothing);
    EXPECT_DOUBLE_EQ (clip, 0.5);

    // This platform's own layer has no such windows: nothing is measured.
    EXPECT_EQ (qv::WebViewMeasure::measure (qv::NativeWindowApi::system(), api.editor(), scale, clip),
               qv::WebViewMeasure::Result::nothing);
}

TEST (EditorDataFolder, OnePerProgramAndAwareness)
{
    struct Case { const char* path; const char* name; };
    // The name is what follows the last slash or backslash, without its extension, reduced to
    // ASCII letters and digits and cut at 40 characters. "ardour-7.3.0" loses ".0", then the "-"
    // and the other ".", which leaves "ardour73".
    const Case cases[] = {
        { "C:\\Program Files\\Host\\Host 12.exe", "Host12" },
        { "/usr/lib/ardour7/ardour-7.3.0", "ardour73" },      // the last "." ends the name
        { "/opt/bin/reaper", "reaper" },
        { "plain", "plain" },
        { "/x/Ünïcode_Name-Host.v2.bin", "ncodeNameHostv2" },
        { "/x/abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ.exe", "abcdefghijklmnopqrstuvwxyz0123456789ABCD" },
    };
    for (auto& c : cases)
        EXPECT_EQ (qv::programNameFromPath (juce::String::fromUTF8 (c.path)), c.name) << c.path;

    FakeWindows api;
    // The program's name and the awareness value both go into the last part, so programs that
    // differ in either get separate folders.
    EXPECT_EQ (qv::webViewDataFolder (api).getFullPathName(), "/home/u/.config/Qivara/WebView/ardour73-dpi2");
    api.base = {};
    EXPECT_EQ (qv::webViewDataFolder (api), juce::File()) << "never a folder anyone could make ready";
    // A relative base would depend on the current directory, so it gives no folder, just as an
    // empty one does.
    api.base = "relative/path";
    EXPECT_EQ (qv::webViewDataFolder (api), juce::File());
}

TEST (EditorDataFolder, TheFolderIsTheUsersAloneOrThereIsNone)
{
    // createTempFile only picks an unused name; the folder itself is made on the next line.
    const auto temp = juce::File::createTempFile ("private-folder");
    ASSERT_TRUE (temp.createDirectory());
    // lstat looks at a link itself and not at its target. The mask keeps the permission bits and
    // drops the file type; -1 means there is nothing at that path.
    const auto mode = [] (const juce::File& f) {
        struct stat info {};
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    };

    // Made with its missing parents, each 0700.
    const auto fresh = temp.getChildFile ("Qivara/WebView/host-dpi2");
    // Success returns the folder that was asked for, and a refusal returns an empty File.
    EXPECT_EQ (qv::makePrivateFolder (fresh), fresh);
    EXPECT_EQ (mode (fresh), 0700);
    EXPECT_EQ (mode (temp.getChildFile ("Qivara")), 0700);

    // An existing folder of ours that others could read is closed.
    const auto readable = temp.getChildFile ("readable");
    ASSERT_TRUE (readable.createDirectory());
    ::chmod (readable.getFullPathName().toRawUTF8(), 0777);
    // The call repairs the mode instead of refusing: 0777 becomes 0700.
    EXPECT_EQ (qv::makePrivateFolder (readable), readable);
    EXPECT_EQ (mode (readable), 0700);

    // A link put in its place, a file, or a folder of another user: none.
    const auto elsewhere = temp.getChildFile ("elsewhere"), link = temp.getChildFile ("link");
    ASSERT_TRUE (elsewhere.createDirectory());
    // The target is a folder of our own that would pass by itself, so the refusal shows that the
    // link is not followed.
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (qv::makePrivateFolder (link), juce::File());
    const auto file = temp.getChildFile ("file");
    ASSERT_TRUE (file.replaceWithText ("x"));
    EXPECT_EQ (qv::makePrivateFolder (file), juce::File());
    // Only root can give a folder away, so for other users this part is passed over.
    if (::geteuid() == 0)
    {
        const auto theirs = temp.getChildFile ("theirs");
        ASSERT_TRUE (theirs.createDirectory());
        ASSERT_EQ (::chown (theirs.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        EXPECT_EQ (qv::makePrivateFolder (theirs), juce::File());
    }
    // An empty File, which is what webViewDataFolder returns for an unusable base, is passed
    // through as no folder.
    EXPECT_EQ (qv::makePrivateFolder (juce::File()), juce::File());
    temp.deleteRecursively();
}
