/*
 * Overrides DISPLAY only if unset or empty, and remembers which.
 */
#include "NoDefaultDisplay.h"
#include <cstdlib>

namespace qv
{

NoDefaultDisplay::NoDefaultDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    // Tested before setenv, which may invalidate this pointer.
    wasEmpty = display != nullptr && *display == '\0';
    active = display == nullptr || wasEmpty;

    if (active)
        setenv ("DISPLAY", "no-display-given", 1);
}

NoDefaultDisplay::~NoDefaultDisplay()
{
    if (! active)
        return;

    // Empty and unset differ to getenv.
    if (wasEmpty)
        setenv ("DISPLAY", "", 1);
    else
        unsetenv ("DISPLAY");
}

} // namespace qv
