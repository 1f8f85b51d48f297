#include "ScreenSampler.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cmath>

struct ScreenSampler::Display
{
    ::Display* x = nullptr;
};

ScreenSampler::ScreenSampler() : display (std::make_unique<Display>())
{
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
        while (mask != 0 && (mask & 1) == 0) { mask >>= 1; ++shift; }
        return mask == 0 ? 0.0 : (double) ((pixel >> shift) & mask) / (double) mask;
    };
    double sum = 0.0;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
        {
            const auto p = XGetPixel (image, i, j);
            const double r = channel (p, image->red_mask), g = channel (p, image->green_mask), b = channel (p, image->blue_mask);
            sum += std::sqrt (r * r * 0.241 + g * g * 0.691 + b * b * 0.068) * 255.0;   // juce::Colour::getPerceivedBrightness
        }
    XDestroyImage (image);
    return sum / (width * height);
}
