#pragma once

#include <mutex>
#include <ostream>

namespace tarvelo::render
{

/** The bar on a terminal: "rendering [####----] 40 %", redrawn in place on
    one line. Drawn from any render thread; whatever else is printed while
    bars may be drawn holds lock(). */
class ProgressBar
{
public:
    explicit ProgressBar (std::ostream& terminal) : err (terminal) {}

    /** done is the share finished, 0..1; at 1 the line ends. */
    void draw (double done);

    std::mutex& lock() noexcept { return mutex; }

private:
    std::ostream& err;
    std::mutex mutex;
};

} // namespace tarvelo::render
