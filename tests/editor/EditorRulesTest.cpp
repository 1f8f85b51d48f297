// Sizing, resources and measuring rules of the editor, without a window.
#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include "Shared/vst3/ShellEditor.h"

using qv::ShellEditor;

TEST (EditorSizing, FitScaleAndOpeningSizesOnA1366x728UserArea)
{
    // The fit scale is the smaller of a width ratio and a height ratio. Here the height decides,
    // so a test of the width rule needs a flatter screen.
    const double fit = ShellEditor::fitScaleFor (1366, 728, 900, 560);
    EXPECT_NEAR (fit, 1.118, 0.0005); // b = 728 * 0.86 / 560 wins over a = 1.3356

    struct Case { double stored; int width, height; };
    const Case cases[] = {
        { 1.25, 1006, 626 }, // limited by the fit scale
        { 0.90, 810, 504 },
        { 2.50, 900, 560 },  // outside 0.39 .. 2.01: ignored, opens at 100 %
        { 0.0, 900, 560 },   // never set
        { 0.39, 900, 560 },  // the limits are exclusive
        { 0.40, 360, 224 },
    };
    for (auto& c : cases)
    {
        // With 1.25 stored, the fit scale of 1.118 takes over: 900 * 1.118 = 1006.2 and 560 *
        // 1.118 = 626.08, which round to 1006 x 626.
        const double s = ShellEditor::initialScale (fit, c.stored);
        EXPECT_EQ ((int) std::lround (900 * s), c.width) << c.stored;
        EXPECT_EQ ((int) std::lround (560 * s), c.height) << c.stored;
    }
    // A stored 1.25 on a large screen reopens at that very size.
    EXPECT_DOUBLE_EQ (ShellEditor::initialScale (ShellEditor::fitScaleFor (3840, 2100, 900, 560), 1.25), 1.25);
}

TEST (EditorSizing, FitScaleHasAFloorAndSurvivesNonsense)
{
    // Both ratios come out far below 0.4 here (the height gives 100 * 0.86 / 560, about 0.15), so
    // the floor decides.
    EXPECT_DOUBLE_EQ (ShellEditor::fitScaleFor (100, 100, 900, 560), 0.4);
    // A page size of zero would be a divisor, and the answer is then plain 100 %, not the floor.
    EXPECT_DOUBLE_EQ (ShellEditor::fitScaleFor (1366, 728, 0, 0), 1.0);
    EXPECT_DOUBLE_EQ (ShellEditor::fitScaleFor (std::nan (""), 728, 900, 560), 1.0);
}

namespace
{
// The arrays made from string literals end in a NUL that the sizes below leave out: "<html>"
// counts as 6, not 7.
const unsigned char html[] = "<html>", js[] = "js", font[] = { 1, 2, 3 }, png[] = { 0x89, 'P' }, other[] = "x";
const qv::ResourceEntry entries[] = {
    { "index.html", html, 6 }, { "qv-host.js", js, 2 }, { "Italiana-n400.woff2", font, 3 },
    { "LOGO.PNG", png, 2 }, { "data.json", other, 1 }, { "notes.txt", other, 1 },
};
// The count is written by hand and must follow the number of entries.
const qv::ResourceTable table { entries, 6 };
} // namespace

TEST (EditorResources, PathsMapToTableEntriesWithTheirMimeTypes)
{
    struct Case { const char* path; const char* name; const char* mime; };
    const Case served[] = {
        { "/", "index.html", "text/html" },
        { "", "index.html", "text/html" },
        { "juce://juce.backend/", "index.html", "text/html" },
        { "/?v=2", "index.html", "text/html" }, // nothing before the query is the root
        { "/qv-host.js?v=3", "qv-host.js", "text/javascript" },
        { "/fonts/Italiana-n400.woff2", "Italiana-n400.woff2", "font/woff2" },
        { "/LOGO.PNG", "LOGO.PNG", "image/png" }, // endings compare without case
        { "/data.json", "data.json", "application/json" },
        { "/notes.txt", "notes.txt", "application/octet-stream" },
    };
    for (auto& c : served)
    {
        const auto r = ShellEditor::findResource (table, c.path);
        ASSERT_TRUE (r.has_value()) << c.path;
        EXPECT_EQ (r->mimeType, c.mime) << c.path;
        // The search result is dereferenced unchecked, so each name in the cases must be spelled
        // exactly as in entries.
        const auto& entry = *std::find_if (std::begin (entries), std::end (entries),
                                           [&] (auto& e) { return juce::String (e.fileName) == c.name; });
        // Equal sizes must be certain before memcmp, which would otherwise read past the end of
        // the entry.
        ASSERT_EQ (r->data.size(), (size_t) entry.size);
        EXPECT_EQ (std::memcmp (r->data.data(), entry.data, r->data.size()), 0) << c.path;
    }
}

TEST (EditorResources, OnlyExactTableNamesAreServedNeverFilesFromDisk)
{
    for (auto* path : { "/INDEX.HTML", "/index.htm", "/../../../etc/passwd", "/etc/passwd",
                        "file:///etc/passwd", "/qv-host.js%00", "/missing.css" })
        EXPECT_FALSE (ShellEditor::findResource (table, path).has_value()) << path;
    // With an empty table even the root finds no page.
    EXPECT_FALSE (ShellEditor::findResource ({}, "/").has_value());
}

