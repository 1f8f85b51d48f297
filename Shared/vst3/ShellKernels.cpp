#include "ShellKernels.h"
#include "Shared/dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#if defined (__SSE2__)
 #include <emmintrin.h>
#endif
#if defined (__x86_64__) && defined (__GNUC__)
 #include <immintrin.h>
#endif

namespace qv
{

namespace
{
   #if defined (__SSE2__)
    /** sanitise on four samples: kept where |x| < infinity (not for NaN). */
    inline __m128 sanitise4 (__m128 x) noexcept
    {
        const __m128 magnitude = _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
        return _mm_and_ps (x, _mm_cmplt_ps (magnitude, _mm_set1_ps (INFINITY)));
    }
   #endif

   #if defined (__x86_64__) && defined (__GNUC__)
    // Eight samples at a time where the processor has AVX, with the same
    // operations per sample as the forms below.
    #define QV_SHELL_AVX 1
    // Asked once when the library loads, not on the audio thread.
    const bool hasAvx = cpuHasAvx();

    __attribute__ ((target ("avx"), always_inline))
    inline __m256 sanitise8 (__m256 x) noexcept
    {
        const __m256 magnitude = _mm256_and_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
        return _mm256_and_ps (x, _mm256_cmp_ps (magnitude, _mm256_set1_ps (INFINITY), _CMP_LT_OQ));
    }

    /** The meter's sum and largest magnitude from its lanes, added in the
        order every meter pass adds them. */
    __attribute__ ((target ("avx"), always_inline))
    inline std::pair<double, float> finish (__m256d s0, __m256d s1, __m256 top) noexcept
    {
        double lanes[4];
        _mm256_storeu_pd (lanes, _mm256_add_pd (s0, s1));
        float tops[8];
        _mm256_storeu_ps (tops, top);
        return { (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]), *std::max_element (tops, tops + 8) };
    }

    __attribute__ ((target ("avx")))
    int meterAvx (const float* x, int n, double& sum, float& largest) noexcept
    {
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
        __m256 top = _mm256_setzero_ps();
        const __m256 magnitudeMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        int i = 0;
        for (; i + 8 <= n; i += 8)
        {
            const __m256 v = _mm256_loadu_ps (x + i);
            const __m256d lo = _mm256_cvtps_pd (_mm256_castps256_ps128 (v));
            const __m256d hi = _mm256_cvtps_pd (_mm256_extractf128_ps (v, 1));
            s0 = _mm256_add_pd (s0, _mm256_mul_pd (lo, lo));
            s1 = _mm256_add_pd (s1, _mm256_mul_pd (hi, hi));
            top = _mm256_max_ps (top, _mm256_and_ps (v, magnitudeMask));
        }
        const auto [total, most] = finish (s0, s1, top);
        sum += total;
        largest = std::max (largest, most);
        return i;
    }

    /** Eight samples of the bypass crossfade at rest, o = sanitise (d) x fade
        + keep x sanitise (o), d read from the ring at p with its wrap:
        written back and returned. */
    __attribute__ ((target ("avx"), always_inline)) inline
    __m256 restGroup (float* o, const float* ring, int ringLength, int p, __m256 fade, __m256 keep) noexcept
    {
        float wrapped[8];
        const float* d = ring + p;
        if (p + 8 > ringLength)
        {
            for (int j = 0; j < 8; ++j)
                wrapped[j] = ring[p + j < ringLength ? p + j : p + j - ringLength];
            d = wrapped;
        }
        const __m256 v = _mm256_add_ps (_mm256_mul_ps (sanitise8 (_mm256_loadu_ps (d)), fade),
                                        _mm256_mul_ps (keep, sanitise8 (_mm256_loadu_ps (o))));
        _mm256_storeu_ps (o, v);
        return v;
    }

    /** Eight samples into the meter's lanes, and the least magnitude. */
    __attribute__ ((target ("avx"), always_inline))
    inline void meterLanes (__m256 v, __m256 magnitudeMask, __m256d& s0, __m256d& s1, __m256& top, __m256& least) noexcept
    {
        const __m256 magnitude = _mm256_and_ps (v, magnitudeMask);
        least = _mm256_min_ps (least, magnitude);
        top = _mm256_max_ps (top, magnitude);
        const __m256d lo = _mm256_cvtps_pd (_mm256_castps256_ps128 (v));
        const __m256d hi = _mm256_cvtps_pd (_mm256_extractf128_ps (v, 1));
        s0 = _mm256_add_pd (s0, _mm256_mul_pd (lo, lo));
        s1 = _mm256_add_pd (s1, _mm256_mul_pd (hi, hi));
    }

    /** The bypass crossfade at rest with no dry share, eight samples at a
        time, and their meter (sum and largest magnitude): only the eights
        that are not all normal numbers are blended. */
    __attribute__ ((target ("avx")))
    std::pair<double, float> exactRest (float* o, const float* ring, int ringLength, int start, int n) noexcept
    {
        const __m256 f = _mm256_setzero_ps(), k = _mm256_set1_ps (1.0f);
        const __m256 magnitudeMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        const __m256 smallest = _mm256_set1_ps (std::numeric_limits<float>::min());
        const __m256 infinity = _mm256_set1_ps (INFINITY);
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
        __m256 top = _mm256_setzero_ps();
        for (int i = 0; i + 8 <= n; i += 8)
        {
            __m256 v = _mm256_loadu_ps (o + i);
            const __m256 magnitude = _mm256_and_ps (v, magnitudeMask);
            if (_mm256_movemask_ps (_mm256_and_ps (_mm256_cmp_ps (magnitude, smallest, _CMP_GE_OQ),
                                                   _mm256_cmp_ps (magnitude, infinity, _CMP_LT_OQ))) != 0xff)
                v = restGroup (o + i, ring, ringLength, start + i < ringLength ? start + i : start + i - ringLength, f, k);

            const __m256d lo = _mm256_cvtps_pd (_mm256_castps256_ps128 (v));
            const __m256d hi = _mm256_cvtps_pd (_mm256_extractf128_ps (v, 1));
            s0 = _mm256_add_pd (s0, _mm256_mul_pd (lo, lo));
            s1 = _mm256_add_pd (s1, _mm256_mul_pd (hi, hi));
            top = _mm256_max_ps (top, _mm256_and_ps (v, magnitudeMask));
        }
        return finish (s0, s1, top);
    }

    /** sanitise (d) x fade + keep x sanitise (o), eight samples at a time. */
    __attribute__ ((target ("avx")))
    int blendAvx (float* o, const float* d, float fade, float keep, int n) noexcept
    {
        const __m256 f = _mm256_set1_ps (fade), k = _mm256_set1_ps (keep);
        int i = 0;
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps (o + i, _mm256_add_ps (_mm256_mul_ps (sanitise8 (_mm256_loadu_ps (d + i)), f),
                                                    _mm256_mul_ps (k, sanitise8 (_mm256_loadu_ps (o + i)))));
        return i;
    }

    /** The bypass crossfade at rest with no dry share (fade 0, keep 1) and
        the meter in one pass, eight samples at a time (see restChannel):
        returns how many samples it did. With fade 0, d x 0 + 1 x sanitise (o)
        is o itself wherever o is a normal number: only zeros, denormals
        (their sign, their flush) and what sanitise cleans need d. */
    __attribute__ ((target ("avx")))
    int restAvx (float* o, const float* ring, int ringLength, int start, int n, double& sum, float& largest) noexcept
    {
        // First as if every sample were normal and finite, o left as it is:
        // a value that is not finite shows in the sum of squares, one below
        // the smallest normal number in the least magnitude. Either one, and
        // the channel is done again, the exact way.
        const __m256 magnitudeMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        const __m256 smallest = _mm256_set1_ps (std::numeric_limits<float>::min());
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
        __m256 top = _mm256_setzero_ps(), least = _mm256_set1_ps (INFINITY);
        int i = 0;
        for (; i + 16 <= n; i += 16)
        {
            meterLanes (_mm256_loadu_ps (o + i), magnitudeMask, s0, s1, top, least);
            meterLanes (_mm256_loadu_ps (o + i + 8), magnitudeMask, s0, s1, top, least);
        }
        if (i + 8 <= n)
        {
            meterLanes (_mm256_loadu_ps (o + i), magnitudeMask, s0, s1, top, least);
            i += 8;
        }
        auto result = finish (s0, s1, top);
        if (! (_mm256_movemask_ps (_mm256_cmp_ps (least, smallest, _CMP_GE_OQ)) == 0xff && std::isfinite (result.first)))
            result = exactRest (o, ring, ringLength, start, n);
        sum += result.first;
        largest = std::max (largest, result.second);
        return i;
    }
   #endif

    /** o[i] = sanitise (d[i]) x fade + keep x sanitise (o[i]): the bypass crossfade at rest
        (the same float operations per sample as the moving form). */
    template <bool vector>
    void blendAtRest (float* o, const float* d, float fade, float keep, int n) noexcept
    {
        int i = 0;
       #if defined (QV_SHELL_AVX)
        if constexpr (vector)
            i = blendAvx (o, d, fade, keep, n);
       #endif
       #if defined (__SSE2__)
        const __m128 f = _mm_set1_ps (fade), k = _mm_set1_ps (keep);
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps (o + i, _mm_add_ps (_mm_mul_ps (sanitise4 (_mm_loadu_ps (d + i)), f),
                                              _mm_mul_ps (k, sanitise4 (_mm_loadu_ps (o + i)))));
       #endif
        for (; i < n; ++i)
            o[i] = sanitise (d[i]) * fade + keep * sanitise (o[i]);
    }

    /** The four-wide and single-sample part of meterInto, from x[0]. */
    void meterRest (const float* x, int n, double& sum, float& largest) noexcept
    {
        int i = 0;
       #if defined (__SSE2__)
        __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
        __m128 top = _mm_setzero_ps();
        const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        for (; i + 4 <= n; i += 4)
        {
            const __m128 v = _mm_loadu_ps (x + i);
            const __m128d lo = _mm_cvtps_pd (v), hi = _mm_cvtps_pd (_mm_movehl_ps (v, v));
            s0 = _mm_add_pd (s0, _mm_mul_pd (lo, lo));
            s1 = _mm_add_pd (s1, _mm_mul_pd (hi, hi));
            top = _mm_max_ps (top, _mm_and_ps (v, magnitudeMask));
        }
        double lanes[2];
        _mm_storeu_pd (lanes, _mm_add_pd (s0, s1));
        sum += lanes[0] + lanes[1];
        float tops[4];
        _mm_storeu_ps (tops, top);
        largest = std::max ({ largest, tops[0], tops[1], tops[2], tops[3] });
       #endif
        for (; i < n; ++i)
        {
            sum += (double) x[i] * (double) x[i];
            largest = std::max (largest, std::abs (x[i]));
        }
    }

    template <bool vector>
    void meterInto (const float* x, int n, double& sum, float& largest) noexcept
    {
        int i = 0;
       #if defined (QV_SHELL_AVX)
        if constexpr (vector)
            i = meterAvx (x, n, sum, largest);
       #endif
        meterRest (x + i, n - i, sum, largest);
    }

    template <bool vector>
    void restChannel (float* o, const float* ring, int ringLength, int start, int n, float fade, float keep,
                      double& sum, float& largest) noexcept
    {
       #if defined (QV_SHELL_AVX)
        if (vector && fade == 0.0f && keep == 1.0f)
        {
            int i = restAvx (o, ring, ringLength, start, n, sum, largest);
            const int done = i;
            for (int p = start + i < ringLength ? start + i : start + i - ringLength; i < n;
                 ++i, p = p + 1 < ringLength ? p + 1 : 0)
                o[i] = sanitise (ring[p]) * fade + keep * sanitise (o[i]);
            meterRest (o + done, n - done, sum, largest);
            return;
        }
       #endif
        for (int i = 0, p = start; i < n;)
        {
            const int run = std::min (n - i, ringLength - p);
            blendAtRest<vector> (o + i, ring + p, fade, keep, run);
            i += run;
            p = p + run < ringLength ? p + run : 0;
        }
        meterInto<vector> (o, n, sum, largest);
    }

    constexpr ShellKernels plainTable { meterInto<false>, restChannel<false> };
   #if defined (QV_SHELL_AVX)
    constexpr ShellKernels avxTable { meterInto<true>, restChannel<true> };
   #else
    constexpr const ShellKernels& avxTable = plainTable;
    constexpr bool hasAvx = false;
   #endif
}

const ShellKernels& shellKernels() noexcept
{
    return hasAvx ? avxTable : plainTable;
}

const ShellKernels& shellKernels (bool vector) noexcept
{
    return vector && hasAvx ? avxTable : plainTable;
}

} // namespace qv
