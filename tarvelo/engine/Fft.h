#pragma once

#include <cstddef>
#include <vector>
#include "CacheLineAllocator.h"

namespace tarvelo
{

/** In-place complex radix-2 transform of one power-of-two length, on separate
    real and imaginary arrays. Decimation in time: bit-reversal, then stages
    len = 2, 4 .. N with twiddles w = cos(2 pi k / N) -+ i sin(2 pi k / N),
    k = j N / len. The butterfly is
        x = b w;  b = a - x;  a = a + x
    with x computed exactly as xr = br wr - bi wi, xi = br wi + bi wr,
    except where w = 1 (k = 0) in the first pass (len 2, 4, and 8 when the
    stage count is odd): there x = b. For finite inputs that is the same
    value up to the sign of a zero, and a zero's sign never reaches a
    nonzero result of sums and products, nor a power, nor a sum onto +0.
    The forward transform is unscaled; the inverse divides by N.
    Tables are built once by the constructor; transforms never allocate. */
class Fft
{
public:
    /** size: a power of two, at least 4. AVX is used when the processor has
        it, unless useAvxIfPresent is false (the plain form, for checks). */
    explicit Fft (int size, bool useAvxIfPresent = true);

    int size() const noexcept { return n; }

    void forward (double* re, double* im) const noexcept;
    void inverse (double* re, double* im) const noexcept;

    /** Forward transform of src into re/im (not in place). */
    void forwardFrom (const double* srcRe, const double* srcIm, double* re, double* im) const noexcept;

    /** Inverse transform of src into re/im without the final division by N,
        for a caller that folds 1/N into its next multiplication. */
    void inverseUnscaledFrom (const double* srcRe, const double* srcIm, double* re, double* im) const noexcept;

    /** Forward transform of the windowed ring: input i is
        win[i] x ring[(start + i) mod N], the oldest sample first. The same
        bits as windowing into arrays and forwardFrom. */
    void forwardWindowed (const double* ringRe, const double* ringIm, const double* win, int start, double* re,
                          double* im) const noexcept;

    /** Inverse transform, without the division by N, of the spectrum with
        the real gain gains[k] on bin k and its mirror N - k (N/2 + 1 gains),
        into re/im. The same bits as applying the gains to the spectrum and
        inverseUnscaledFrom. */
    void inverseMasked (const double* srcRe, const double* srcIm, const double* gains, double* re,
                        double* im) const noexcept;

private:
    void transform (double* re, double* im, const double* stageSin) const noexcept;
    template <typename Load>
    void firstStages (Load&& load, double* re, double* im, const double* stageSin) const noexcept;
    void laterStages (double* re, double* im, const double* stageSin, int firstM = 4) const noexcept;
    void transformFrom (const double* srcRe, const double* srcIm, double* re, double* im, const double* stageSin) const noexcept;

    int n = 0;
    bool useAvx = false;
    // An odd number of stages: the first three in one pass, then pairs.
    bool threeFirst = false;
    // Index pairs (i, rev[i]) with i < rev[i], in increasing i.
    std::vector<int> swaps;
    std::vector<int> rev;
    // Twiddles laid out per stage, contiguous in j: stage with half-length m
    // starts at offset m - 1 (m = 1, 2, 4 .. N/2), holding cos(2 pi j / (2m)) and
    // -+sin of it.
    AlignedDoubles stageCos, stageSinFwd, stageSinInv;
};

} // namespace tarvelo
