#pragma once

#include <cmath>

namespace qv
{

/** A sample as the shell lets it out: itself when finite, else 0. */
inline float sanitise (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

/** The shell's loops over a block's output: the meter, and the bypass
    crossfade at rest fused with it. Each has a plain form (four samples at
    a time where SSE2 is there) and an AVX form with the same float
    operations per sample and the same meter sums in the same order, so both
    give the same results bit for bit. Which form runs is chosen once, when
    the library loads, from the processor's features. */
struct ShellKernels
{
    /** Adds the squares of x[0..n) to sum and raises largest to the largest
        magnitude: in four running sums, so the pass is not one long chain of
        dependent additions (the meter's low bits depend on the order, nothing
        else does). */
    void (*meter) (const float* x, int n, double& sum, float& largest) noexcept;

    /** One channel's output with the bypass crossfade at rest, then metered:
        o[i] = sanitise (d[i]) x fade + keep x sanitise (o[i]), d[i] being
        ring[start + i] with the ring's wrap (the same float operations per
        sample, and the same meter sums, as the blend and meter passes apart). */
    void (*restChannel) (float* o, const float* ring, int ringLength, int start, int n, float fade, float keep,
                         double& sum, float& largest) noexcept;
};

/** The table for this processor: the AVX forms where it has AVX. */
const ShellKernels& shellKernels() noexcept;

/** The plain table, or the AVX one (only where the processor has AVX): for
    checks that the two agree. */
const ShellKernels& shellKernels (bool vector) noexcept;

} // namespace qv
