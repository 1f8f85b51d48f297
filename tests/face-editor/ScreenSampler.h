#pragma once

#include <memory>

/** Reads the X display's screen straight from the server, fast enough to
    sample a changing picture many times a second (an `import` takes a tenth
    of a second or more). Xlib stays inside the .cpp: its macros clash with JUCE. */
class ScreenSampler
{
public:
    ScreenSampler();
    ~ScreenSampler();

    bool isOpen() const noexcept;

    /** Mean perceived brightness (0..255, as juce::Colour's) of a screen
        rectangle, or a negative number when it cannot be read. */
    double meanBrightness (int x, int y, int width, int height) const;

private:
    struct Display;
    std::unique_ptr<Display> display;
};
