/*
 * Copies rectangles of the root window from the X server into client memory and reduces them to
 * brightness or colour figures there. The constructor opens the one connection that the other
 * methods share, and each of them checks it first, so a failed open gives a failure result instead
 * of a call on null. Each image fetched is freed before its method returns.
 */
#include "ScreenSampler.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cmath>
#include <cstdint>

// Inside this struct the plain name means the struct itself, so Xlib's type needs the leading
// colons.
struct ScreenSampler::Display
{
    ::Display* x = nullptr;
};

ScreenSampler::ScreenSampler() : display (std::make_unique<Display>())
{
    // A null name takes the display from the DISPLAY environment variable; on failure the pointer
    // stays null.
    display->x = XOpenDisplay (nullptr);
}

ScreenSampler::~ScreenSampler()
{
    if (display->x != nullptr)
        XCloseDisplay (display->x);
}

bool ScreenSampler::isOpen() const noexcept { return display->x != nullptr; }

double ScreenSampler::meanBrightness (int x, int y, int width, int height) const
{
    if (display->x == nullptr || width <= 0 || height <= 0)
        return -1.0;
    XImage* image = XGetImage (display->x, DefaultRootWindow (display->x), x, y, (unsigned) width, (unsigned) height,
                               AllPlanes, ZPixmap);
    if (image == nullptr)
        return -1.0;
    // The channel masks say where red, green and blue sit in a pixel (24-bit TrueColor under Xvfb).
    const auto channel = [] (unsigned long pixel, unsigned long mask)
    {
        int shift = 0;
        // Moves the mask down to bit 0 and counts the steps. For mask 0xff00 and pixel 0x123456,
        // shift ends at 8 and mask at 0xff, giving 0x34 / 0xff, about 0.2.
        while (mask != 0 && (mask & 1) == 0) { mask >>= 1; ++shift; }
        return mask == 0 ? 0.0 : (double) ((pixel >> shift) & mask) / (double) mask;
    };
    double sum = 0.0;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
        {
            const auto p = XGetPixel (image, i, j);
            const double r = channel (p, image->red_mask), g = channel (p, image->green_mask), b = channel (p, image->blue_mask);
            // The weights add up to 1, so white gives 255; pure green gives about 212.
            sum += std::sqrt (r * r * 0.241 + g * g * 0.691 + b * b * 0.068) * 255.0;   // juce::Colour::getPerceivedBrightness
        }
    XDestroyImage (image);
    return sum / (width * height);
}

bool ScreenSampler::grab (int x, int y, int width, int height, int columns, int rows, Grid& out) const
{
    // With at least one pixel per column and row, no cell stays empty. A refusal leaves out
    // untouched.
    if (display->x == nullptr || width < columns || height < rows || columns <= 0 || rows <= 0)
        return false;
    XImage* image = XGetImage (display->x, DefaultRootWindow (display->x), x, y, (unsigned) width, (unsigned) height,
                               AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    // With this layout pixels can be read as whole 32-bit words, which spares a call to XGetPixel
    // for each one.
    const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00
                        && image->blue_mask == 0xff;
    out.columns = columns;
    out.rows = rows;
    out.rgb.assign ((size_t) (columns * rows * 3), 0.0f);
    std::vector<int> counts ((size_t) (columns * rows), 0);
    long light = 0;
    for (int j = 0; j < height; ++j)
    {
        const auto* line = reinterpret_cast<const uint32_t*> (image->data + (long) j * image->bytes_per_line);
        for (int i = 0; i < width; ++i)
        {
            const unsigned long p = direct ? line[i] : XGetPixel (image, i, j);
            // The mask's position cancels out in the division, so no shift is needed.
            const int r = direct ? (int) ((p >> 16) & 0xff) : (int) (255.0 * (double) (p & image->red_mask) / (double) image->red_mask);
            const int g = direct ? (int) ((p >> 8) & 0xff) : (int) (255.0 * (double) (p & image->green_mask) / (double) image->green_mask);
            const int b = direct ? (int) (p & 0xff) : (int) (255.0 * (double) (p & image->blue_mask) / (double) image->blue_mask);
            // Integer division spreads uneven sizes: 10 pixels over 4 columns give 3, 2, 3 and 2,
            // hence a count per cell.
            const size_t cell = (size_t) ((j * rows / height) * columns + i * columns / width);
            out.rgb[cell * 3] += (float) r;
            out.rgb[cell * 3 + 1] += (float) g;
            out.rgb[cell * 3 + 2] += (float) b;
            ++counts[cell];
            const double rr = r / 255.0, gg = g / 255.0, bb = b / 255.0;
            light += std::sqrt (rr * rr * 0.241 + gg * gg * 0.691 + bb * bb * 0.068) > 200.0 / 255.0 ? 1 : 0;
        }
    }
    XDestroyImage (image);
    for (size_t c = 0; c < counts.size(); ++c)
        for (int k = 0; k < 3; ++k)
            out.rgb[c * 3 + (size_t) k] /= (float) std::max (1, counts[c]);
    out.lightShare = (double) light / ((double) width * height);
    return true;
}

bool ScreenSampler::isViewable (unsigned long window) const
{
    XWindowAttributes attributes {};
    // A mapped window under an unmapped ancestor reports IsUnviewable, so it fails here.
    return display->x != nullptr && XGetWindowAttributes (display->x, (Window) window, &attributes) != 0
        && attributes.map_state == IsViewable;
}
