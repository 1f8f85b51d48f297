#pragma once

namespace qv
{

/** Keeps X errors away from the host's handler while it lives. The helper's
    window can vanish at any moment (the helper died), and JUCE's XEmbed
    component still unmaps and reparents it when it is removed; an X error
    that reaches a host's handler may end the host (GDK aborts on one). Like
    GDK's error traps: the display is synced on the way in and out, errors
    in between are ignored, and the host's handler comes back afterwards.
    Message thread only. */
class XErrorTrap
{
public:
    XErrorTrap();
    ~XErrorTrap();

    XErrorTrap (const XErrorTrap&) = delete;
    XErrorTrap& operator= (const XErrorTrap&) = delete;

private:
    using Handler = int (*) (void*, void*);
    Handler previous = nullptr;
    bool installed = false;
};

/** Whether the X window and every window above it are mapped (the server's
    IsViewable): JUCE 7 follows neither a host unmapping its window nor a
    minimise without a window manager. False without a display. Message
    thread only; the window must be one of ours. */
bool isViewableOnScreen (void* nativeWindow);

} // namespace qv
