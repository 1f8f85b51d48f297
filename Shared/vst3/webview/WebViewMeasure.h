#pragma once

#include "NativeWindowApi.h"

namespace qv
{

/** How much of the web view's drawing surface shows inside the editor's
    window, measured from the widths of three native windows: the editor's
    (w0), the web view's outer window (w1, class "Chrome_WidgetWin_0") and its
    render window (w2, class "Chrome_WidgetWin_1").

    While w0 / w1 is off by more than 1.5 % the view is rescaled by that ratio
    (within 0.4 .. 4, exclusive); once they agree, clip = min (w0, w1) / w2
    limited to 0.2 .. 1. Any missing window or a width under 50 pixels leaves
    both values alone. */
struct WebViewMeasure
{
    enum class Result { nothing, rescaled, clipped };

    static Result measure (const NativeWindowApi& api, NativeWindowApi::Window editorWindow,
                           double& viewScale, double& clip);
};

} // namespace qv
