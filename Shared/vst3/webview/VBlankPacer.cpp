#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "VBlankPacer.h"
#include "XErrorTrap.h"

#include <optional>
#include <vector>

namespace qv
{
namespace
{
struct Pacing
{
    int pacers = 0;
    bool slow = false;
    bool readPosted = false;
    std::vector<std::optional<double>> trueRates; // by display, while slow
};

Pacing& pacing()
{
    static Pacing p;
    return p;
}

// Desktop hands the displays out read-only, but the object itself is not
// const: the refresh rate is the one field written here.
juce::Array<juce::Displays::Display>& displays()
{
    return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).displays;
}

bool isOurs (const std::optional<double>& rate)
{
    return rate.has_value() && *rate == VBlankPacer::hiddenHz;
}

bool anyWindowViewable()
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && isViewableOnScreen (peer->getNativeHandle()))
            return true;
    return false;
}

::Display* jucesDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}

void sendGravityNotify (::Display* display, ::Window window)
{
    XEvent event {};
    event.xgravity.type = GravityNotify;
    event.xgravity.display = display;
    event.xgravity.event = window;
    event.xgravity.window = window;
    juce::X11Symbols::getInstance()->xSendEvent (display, window, False, NoEventMask, &event);
}

// Each window reads the displays' rate again when JUCE handles this event.
void askWindowsToReadTheRate()
{
    auto* display = jucesDisplay();
    if (display == nullptr)
        return;
    const XErrorTrap trap; // a window whose parent the host just destroyed is no one's error
    juce::XWindowSystemUtilities::ScopedXLock lock;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            if (const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()))
                sendGravityNotify (display, window);
}

// JUCE reads its X events when its connection has bytes to read. A round
// trip on that connection (the error trap's sync, a window query of ours or
// of JUCE's own) pulls the events that came meanwhile into Xlib's queue,
// and there they wait until the server sends something new, which for a
// hidden window may be never. So JUCE's reader is run on the queue, as a
// VST3 host's run loop runs it, from a message of its own.
void readJucesQueueSoon()
{
    auto* display = jucesDisplay();
    auto& p = pacing();
    if (display == nullptr || p.readPosted)
        return;
    auto* x = juce::X11Symbols::getInstance();
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        if (x->xEventsQueued (display, QueuedAlready) == 0)
            return;
    }
    p.readPosted = true;
    juce::MessageManager::callAsync ([]
    {
        pacing().readPosted = false;
        if (auto* d = jucesDisplay())
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (juce::X11Symbols::getInstance()->xConnectionNumber (d));
    });
}

void slowDown()
{
    auto& p = pacing();
    auto& all = displays();
    bool changed = false;
    p.trueRates.resize ((size_t) all.size());
    for (int i = 0; i < all.size(); ++i)
    {
        auto& rate = all.getReference (i).verticalFrequencyHz;
        if (isOurs (rate))
            continue;
        p.trueRates[(size_t) i] = rate; // first time, or JUCE read the displays again
        rate = VBlankPacer::hiddenHz;
        changed = true;
    }
    p.slow = true;
    if (changed)
        askWindowsToReadTheRate();
}

void restore()
{
    auto& p = pacing();
    if (! p.slow)
        return;
    auto& all = displays();
    for (int i = 0; i < all.size(); ++i)
    {
        auto& rate = all.getReference (i).verticalFrequencyHz;
        if (isOurs (rate))
            rate = (size_t) i < p.trueRates.size() ? p.trueRates[(size_t) i] : std::nullopt;
    }
    p.slow = false;
    p.trueRates.clear();
    askWindowsToReadTheRate();
}
} // namespace

VBlankPacer::VBlankPacer()
{
    ++pacing().pacers;
}

VBlankPacer::~VBlankPacer()
{
    if (--pacing().pacers == 0)
    {
        restore();
        readJucesQueueSoon();
    }
}

void VBlankPacer::update()
{
    if (juce::XWindowSystem::getInstanceWithoutCreating() == nullptr)
        return;
    // With no window at all there is nothing to slow, and one made next
    // should start at the true rate.
    if (juce::ComponentPeer::getNumPeers() == 0 || anyWindowViewable())
        restore();
    else
        slowDown();
    readJucesQueueSoon();
}

bool VBlankPacer::isSlow()
{
    return pacing().slow;
}

} // namespace qv
