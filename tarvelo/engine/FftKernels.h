#pragma once

namespace tarvelo::fftkernels
{

/* The transform's vector passes (see Fft for the butterflies they compute):
   every butterfly exactly as in the scalar form, only two or four
   independent ones at once, with no fused multiply-add, so the results are
   the same bit for bit. The AVX passes run only where the processor has AVX
   (Fft asks once, when it is built). Tables: the per-stage twiddles as Fft
   lays them out, stage m (half-length) from offset m - 1; rev the
   bit-reversal permutation. */

/** Whether the AVX passes can run on this processor. */
bool avxAvailable() noexcept;

/** One stage of half-length m (m >= 2, even) over the array, its twiddles
    wrT[j], wiT[j]: two butterflies at once where the processor has SSE2
    (every x86-64 one), one at a time elsewhere. */
void stage (double* re, double* im, int n, int m, const double* wrT, const double* wiT) noexcept;

/** AVX: stages m, 2m .. N/2 (m = 4 or 8), two at a time where possible, a
    last single stage where their count is odd. */
void laterStagesAvx (double* re, double* im, int n, int m, const double* cosTab, const double* sinTab) noexcept;

/** AVX, n >= 16: the first two stages (len 2 and 4), or with three the first
    three (len 2, 4 and 8: n >= 32, for an odd number of stages), from a
    source in natural order into re/im in place for the later stages. */
void firstStagesAvx (const double* srcRe, const double* srcIm, double* re, double* im, int n, const int* rev,
                     const double* cosTab, const double* sinTab, bool three) noexcept;

/** The same from a windowed ring: input i is win[i] x ring[(start + i) mod n];
    start is a multiple of 4. */
void firstStagesWindowedAvx (const double* ringRe, const double* ringIm, const double* win, int start, double* re,
                             double* im, int n, const int* rev, const double* cosTab, const double* sinTab,
                             bool three) noexcept;

/** The same from a spectrum with the real gain gains[k] on bin k and its
    mirror n - k (n/2 + 1 gains). */
void firstStagesMaskedAvx (const double* srcRe, const double* srcIm, const double* gains, double* re, double* im,
                           int n, const int* rev, const double* cosTab, const double* sinTab, bool three) noexcept;

} // namespace tarvelo::fftkernels
