/*
 * Redraws a 32-character bar under the mutex, so that threads do not mix their output; 0.4 gives
 * 12 marks, 20 dashes and 40 %.
 */
#include "Progress.h"

#include <algorithm>
#include <string>
#include <juce_core/juce_core.h>

namespace tarvelo::render
{

void ProgressBar::draw (double done)
{
    constexpr int width = 32;
    const int filled = std::clamp ((int) (done * width), 0, width);
    std::lock_guard<std::mutex> guard (mutex);
    err << "\rrendering [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '-')
        << "] " << juce::roundToInt (done * 100.0) << " %" << (done >= 1.0 ? "\n" : "") << std::flush;
}

} // namespace tarvelo::render
