#pragma once

#include "BandGrid.h"

namespace tarvelo
{

struct SpectralState;

/** The engine's vector kernels over a window's samples, bins and bands.
    Each has a plain form and an AVX form with the same operations per
    element in the same order (no fused multiply-add, no running sum taken
    in another order), so the two give the same results bit for bit. Which
    form runs is chosen once, when the library loads, from the processor's
    features: a table of functions, not the loader's ifunc (which a Windows
    build does not have), and no test per sample. */
struct EngineKernels
{
    /** True in the AVX table: the band sums read the bins' quads, which the
        mask's last pass then lays out (SpectralState::quad). */
    bool bandsFromQuads;

    /** P[k] = the power of left plus right in bin k, k = 0 .. n/2, from the
        packed spectrum of two real channels (left as re, right as im). */
    void (*packedPower) (const double* re, const double* im, int n, double* P) noexcept;

    /** ringL/R[(start + i) mod n] += xL/R[i] x invN x win[i] x 0.5, both
        channels in one pass. The last `fresh` cells (a hop) were sent out
        since a window last added to them and hold +0: they are set to
        0 + the term (the same sum, -0 included) without being read. */
    void (*overlapAdd) (double* ringL, double* ringR, const double* xL, const double* xR, const double* win,
                        double invN, int start, int n, int fresh) noexcept;

    /** Whether the sum over i of (win[i] ringL[j])^2 + (win[i] ringR[j])^2,
        j = (start + i) mod n, added in index order, is above limit. */
    bool (*windowedPowerAbove) (const double* win, const double* ringL, const double* ringR, int start, int n,
                                double limit) noexcept;

    /** Per band, the sums over its bins (the interpolation between two bins
        for a band narrower than a bin) of PX, PR, PB and PX GA^2 into sum4,
        of GA into sm, and the band's 1 / bins (1 when narrow) into c. */
    void (*bandSums) (const SpectralState& st, double (*sum4)[4], double* sm, double* c) noexcept;

    /** A measured window's band values from the band sums, channel power
        x = sum4[b][0] c[b] norm and reference power r = sum4[b][1] c[b] norm,
        added to the chunk's band sums (ringX, ringR); x and r to the level
        cap's running sums (capX, capR) and r bw[b] to refTotal, band after
        band. */
    void (*measuredBands) (const double (*sum4)[4], const double* c, const double* bw, double norm, double* ringX,
                           double* ringR, double& capX, double& capR, double& refTotal) noexcept;
};

/** The table for this processor: the AVX forms where it has AVX. */
const EngineKernels& engineKernels() noexcept;

/** The plain table, or the AVX one (only where the processor has AVX): for
    checks that the two agree. */
const EngineKernels& engineKernels (bool vector) noexcept;

} // namespace tarvelo
