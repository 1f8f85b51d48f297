#pragma once

namespace qv::fx
{

/** Start and end of a sub-block's glides: mix, gain, bypass, latency gate. */
struct Ramps
{
    double m0, m1, g0, g1, b0, b1, u0, u1;
};

/** The effect frame's element-wise loops over a sub-block. Each has a plain
    form and an AVX form that computes four doubles or eight floats at once
    with the same operations per sample (no fused multiply-add; the cleaning
    compares in float where every float falls as in double), so both give
    the same results bit for bit. Which form runs is chosen once, when the
    library loads, from the processor's features. */
struct FrameKernels
{
    /** dst[i] = Processor::clean (src[i]). */
    void (*cleanRun) (const float* src, double* dst, int n) noexcept;

    /** dst[i] = clean (src[i]) (unless dst is null); line[i] = (float) clean (src[i]);
        largest = max (largest, |line[i]|). */
    void (*cleanIntoLine) (const float* src, double* dst, float* line, int n, float& largest) noexcept;

    /** dst[i] = (double) src[i]. */
    void (*toDouble) (const float* src, double* dst, int n) noexcept;

    /** The mix, gain, bypass and fade ramps applied to one sub-block:
        y = (dry + wet (in - dry)) g fade, each sample's coefficients from its
        own s = (i + 1) / m. A sample outside (-bound, bound) in either channel
        (NaN too) is 0 in both; the result says whether any was. The output is
        written as 32-bit floats (outR may be null: mono), and peak is raised
        to the largest |y| of either channel. The dry comes as floats, each
        exactly a double. */
    bool (*mixRun) (const double* inL, const double* inR, const float* dL, const float* dR, float* outL, float* outR,
                    int m, const Ramps& r, double& peak) noexcept;
};

/** The table for this processor: the AVX forms where it has AVX. */
const FrameKernels& frameKernels() noexcept;

/** The plain table, or the AVX one (only where the processor has AVX): for
    checks that the two agree. */
const FrameKernels& frameKernels (bool vector) noexcept;

} // namespace qv::fx
