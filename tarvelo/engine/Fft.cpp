/*
 * Computes complex transforms in two steps: a first pass that takes its inputs in bit-reversed
 * order and runs the opening butterfly stages, then the remaining stages in place on the output.
 * The in-place calls permute their data beforehand; the others read a separate source and apply
 * any window or gains while loading, so they need no scratch array. Forward and inverse differ in
 * the sine table passed down. The tables do not change after construction.
 */
#include "Fft.h"
#include "FftKernels.h"

#include <cmath>

namespace tarvelo
{

Fft::Fft (int size, bool useAvxIfPresent) : n (size), useAvx (useAvxIfPresent && fftkernels::avxAvailable())
{
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    // With 512 points there are 9 stages: three in the first pass leave 6, which pair up evenly.
    // That pass takes N/8 groups four at a time, hence at least 32 points.
    threeFirst = useAvx && n >= 32 && bits % 2 == 1;
    for (int i = 0; i < n; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        rev.push_back (r);
        // Each pair is kept once, since swapping it again would undo it. For N = 8, index 1 pairs
        // with 4, while 0, 2, 5 and 7 map to themselves.
        if (i < r)
        {
            swaps.push_back (i);
            swaps.push_back (r);
        }
    }

    // Twiddle k = j N / (2m) of each stage, cos and sin of 2 pi k / N.
    const double pi = 3.14159265358979323846;
    // The stages hold 1 + 2 + 4 + .. + N/2 = N - 1 twiddles in total.
    stageCos.resize ((size_t) (n > 1 ? n - 1 : 1));
    stageSinFwd.resize (stageCos.size());
    stageSinInv.resize (stageCos.size());
    for (int m = 1; m < n; m *= 2)
    {
        const int stride = n / (2 * m);
        for (int j = 0; j < m; ++j)
        {
            const size_t at = (size_t) (m - 1 + j);
            // For N = 8, m = 2 and j = 1 the stride is 2, so k = 2, a quarter turn, stored at
            // index 2.
            const int k = j * stride;
            stageCos[at] = std::cos (2.0 * pi * k / n);
            stageSinFwd[at] = -std::sin (2.0 * pi * k / n);
            stageSinInv[at] = std::sin (2.0 * pi * k / n);
        }
    }
}

/* The first two stages (len 2 and 4) in one pass over groups of four, reading
   the inputs in bit-reversed order through load (q, re, im), which yields
   input q. Where the twiddle is cos 0 = 1, -+sin 0 = 0 (all of len 2, j = 0
   of len 4) x = b; j = 1 of len 4 is computed in full. */
template <typename Load>
void Fft::firstStages (Load&& load, double* re, double* im, const double* stageSin) const noexcept
{
    const int* r = rev.data();
    const double w1r = stageCos[2], w1i = stageSin[2];    // stage len 4, j = 1
    for (int s = 0; s < n; s += 4)
    {
        // All four inputs are loaded before anything is stored, because in the in-place case they
        // come from the same four slots that the results overwrite.
        double a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i;
        load (r[s], a0r, a0i);
        load (r[s + 1], a1r, a1i);
        load (r[s + 2], a2r, a2i);
        load (r[s + 3], a3r, a3i);

        double xr = a1r, xi = a1i;
        a1r = a0r - xr; a1i = a0i - xi; a0r = a0r + xr; a0i = a0i + xi;
        xr = a3r; xi = a3i;
        a3r = a2r - xr; a3i = a2i - xi; a2r = a2r + xr; a2i = a2i + xi;

        xr = a2r; xi = a2i;
        a2r = a0r - xr; a2i = a0i - xi; a0r = a0r + xr; a0i = a0i + xi;
        xr = a3r * w1r - a3i * w1i; xi = a3r * w1i + a3i * w1r;
        a3r = a1r - xr; a3i = a1i - xi; a1r = a1r + xr; a1i = a1i + xi;

        re[s] = a0r; im[s] = a0i;
        re[s + 1] = a1r; im[s + 1] = a1i;
        re[s + 2] = a2r; im[s + 2] = a2i;
        re[s + 3] = a3r; im[s + 3] = a3i;
    }
}

// Runs the stages from half-length firstM up to N/2, each needing the results of the one before.
// The AVX kernel gets whole tables and finds its own offsets; the plain one gets pointers to its
// stage's twiddles.
void Fft::laterStages (double* re, double* im, const double* stageSin, int firstM) const noexcept
{
    const double* cosTab = stageCos.data();
    if (useAvx)
    {
        fftkernels::laterStagesAvx (re, im, n, firstM, cosTab, stageSin);
        return;
    }
    for (int m = firstM; m < n; m *= 2)
        fftkernels::stage (re, im, n, m, cosTab + (m - 1), stageSin + (m - 1));
}

void Fft::transform (double* re, double* im, const double* stageSin) const noexcept
{
    const int* sw = swaps.data();
    const size_t numSwaps = swaps.size();
    for (size_t p = 0; p < numSwaps; p += 2)
    {
        const int i = sw[p], r = sw[p + 1];
        const double tr = re[i]; re[i] = re[r]; re[r] = tr;
        const double ti = im[i]; im[i] = im[r]; im[r] = ti;
    }
    // The data is in bit-reversed order now: undo the first pass's reordering.
    firstStages ([re, im, this] (int q, double& xr, double& xi) { xr = re[rev[(size_t) q]]; xi = im[rev[(size_t) q]]; },
                 re, im, stageSin);
    // The first pass has done half-lengths 1 and 2, so the default start of 4 is the next one.
    laterStages (re, im, stageSin);
}

void Fft::forward (double* re, double* im) const noexcept
{
    transform (re, im, stageSinFwd.data());
}

void Fft::inverse (double* re, double* im) const noexcept
{
    transform (re, im, stageSinInv.data());
    // N is a power of two, so multiplying by 1/N is exactly dividing by N.
    const double scale = 1.0 / n;
    for (int i = 0; i < n; ++i)
    {
        re[i] *= scale;
        im[i] *= scale;
    }
}

void Fft::transformFrom (const double* srcRe, const double* srcIm, double* re, double* im, const double* stageSin) const noexcept
{
    // The vector pass reads four consecutive inputs from each quarter of the source, so a quarter
    // must hold at least 4.
    if (useAvx && n >= 16)
    {
        fftkernels::firstStagesAvx (srcRe, srcIm, re, im, n, rev.data(), stageCos.data(), stageSin, threeFirst);
        laterStages (re, im, stageSin, threeFirst ? 8 : 4);
        return;
    }
    // Outputs are written in order while inputs are still being read from scattered places, so
    // source and destination must not overlap.
    firstStages ([=] (int q, double& xr, double& xi) { xr = srcRe[q]; xi = srcIm[q]; }, re, im, stageSin);
    laterStages (re, im, stageSin);
}

void Fft::forwardFrom (const double* srcRe, const double* srcIm, double* re, double* im) const noexcept
{
    transformFrom (srcRe, srcIm, re, im, stageSinFwd.data());
}

void Fft::inverseUnscaledFrom (const double* srcRe, const double* srcIm, double* re, double* im) const noexcept
{
    transformFrom (srcRe, srcIm, re, im, stageSinInv.data());
}

void Fft::forwardWindowed (const double* ringRe, const double* ringIm, const double* win, int start, double* re,
                           double* im) const noexcept
{
    const int mask = n - 1;
    const double* stageSin = stageSinFwd.data();
    // Four ring samples are loaded at once, which cannot run past the end if start is a multiple
    // of 4. With N = 16, start 12 reads 12 to 15 and then wraps to 0, but start 14 would read 14
    // to 17; such starts take the scalar path, which wraps each index.
    if (useAvx && n >= 16 && (start & 3) == 0)
    {
        fftkernels::firstStagesWindowedAvx (ringRe, ringIm, win, start, re, im, n, rev.data(), stageCos.data(), stageSin,
                                            threeFirst);
        laterStages (re, im, stageSin, threeFirst ? 8 : 4);
        return;
    }
    firstStages ([=] (int i, double& xr, double& xi)
                 {
                     const int j = (start + i) & mask;
                     xr = win[i] * ringRe[j];
                     xi = win[i] * ringIm[j];
                 },
                 re, im, stageSin);
    laterStages (re, im, stageSin);
}

void Fft::inverseMasked (const double* srcRe, const double* srcIm, const double* gains, double* re,
                         double* im) const noexcept
{
    const int half = n / 2;
    const double* stageSin = stageSinInv.data();
    if (useAvx && n >= 16)
    {
        fftkernels::firstStagesMaskedAvx (srcRe, srcIm, gains, re, im, n, rev.data(), stageCos.data(), stageSin,
                                          threeFirst);
        laterStages (re, im, stageSin, threeFirst ? 8 : 4);
        return;
    }
    firstStages ([=] (int i, double& xr, double& xi)
                 {
                     // For N = 8, bin 5 takes gains[3] like its mirror, bin 3, and bin 4 takes
                     // gains[4]. Equal gains on both keep the conjugate symmetry of a real
                     // signal's spectrum.
                     const double g = gains[i <= half ? i : n - i];
                     xr = srcRe[i] * g;
                     xi = srcIm[i] * g;
                 },
                 re, im, stageSin);
    laterStages (re, im, stageSin);
}

} // namespace tarvelo
