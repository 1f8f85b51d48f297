#pragma once

#include <memory>
#include <vector>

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

    /** A screen rectangle reduced to a grid: each cell's mean red, green and
        blue (0..255, row by row), and the share of all its pixels that are
        light (perceived brightness above 200). */
    struct Grid
    {
        int columns = 0, rows = 0;
        std::vector<float> rgb;
        double lightShare = 0.0;
    };
    bool grab (int x, int y, int width, int height, int columns, int rows, Grid& out) const;

    /** Whether the X window and every window above it are mapped. */
    bool isViewable (unsigned long window) const;

private:
    struct Display;
    std::unique_ptr<Display> display;
};
