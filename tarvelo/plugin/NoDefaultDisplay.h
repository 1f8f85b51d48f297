#pragma once

namespace qv
{

/** Keeps JUCE from connecting to an X server the host never gave us, for as
    long as it lives (while the factory creates an instance).

    The first instance starts JUCE's message thread, which opens the X
    display at once, and with DISPLAY unset or empty JUCE opens ":0.0"
    anyway: a headless host would then hang on a display that is not its
    own and die with it when that server goes away. While the instance is
    created (the message thread has opened its display or failed when
    creation returns), DISPLAY holds a name without a colon, which Xlib
    refuses before connecting anywhere; the host's environment is given
    back as it was. An editor opened later finds no display, as the host
    said. On Windows there is no display to choose and it does nothing
    (NoDefaultDisplayX11.cpp or NoDefaultDisplayWindows.cpp, as built). */
class NoDefaultDisplay
{
public:
    NoDefaultDisplay();
    ~NoDefaultDisplay();

    NoDefaultDisplay (const NoDefaultDisplay&) = delete;
    NoDefaultDisplay& operator= (const NoDefaultDisplay&) = delete;

private:
    bool active = false, wasEmpty = false;
};

} // namespace qv
