#pragma once

namespace qv
{

/** Slows JUCE's repaint clock while none of this module's windows can be
    seen. JUCE 7 runs a timer for every window it owns at the display's
    refresh rate (100 Hz where the X server gives none, as Xvfb does),
    whether the window is mapped or not: about 1.5 % of a core on its own.
    While no window of ours is viewable, the pacer gives the displays a
    rate of hiddenHz and has each window read it again; the true rates come
    back the moment one is viewable.

    JUCE reads the rate when it handles a window's GravityNotify; one sent
    with an empty event mask reaches JUCE alone (the window's creator). A
    window made while the clock is slow starts slow until the next update.
    JUCE's own refresh of the displays (a screen change) brings the true
    rates back by itself, and the next update applies hiddenHz again.
    Message thread only. */
class VBlankPacer
{
public:
    VBlankPacer();
    /** The last pacer to go puts the true rates back. */
    ~VBlankPacer();

    VBlankPacer (const VBlankPacer&) = delete;
    VBlankPacer& operator= (const VBlankPacer&) = delete;

    /** Looks at every window of this module and slows or restores the
        clock; call it when a window may have been shown or hidden. */
    void update();

    /** Whether the clock is slowed now (for tests). */
    static bool isSlow();

    static constexpr double hiddenHz = 4.0;
};

} // namespace qv
