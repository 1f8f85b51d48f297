/*
 * Compares the width of the editor window with those of two Chromium windows beneath it, and
 * changes at most one of the caller's two numbers per call. A wrong ratio corrects the scale and
 * returns at once, so the clip waits for a later call that measures the resized windows.
 */
#include "WebViewMeasure.h"

#include <cmath>
#include <cstring>

namespace qv
{

WebViewMeasure::Result WebViewMeasure::measure (const NativeWindowApi& api, NativeWindowApi::Window editorWindow,
                                                double& viewScale, double& clip)
{
    if (editorWindow == nullptr)
        return Result::nothing;

    NativeWindowApi::Window outer = nullptr, render = nullptr;
    api.enumChildWindows (editorWindow, [&] (NativeWindowApi::Window w)
    {
        char name[64] = {};
        api.getClassName (w, name, 63);
        name[63] = 0;
        if (outer == nullptr && std::strcmp (name, "Chrome_WidgetWin_0") == 0)
            outer = w;
        else if (render == nullptr && std::strcmp (name, "Chrome_WidgetWin_1") == 0)
            render = w;
        return true;
    });

    if (outer == nullptr || render == nullptr)
        return Result::nothing;

    // Only the widths count.
    juce::Rectangle<int> r0, r1, r2;
    if (! api.getWindowRect (editorWindow, r0) || ! api.getWindowRect (outer, r1) || ! api.getWindowRect (render, r2))
        return Result::nothing;
    const int w0 = r0.getWidth(), w1 = r1.getWidth(), w2 = r2.getWidth();
    if (w0 < 50 || w1 < 50 || w2 < 50)
        return Result::nothing;

    const double r = (double) w0 / (double) w1;
    const double scaled = r * viewScale;
    // With w0 = 1200, w1 = 800 and viewScale 1.0, r and the new scale are 1.5. At viewScale 3.0
    // the product 4.5 is out of range, so the scale stays and the clip is set instead.
    if (std::abs (r - 1.0) > 0.015 && scaled > 0.4 && scaled < 4.0)
    {
        viewScale = scaled;
        return Result::rescaled;
    }

    clip = juce::jlimit (0.2, 1.0, (double) juce::jmin (w0, w1) / (double) w2);
    return Result::clipped;
}

} // namespace qv
