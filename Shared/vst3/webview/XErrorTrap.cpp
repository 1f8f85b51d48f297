// Swaps the X error handler for one that ignores errors while a trap object lives, and asks the
// server whether a window is viewable. Both use JUCE's existing display connection and never
// create one.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "XErrorTrap.h"

namespace qv
{
namespace
{
int ignoreError (::Display*, XErrorEvent*) { return 0; }

::Display* display()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}
} // namespace

XErrorTrap::XErrorTrap()
{
    if (display() == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    // Errors already on their way belong to whoever caused them.
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // False keeps queued events for JUCE to handle; True would discard them.
        x->xSync (display(), False);
    }
    // Xlib has one handler per process, so nested traps must end in reverse order.
    previous = reinterpret_cast<Handler> (x->xSetErrorHandler (&ignoreError));
    installed = true;
}

XErrorTrap::~XErrorTrap()
{
    // Without a swap, previous is still null, and passing null would install Xlib's default
    // handler, which exits the process.
    if (! installed)
        return;
    auto* x = juce::X11Symbols::getInstance();
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x->xSync (display(), False); // the errors of our calls arrive now, in the trap
    }
    x->xSetErrorHandler (reinterpret_cast<XErrorHandler> (previous));
}

bool isViewableOnScreen (void* nativeWindow)
{
    if (display() == nullptr || nativeWindow == nullptr)
        return false;
    XWindowAttributes attributes {};
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return juce::X11Symbols::getInstance()->xGetWindowAttributes (
               display(), (::Window) reinterpret_cast<juce::pointer_sized_uint> (nativeWindow), &attributes) != 0
        && attributes.map_state == IsViewable;
}

} // namespace qv
