#include "FrameKernels.h"
#include "CpuFeatures.h"
#include "FxProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#if defined (__x86_64__) && defined (__GNUC__)
 #include <immintrin.h>
#endif

namespace qv::fx
{

// Here, beside the loops that clean every sample, so they take it inline.
double Processor::clean (double v) noexcept
{
    if (std::isnan (v) || (v > -tiny && v < tiny))
        return 0.0;

    return std::clamp (v, -LIMIT, LIMIT);
}

namespace
{
    // The AVX parts of the loops: each does the whole groups of four or
    // eight and returns where the plain loop takes over.
   #if defined (__x86_64__) && defined (__GNUC__)
    #define QV_FRAME_AVX 1
    // Asked once when the library loads, not on the audio thread.
    const bool hasAvx = cpuHasAvx();

    // For a float v, the double comparisons with -+tiny fall where the float
    // ones with -+tinyAbove do (the smallest float at or above tiny), and the
    // clamps at +-LIMIT are exact: clean () on eight floats in float.
    const float tinyAbove = []
    {
        float t = (float) Processor::tiny;
        if ((double) t < Processor::tiny)
            t = std::nextafter (t, 1.0f);
        return t;
    }();

    __attribute__ ((target ("avx"), always_inline))
    inline __m256 clean8 (__m256 v) noexcept
    {
        const __m256 lo = _mm256_set1_ps ((float) -Processor::LIMIT), hi = _mm256_set1_ps ((float) Processor::LIMIT);
        // NaN and |v| < tiny fail both ordered comparisons and give 0.
        const __m256 keep = _mm256_or_ps (_mm256_cmp_ps (v, _mm256_set1_ps (-tinyAbove), _CMP_LE_OQ),
                                          _mm256_cmp_ps (v, _mm256_set1_ps (tinyAbove), _CMP_GE_OQ));
        return _mm256_and_ps (keep, _mm256_min_ps (_mm256_max_ps (v, lo), hi));
    }

    __attribute__ ((target ("avx"), always_inline))
    inline void storeDoubles (double* dst, __m256 v) noexcept
    {
        _mm256_storeu_pd (dst, _mm256_cvtps_pd (_mm256_castps256_ps128 (v)));
        _mm256_storeu_pd (dst + 4, _mm256_cvtps_pd (_mm256_extractf128_ps (v, 1)));
    }

    __attribute__ ((target ("avx")))
    int cleanAvx (const float* src, double* dst, int n) noexcept
    {
        int i = 0;
        for (; i + 8 <= n; i += 8)
            storeDoubles (dst + i, clean8 (_mm256_loadu_ps (src + i)));
        return i;
    }

    /** cleanRun (unless dst is null), and the cleaned samples as floats
        into line, and largest raised to their largest magnitude. */
    template <bool toDoubles>
    __attribute__ ((target ("avx")))
    int cleanIntoLineAvx (const float* src, double* dst, float* line, int n, float& largest) noexcept
    {
        const __m256 magnitudeMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        __m256 top = _mm256_setzero_ps();
        int i = 0;
        for (; i + 8 <= n; i += 8)
        {
            const __m256 c = clean8 (_mm256_loadu_ps (src + i));
            _mm256_storeu_ps (line + i, c);
            if constexpr (toDoubles)
                storeDoubles (dst + i, c);
            top = _mm256_max_ps (top, _mm256_and_ps (c, magnitudeMask));
        }
        float tops[8];
        _mm256_storeu_ps (tops, top);
        largest = std::max (largest, *std::max_element (tops, tops + 8));
        return i;
    }

    __attribute__ ((target ("avx")))
    int toDoubleAvx (const float* src, double* dst, int n) noexcept
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
            _mm256_storeu_pd (dst + i, _mm256_cvtps_pd (_mm_loadu_ps (src + i)));
        return i;
    }
   #endif

    template <bool vector>
    void cleanRun (const float* src, double* dst, int n) noexcept
    {
        int i = 0;
       #if defined (QV_FRAME_AVX)
        if constexpr (vector)
            i = cleanAvx (src, dst, n);
       #endif
        for (; i < n; ++i)
            dst[i] = Processor::clean (src[i]);
    }

    template <bool vector>
    void cleanIntoLine (const float* src, double* dst, float* line, int n, float& largest) noexcept
    {
        int i = 0;
       #if defined (QV_FRAME_AVX)
        if constexpr (vector)
            i = dst != nullptr ? cleanIntoLineAvx<true> (src, dst, line, n, largest)
                               : cleanIntoLineAvx<false> (src, dst, line, n, largest);
       #endif
        for (; i < n; ++i)
        {
            const double v = Processor::clean (src[i]);
            if (dst != nullptr)
                dst[i] = v;
            line[i] = (float) v;
            largest = std::max (largest, std::abs (line[i]));
        }
    }

    template <bool vector>
    void toDouble (const float* src, double* dst, int n) noexcept
    {
        int i = 0;
       #if defined (QV_FRAME_AVX)
        if constexpr (vector)
            i = toDoubleAvx (src, dst, n);
       #endif
        for (; i < n; ++i)
            dst[i] = (double) src[i];
    }

   #if defined (QV_FRAME_AVX)
    // s = (i + 1) / 128 for the usual full sub-block, divided once when the
    // library loads (the same divisions the ramps would make).
    const auto fullRamp = []
    {
        std::array<double, Processor::subBlock> t {};
        for (int i = 0; i < Processor::subBlock; ++i)
            t[(size_t) i] = (double) (i + 1) / (double) Processor::subBlock;
        return t;
    }();

    /** The wet share, gain and fade of four samples at ramp positions s, as
        mixRun has them. */
    __attribute__ ((target ("avx"), always_inline))
    inline void mixCoefficients (const Ramps& r, __m256d s, __m256d& wet, __m256d& g, __m256d& fade) noexcept
    {
        const __m256d one = _mm256_set1_pd (1.0), two = _mm256_set1_pd (2.0), three = _mm256_set1_pd (3.0);
        const __m256d byp = _mm256_add_pd (_mm256_set1_pd (r.b0), _mm256_mul_pd (_mm256_set1_pd (r.b1 - r.b0), s));
        wet = _mm256_mul_pd (_mm256_add_pd (_mm256_set1_pd (r.m0), _mm256_mul_pd (_mm256_set1_pd (r.m1 - r.m0), s)),
                             _mm256_sub_pd (one, byp));
        const __m256d gn = _mm256_add_pd (_mm256_set1_pd (r.g0), _mm256_mul_pd (_mm256_set1_pd (r.g1 - r.g0), s));
        g = _mm256_add_pd (gn, _mm256_mul_pd (byp, _mm256_sub_pd (one, gn)));
        const __m256d u = _mm256_add_pd (_mm256_set1_pd (r.u0), _mm256_mul_pd (_mm256_set1_pd (r.u1 - r.u0), s));
        fade = _mm256_mul_pd (_mm256_mul_pd (u, u), _mm256_sub_pd (three, _mm256_mul_pd (two, u)));
    }

    /** The mix loop; with unity, gain and fade are exactly 1 on every sample
        and their products are left out. x 1 returns its operand, but for a
        double denormal that a flush makes a zero of its sign: the float it
        would give is that zero all the same, and the peak goes out as that
        float too. */
    template <bool unity>
    __attribute__ ((target ("avx")))
    int mixLoop (const double* inL, const double* inR, const float* dL, const float* dR, float* outL, float* outR,
                 int m, const Ramps& r, bool still, __m256d wet, __m256d g, __m256d fade, bool& faulty, double& peak) noexcept
    {
        const __m256d vm = _mm256_set1_pd ((double) m);
        const __m256d hi = _mm256_set1_pd (Processor::outputBound);
        const __m256d magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
        const bool full = m == Processor::subBlock;
        __m256d largest = _mm256_set1_pd (peak);
        __m256d allOk = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
        int i = 0;
        for (; i + 4 <= m; i += 4)
        {
            if (! still)
                mixCoefficients (r, full ? _mm256_loadu_pd (fullRamp.data() + i)
                                         : _mm256_div_pd (_mm256_set_pd (i + 4, i + 3, i + 2, i + 1), vm),
                                 wet, g, fade);

            const __m256d xL = _mm256_cvtps_pd (_mm_loadu_ps (dL + i)), xR = _mm256_cvtps_pd (_mm_loadu_ps (dR + i));
            __m256d vL = _mm256_add_pd (xL, _mm256_mul_pd (wet, _mm256_sub_pd (_mm256_loadu_pd (inL + i), xL)));
            __m256d vR = _mm256_add_pd (xR, _mm256_mul_pd (wet, _mm256_sub_pd (_mm256_loadu_pd (inR + i), xR)));
            if constexpr (! unity)
            {
                vL = _mm256_mul_pd (_mm256_mul_pd (vL, g), fade);
                vR = _mm256_mul_pd (_mm256_mul_pd (vR, g), fade);
            }

            // |v| < bound is -bound < v < bound, and an ordered comparison
            // that NaN fails too; the magnitudes serve the peak as well.
            const __m256d aL = _mm256_and_pd (vL, magnitude), aR = _mm256_and_pd (vR, magnitude);
            const __m256d ok = _mm256_and_pd (_mm256_cmp_pd (aL, hi, _CMP_LT_OQ), _mm256_cmp_pd (aR, hi, _CMP_LT_OQ));
            allOk = _mm256_and_pd (allOk, ok);
            _mm_storeu_ps (outL + i, _mm256_cvtpd_ps (_mm256_and_pd (ok, vL)));
            if (outR != nullptr)
                _mm_storeu_ps (outR + i, _mm256_cvtpd_ps (_mm256_and_pd (ok, vR)));
            largest = _mm256_max_pd (largest, _mm256_and_pd (ok, _mm256_max_pd (aL, aR)));
        }
        if (_mm256_movemask_pd (allOk) != 0xf)
            faulty = true;
        __m128d h = _mm_max_pd (_mm256_castpd256_pd128 (largest), _mm256_extractf128_pd (largest, 1));
        h = _mm_max_sd (h, _mm_unpackhi_pd (h, h));
        peak = _mm_cvtsd_f64 (h);
        return i;
    }

    __attribute__ ((target ("avx")))
    int mixAvx (const double* inL, const double* inR, const float* dL, const float* dR, float* outL, float* outR,
                int m, const Ramps& r, bool& faulty, double& peak) noexcept
    {
        const __m256d one = _mm256_set1_pd (1.0);
        // With no glide moving, every step is 0 x s (the same zero for every
        // s > 0), so each sample's coefficients are those of s = 1: taken once.
        const bool still = r.m1 - r.m0 == 0.0 && r.g1 - r.g0 == 0.0 && r.b1 - r.b0 == 0.0 && r.u1 - r.u0 == 0.0;
        __m256d wet = _mm256_setzero_pd(), g = wet, fade = wet;
        if (still)
        {
            mixCoefficients (r, one, wet, g, fade);
            const __m256d unit = _mm256_and_pd (_mm256_cmp_pd (g, one, _CMP_EQ_OQ), _mm256_cmp_pd (fade, one, _CMP_EQ_OQ));
            if (_mm256_movemask_pd (unit) == 0xf)
                return mixLoop<true> (inL, inR, dL, dR, outL, outR, m, r, still, wet, g, fade, faulty, peak);
        }
        return mixLoop<false> (inL, inR, dL, dR, outL, outR, m, r, still, wet, g, fade, faulty, peak);
    }

   #endif

    template <bool vector>
    bool mixRun (const double* inL, const double* inR, const float* dL, const float* dR, float* outL, float* outR,
                 int m, const Ramps& r, double& peak) noexcept
    {
        bool faulty = false;
        int i = 0;
       #if defined (QV_FRAME_AVX)
        if constexpr (vector)
            i = mixAvx (inL, inR, dL, dR, outL, outR, m, r, faulty, peak);
       #endif
        for (; i < m; ++i)
        {
            const double s = (double) (i + 1) / (double) m;
            const double byp = r.b0 + (r.b1 - r.b0) * s;
            const double wet = (r.m0 + (r.m1 - r.m0) * s) * (1.0 - byp);
            const double gn = r.g0 + (r.g1 - r.g0) * s;
            const double g = gn + byp * (1.0 - gn);     // bypass pulls the gain to unity
            const double u = r.u0 + (r.u1 - r.u0) * s;
            const double fade = u * u * (3.0 - 2.0 * u);  // S-curve, no corner

            const double xL = dL[i], xR = dR[i];
            double vL = (xL + wet * (inL[i] - xL)) * g * fade;
            double vR = (xR + wet * (inR[i] - xR)) * g * fade;

            // The negated test also catches NaN.
            if (! (vL > -Processor::outputBound && vL < Processor::outputBound
                   && vR > -Processor::outputBound && vR < Processor::outputBound))
            {
                vL = vR = 0.0;
                faulty = true;
            }
            outL[i] = (float) vL;
            if (outR != nullptr)
                outR[i] = (float) vR;
            peak = std::max (peak, std::max (std::abs (vL), std::abs (vR)));
        }
        return faulty;
    }

    // The plain forms, and the AVX forms with the plain loop for what is left.
    constexpr FrameKernels plainTable { cleanRun<false>, cleanIntoLine<false>, toDouble<false>, mixRun<false> };
   #if defined (QV_FRAME_AVX)
    constexpr FrameKernels avxTable { cleanRun<true>, cleanIntoLine<true>, toDouble<true>, mixRun<true> };
   #else
    constexpr const FrameKernels& avxTable = plainTable;
    constexpr bool hasAvx = false;
   #endif
}

const FrameKernels& frameKernels() noexcept
{
    return hasAvx ? avxTable : plainTable;
}

const FrameKernels& frameKernels (bool vector) noexcept
{
    return vector && hasAvx ? avxTable : plainTable;
}

} // namespace qv::fx
