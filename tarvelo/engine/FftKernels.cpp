#include "FftKernels.h"
#include "Shared/dsp/CpuFeatures.h"
#include "Shared/dsp/Simd.h"

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace tarvelo::fftkernels
{

namespace
{
   #if ! defined (__SSE2__)
    inline void stageScalar (double* re, double* im, int n, int m, const double* wrT, const double* wiT) noexcept
    {
        const int len = 2 * m;
        for (int s = 0; s < n; s += len)
        {
            double* __restrict ar = re + s;
            double* __restrict ai = im + s;
            double* __restrict br = re + s + m;
            double* __restrict bi = im + s + m;
            for (int j = 0; j < m; ++j)
            {
                const double wr = wrT[j], wi = wiT[j];
                const double xr = br[j] * wr - bi[j] * wi;
                const double xi = br[j] * wi + bi[j] * wr;
                br[j] = ar[j] - xr; bi[j] = ai[j] - xi;
                ar[j] = ar[j] + xr; ai[j] = ai[j] + xi;
            }
        }
    }
   #endif

   #if defined (__SSE2__)
    inline void stageSse2 (double* re, double* im, int n, int m, const double* wrT, const double* wiT) noexcept
    {
        const int len = 2 * m;
        for (int s = 0; s < n; s += len)
        {
            double* ar = re + s;
            double* ai = im + s;
            double* br = re + s + m;
            double* bi = im + s + m;
            for (int j = 0; j < m; j += 2)
            {
                const __m128d wr = _mm_loadu_pd (wrT + j), wi = _mm_loadu_pd (wiT + j);
                const __m128d vbr = _mm_loadu_pd (br + j), vbi = _mm_loadu_pd (bi + j);
                const __m128d var = _mm_loadu_pd (ar + j), vai = _mm_loadu_pd (ai + j);
                const __m128d xr = _mm_sub_pd (_mm_mul_pd (vbr, wr), _mm_mul_pd (vbi, wi));
                const __m128d xi = _mm_add_pd (_mm_mul_pd (vbr, wi), _mm_mul_pd (vbi, wr));
                _mm_storeu_pd (br + j, _mm_sub_pd (var, xr));
                _mm_storeu_pd (bi + j, _mm_sub_pd (vai, xi));
                _mm_storeu_pd (ar + j, _mm_add_pd (var, xr));
                _mm_storeu_pd (ai + j, _mm_add_pd (vai, xi));
            }
        }
    }
   #endif

   #if defined (QV_SIMD_AVX)
    using namespace qv::simd;

    /** x = b w; b = a - x; a = a + x, four butterflies at once. */
    QV_AVX_INLINE void butterfly (D4& ar, D4& ai, D4& br, D4& bi, D4 wr, D4 wi) noexcept
    {
        const D4 xr = br * wr - bi * wi;
        const D4 xi = br * wi + bi * wr;
        br = ar - xr; bi = ai - xi;
        ar = ar + xr; ai = ai + xi;
    }

    /** The butterfly with the twiddle 1 (k = 0): x = b. */
    QV_AVX_INLINE void butterflyOne (D4& ar, D4& ai, D4& br, D4& bi) noexcept
    {
        const D4 xr = br, xi = bi;
        br = ar - xr; bi = ai - xi;
        ar = ar + xr; ai = ai + xi;
    }

    /** The butterflies of stage m on (p0, p1) and (p2, p3) with twiddle w,
        then those of stage 2m on (p0, p2) with u and (p1, p3) with v, with
        p_i = i m from r0 and i0, while the four values sit in registers. */
    QV_AVX_INLINE void stagePairAvx (double* r0, double* i0, int m, D4 wr, D4 wi, D4 ur, D4 ui, D4 vr, D4 vi) noexcept
    {
        D4 a0r = load (r0), a0i = load (i0);
        D4 a1r = load (r0 + m), a1i = load (i0 + m);
        D4 a2r = load (r0 + 2 * m), a2i = load (i0 + 2 * m);
        D4 a3r = load (r0 + 3 * m), a3i = load (i0 + 3 * m);
        butterfly (a0r, a0i, a1r, a1i, wr, wi);
        butterfly (a2r, a2i, a3r, a3i, wr, wi);
        butterfly (a0r, a0i, a2r, a2i, ur, ui);
        butterfly (a1r, a1i, a3r, a3i, vr, vi);
        store (r0, a0r); store (i0, a0i);
        store (r0 + m, a1r); store (i0 + m, a1i);
        store (r0 + 2 * m, a2r); store (i0 + 2 * m, a2i);
        store (r0 + 3 * m, a3r); store (i0 + 3 * m, a3i);
    }

    /** Stages m and 2m over the whole array: stagePairAvx at s + j for the
        groups s of 4m and j = 0, 4 .. m - 4, the twiddles of j from the
        stage tables. M > 0 fixes m when the code is built. */
    template <int M>
    QV_AVX_INLINE void stagePairPassAvx (double* re, double* im, int n, int m, const double* cosTab, const double* sinTab) noexcept
    {
        if constexpr (M > 0)
            m = M;
        const double* w1r = cosTab + (m - 1);
        const double* w1i = sinTab + (m - 1);
        const double* w2r = cosTab + (2 * m - 1);
        const double* w2i = sinTab + (2 * m - 1);
        for (int s = 0; s < n; s += 4 * m)
            for (int j = 0; j < m; j += 4)
                stagePairAvx (re + s + j, im + s + j, m, load (w1r + j), load (w1i + j), load (w2r + j), load (w2i + j),
                              load (w2r + j + m), load (w2i + j + m));
    }

    /** Stages m, 2m .. N/2 (m = 4 or 8), two at a time where possible, a
        last single stage where their count is odd. Same butterflies, same
        order of dependent steps. */
    QV_AVX
    void stagesAvx (double* re, double* im, int n, int m, const double* cosTab, const double* sinTab) noexcept
    {
        if (m == 4 && 2 * m < n)
        {
            // Stages 4 and 8: one group of four per 16 points, so the
            // twiddles stay in registers for the whole pass.
            const D4 wr = load (cosTab + 3), wi = load (sinTab + 3);
            const D4 ur = load (cosTab + 7), ui = load (sinTab + 7);
            const D4 vr = load (cosTab + 11), vi = load (sinTab + 11);
            for (int s = 0; s < n; s += 16)
                stagePairAvx (re + s, im + s, 4, wr, wi, ur, ui, vr, vi);
            m = 16;
        }
        else if (m == 8 && 2 * m < n)
        {
            // Stages 8 and 16: two groups of four per 32 points, unrolled.
            stagePairPassAvx<8> (re, im, n, m, cosTab, sinTab);
            m = 32;
        }
        for (; 2 * m < n; m *= 4)
            stagePairPassAvx<0> (re, im, n, m, cosTab, sinTab);

        for (; m < n; m *= 2)    // a last single stage
        {
            const double* wrT = cosTab + (m - 1);
            const double* wiT = sinTab + (m - 1);
            for (int s = 0; s < n; s += 2 * m)
                for (int j = 0; j < m; j += 4)
                {
                    double* ar = re + s + j;
                    double* ai = im + s + j;
                    D4 var = load (ar), vai = load (ai);
                    D4 vbr = load (ar + m), vbi = load (ai + m);
                    const D4 wr = load (wrT + j), wi = load (wiT + j);
                    butterfly (var, vai, vbr, vbi, wr, wi);
                    store (ar, var); store (ai, vai);
                    store (ar + m, vbr); store (ai + m, vbi);
                }
        }
    }

    /** Rows of the 4 x 4 block (a0 .. a3 over four groups) stored as four
        groups of four at out + at[g]. */
    QV_AVX_INLINE void transposedStore (double* out, const int* at, D4 a0, D4 a1, D4 a2, D4 a3) noexcept
    {
        const D4 t0 = _mm256_unpacklo_pd (a0, a1), t1 = _mm256_unpackhi_pd (a0, a1);
        const D4 t2 = _mm256_unpacklo_pd (a2, a3), t3 = _mm256_unpackhi_pd (a2, a3);
        store (out + at[0], _mm256_permute2f128_pd (t0, t2, 0x20));
        store (out + at[1], _mm256_permute2f128_pd (t1, t3, 0x20));
        store (out + at[2], _mm256_permute2f128_pd (t0, t2, 0x31));
        store (out + at[3], _mm256_permute2f128_pd (t1, t3, 0x31));
    }

    /** The first two stages from a source in natural order, four groups at
        a time. Group s = rev(R) (R < N/4) reads its inputs rev(s + t) =
        R + {0, N/2, N/4, 3N/4}[t], so four consecutive R load as vectors; the
        four results of each group are transposed back into place. The same
        butterflies as the scalar pass. */
    // The passes below read their inputs as four runs of consecutive ones,
    // each N/4 long at the most: low (first) and high (first) give the run
    // from input first on (first below N/2, and at or above it).

    /** Inputs i .. i + 3 as they are. */
    struct PlainLoad
    {
        const double* re;
        const double* im;
        QV_AVX_INLINE void operator() (int i, D4& r, D4& m) const noexcept
        {
            r = load (re + i);
            m = load (im + i);
        }
        PlainLoad low (int first) const noexcept { return { re + first, im + first }; }
        PlainLoad high (int first) const noexcept { return low (first); }
    };

    /** Inputs win[i] x ring[(start + i) mod N]; start is a multiple of 4. */
    struct WindowedLoad
    {
        const double* ringRe;
        const double* ringIm;
        const double* win;
        int start, mask;
        QV_AVX_INLINE void operator() (int i, D4& r, D4& m) const noexcept
        {
            const int j = (start + i) & mask;
            const D4 w = load (win + i);
            r = w * load (ringRe + j);
            m = w * load (ringIm + j);
        }
        WindowedLoad low (int first) const noexcept { return { ringRe, ringIm, win + first, start + first, mask }; }
        WindowedLoad high (int first) const noexcept { return low (first); }
    };

    /** Inputs w[i] x x[i] of one run straight on: a run of the ring that
        does not wrap with its window, or spectrum bins with their gains. */
    struct ScaledRun
    {
        const double* re;
        const double* im;
        const double* w;
        QV_AVX_INLINE void operator() (int i, D4& r, D4& m) const noexcept
        {
            const D4 s = load (w + i);
            r = s * load (re + i);
            m = s * load (im + i);
        }
    };

    /** The same where start is a multiple of N/4, so that no run of N/4
        inputs wraps round the ring: each run reads the ring straight on. */
    struct QuarterWindowedLoad
    {
        const double* ringRe;
        const double* ringIm;
        const double* win;
        int start, mask;
        ScaledRun low (int first) const noexcept
        {
            const int j = (start + first) & mask;
            return { ringRe + j, ringIm + j, win + first };
        }
        ScaledRun high (int first) const noexcept { return low (first); }
    };

    /** Inputs x[i] x ga[i] for i <= N/2 and x[i] x ga[N - i] above: the same
        real gain on a bin and its mirror. */
    struct GainLoad
    {
        const double* re;
        const double* im;
        const double* ga;
        int n;
        /** From input first (at or above N/2) on: input i takes
            ga[N - first - i], so four of them load ga[N - first - i - 3 ..]
            with the lanes reversed. */
        struct High
        {
            const double* re;
            const double* im;
            const double* gaEnd;    // ga + N - first - 3
            QV_AVX_INLINE void operator() (int i, D4& r, D4& m) const noexcept
            {
                const D4 v = load (gaEnd - i);
                const D4 g = _mm256_permute_pd (_mm256_permute2f128_pd (v, v, 1), 0x5);
                r = load (re + i) * g;
                m = load (im + i) * g;
            }
        };
        /** From input first (below N/2) on: the gains straight on. */
        ScaledRun low (int first) const noexcept { return { re + first, im + first, ga + first }; }
        High high (int first) const noexcept { return { re + first, im + first, ga + (n - first - 3) }; }
    };

    /** Two stages on the four-group block a0 .. a3: len 2 on (0, 1) and
        (2, 3), then len 4 with j = 0 on (0, 2) and j = 1 (twiddle v1) on
        (1, 3). */
    QV_AVX_INLINE void twoStagesAvx (D4& a0r, D4& a0i, D4& a1r, D4& a1i, D4& a2r, D4& a2i, D4& a3r, D4& a3i, D4 v1r,
                                     D4 v1i) noexcept
    {
        butterflyOne (a0r, a0i, a1r, a1i);
        butterflyOne (a2r, a2i, a3r, a3i);
        butterflyOne (a0r, a0i, a2r, a2i);
        butterfly (a1r, a1i, a3r, a3i, v1r, v1i);
    }

    template <typename Load>
    QV_AVX
    void firstTwoStagesAvx (const Load& input, double* re, double* im, int n, const int* rev, double w1r, double w1i) noexcept
    {
        const int q = n / 4;
        const auto in0 = input.low (0), in1 = input.low (q);
        const auto in2 = input.high (2 * q), in3 = input.high (3 * q);
        const D4 v1r = broadcast (w1r), v1i = broadcast (w1i);
        for (int R = 0; R < q; R += 4)
        {
            D4 a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i;
            in0 (R, a0r, a0i);
            in2 (R, a1r, a1i);
            in1 (R, a2r, a2i);
            in3 (R, a3r, a3i);
            twoStagesAvx (a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i, v1r, v1i);

            const int at[4] { rev[R], rev[R + 1], rev[R + 2], rev[R + 3] };
            transposedStore (re, at, a0r, a1r, a2r, a3r);
            transposedStore (im, at, a0i, a1i, a2i, a3i);
        }
    }

    /** The first three stages (len 2, 4 and 8) in one pass: as
        firstTwoStagesAvx, with each group s = rev(R) beside its len-8 partner
        s + 4 = rev(R + N/8), whose butterflies j = 0 .. 3 run on element j
        of both before they are stored. The same butterflies as stage by
        stage. */
    template <typename Load>
    QV_AVX
    void firstThreeStagesAvx (const Load& input, double* re, double* im, int n, const int* rev, const double* cosTab,
                              const double* sinTab) noexcept
    {
        const int q = n / 4, e = n / 8;
        const auto in0 = input.low (0), in1 = input.low (q);
        const auto in2 = input.high (2 * q), in3 = input.high (3 * q);
        const D4 v1r = broadcast (cosTab[2]), v1i = broadcast (sinTab[2]);
        for (int R = 0; R < e; R += 4)
        {
            D4 a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i;
            D4 b0r, b0i, b1r, b1i, b2r, b2i, b3r, b3i;
            in0 (R, a0r, a0i);
            in2 (R, a1r, a1i);
            in1 (R, a2r, a2i);
            in3 (R, a3r, a3i);
            in0 (R + e, b0r, b0i);
            in2 (R + e, b1r, b1i);
            in1 (R + e, b2r, b2i);
            in3 (R + e, b3r, b3i);
            twoStagesAvx (a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i, v1r, v1i);
            twoStagesAvx (b0r, b0i, b1r, b1i, b2r, b2i, b3r, b3i, v1r, v1i);

            // len 8 (m = 4, table at 3 + j; j = 0 is the twiddle 1).
            butterflyOne (a0r, a0i, b0r, b0i);
            {
                const D4 wr = broadcast (cosTab[4]), wi = broadcast (sinTab[4]);
                butterfly (a1r, a1i, b1r, b1i, wr, wi);
            }
            {
                const D4 wr = broadcast (cosTab[5]), wi = broadcast (sinTab[5]);
                butterfly (a2r, a2i, b2r, b2i, wr, wi);
            }
            {
                const D4 wr = broadcast (cosTab[6]), wi = broadcast (sinTab[6]);
                butterfly (a3r, a3i, b3r, b3i, wr, wi);
            }

            const int at[4] { rev[R], rev[R + 1], rev[R + 2], rev[R + 3] };
            const int bt[4] { at[0] + 4, at[1] + 4, at[2] + 4, at[3] + 4 };
            transposedStore (re, at, a0r, a1r, a2r, a3r);
            transposedStore (im, at, a0i, a1i, a2i, a3i);
            transposedStore (re, bt, b0r, b1r, b2r, b3r);
            transposedStore (im, bt, b0i, b1i, b2i, b3i);
        }
    }

    template <typename Load>
    void firstStagesFor (const Load& input, double* re, double* im, int n, const int* rev, const double* cosTab,
                         const double* sinTab, bool three) noexcept
    {
        if (three)
            firstThreeStagesAvx (input, re, im, n, rev, cosTab, sinTab);
        else
            firstTwoStagesAvx (input, re, im, n, rev, cosTab[2], sinTab[2]);
    }
   #endif
}

bool avxAvailable() noexcept
{
   #if defined (QV_SIMD_AVX)
    return qv::cpuHasAvx();
   #else
    return false;
   #endif
}

void stage (double* re, double* im, int n, int m, const double* wrT, const double* wiT) noexcept
{
   #if defined (__SSE2__)
    stageSse2 (re, im, n, m, wrT, wiT);
   #else
    stageScalar (re, im, n, m, wrT, wiT);
   #endif
}

#if defined (QV_SIMD_AVX)
void laterStagesAvx (double* re, double* im, int n, int m, const double* cosTab, const double* sinTab) noexcept
{
    stagesAvx (re, im, n, m, cosTab, sinTab);
}

void firstStagesAvx (const double* srcRe, const double* srcIm, double* re, double* im, int n, const int* rev,
                     const double* cosTab, const double* sinTab, bool three) noexcept
{
    firstStagesFor (PlainLoad { srcRe, srcIm }, re, im, n, rev, cosTab, sinTab, three);
}

void firstStagesWindowedAvx (const double* ringRe, const double* ringIm, const double* win, int start, double* re,
                             double* im, int n, const int* rev, const double* cosTab, const double* sinTab,
                             bool three) noexcept
{
    // A window starts every N/4 samples, so the rings' runs of N/4 usually
    // lie straight on.
    const int mask = n - 1;
    if (start % (n / 4) == 0)
        firstStagesFor (QuarterWindowedLoad { ringRe, ringIm, win, start, mask }, re, im, n, rev, cosTab, sinTab, three);
    else
        firstStagesFor (WindowedLoad { ringRe, ringIm, win, start, mask }, re, im, n, rev, cosTab, sinTab, three);
}

void firstStagesMaskedAvx (const double* srcRe, const double* srcIm, const double* gains, double* re, double* im,
                           int n, const int* rev, const double* cosTab, const double* sinTab, bool three) noexcept
{
    firstStagesFor (GainLoad { srcRe, srcIm, gains, n }, re, im, n, rev, cosTab, sinTab, three);
}
#else
// Never called where avxAvailable() is false.
void laterStagesAvx (double*, double*, int, int, const double*, const double*) noexcept {}
void firstStagesAvx (const double*, const double*, double*, double*, int, const int*, const double*, const double*,
                     bool) noexcept {}
void firstStagesWindowedAvx (const double*, const double*, const double*, int, double*, double*, int, const int*,
                             const double*, const double*, bool) noexcept {}
void firstStagesMaskedAvx (const double*, const double*, const double*, double*, double*, int, const int*,
                           const double*, const double*, bool) noexcept {}
#endif

} // namespace tarvelo::fftkernels
