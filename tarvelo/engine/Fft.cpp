#include "Fft.h"

#include <cmath>
#if defined (__x86_64__) || defined (__SSE2__)
 #include <immintrin.h>
#endif

namespace tarvelo
{

namespace
{
    bool cpuHasAvx() noexcept;
}

Fft::Fft (int size) : n (size), useAvx (cpuHasAvx())
{
    const double pi = 3.14159265358979323846;
    const int halfN = n / 2;
    cosT.resize ((size_t) halfN);
    sinT.resize ((size_t) halfN);
    for (int k = 0; k < halfN; ++k)
    {
        cosT[(size_t) k] = std::cos (2.0 * pi * k / n);
        sinT[(size_t) k] = std::sin (2.0 * pi * k / n);
    }

    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    for (int i = 0; i < n; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        if (i < r)
        {
            swaps.push_back (i);
            swaps.push_back (r);
        }
    }

    stageCos.resize ((size_t) (n > 1 ? n - 1 : 1));
    stageSinFwd.resize (stageCos.size());
    stageSinInv.resize (stageCos.size());
    for (int m = 1; m < n; m *= 2)
    {
        const int stride = n / (2 * m);
        for (int j = 0; j < m; ++j)
        {
            const size_t at = (size_t) (m - 1 + j);
            stageCos[at] = cosT[(size_t) (j * stride)];
            stageSinFwd[at] = -sinT[(size_t) (j * stride)];
            stageSinInv[at] = sinT[(size_t) (j * stride)];
        }
    }
}

namespace
{
    /** One stage of butterflies with half-length m (m >= 2, even). Every
        butterfly is computed exactly as in the scalar form; the vector forms
        only compute two or four independent butterflies at once (no fused
        multiply-add, so the results are the same bit for bit). */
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

   #if defined (__x86_64__) && defined (__GNUC__)
    __attribute__ ((target ("avx")))
    void stagesAvx (double* re, double* im, int n, const double* cosTab, const double* sinTab) noexcept
    {
        for (int m = 4; m < n; m *= 2)
        {
            const double* wrT = cosTab + (m - 1);
            const double* wiT = sinTab + (m - 1);
            const int len = 2 * m;
            for (int s = 0; s < n; s += len)
            {
                double* ar = re + s;
                double* ai = im + s;
                double* br = re + s + m;
                double* bi = im + s + m;
                for (int j = 0; j < m; j += 4)
                {
                    const __m256d wr = _mm256_loadu_pd (wrT + j), wi = _mm256_loadu_pd (wiT + j);
                    const __m256d vbr = _mm256_loadu_pd (br + j), vbi = _mm256_loadu_pd (bi + j);
                    const __m256d var = _mm256_loadu_pd (ar + j), vai = _mm256_loadu_pd (ai + j);
                    const __m256d xr = _mm256_sub_pd (_mm256_mul_pd (vbr, wr), _mm256_mul_pd (vbi, wi));
                    const __m256d xi = _mm256_add_pd (_mm256_mul_pd (vbr, wi), _mm256_mul_pd (vbi, wr));
                    _mm256_storeu_pd (br + j, _mm256_sub_pd (var, xr));
                    _mm256_storeu_pd (bi + j, _mm256_sub_pd (vai, xi));
                    _mm256_storeu_pd (ar + j, _mm256_add_pd (var, xr));
                    _mm256_storeu_pd (ai + j, _mm256_add_pd (vai, xi));
                }
            }
        }
    }

    bool cpuHasAvx() noexcept
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
    }
   #else
    bool cpuHasAvx() noexcept { return false; }
   #endif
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

    // len = 2: the twiddle is cos 0 = 1, -+sin 0 = 0, so x = b (up to the sign of a zero).
    for (int s = 0; s + 1 < n; s += 2)
    {
        const double xr = re[s + 1], xi = im[s + 1];
        re[s + 1] = re[s] - xr; im[s + 1] = im[s] - xi;
        re[s] = re[s] + xr;     im[s] = im[s] + xi;
    }

    const double* cosTab = stageCos.data();
    int m = 2;
   #if defined (__x86_64__) && defined (__GNUC__)
    if (useAvx && n >= 8)
    {
        stageSse2 (re, im, n, 2, cosTab + 1, stageSin + 1);
        stagesAvx (re, im, n, cosTab, stageSin);
        return;
    }
   #endif
    for (; m < n; m *= 2)
    {
       #if defined (__SSE2__)
        stageSse2 (re, im, n, m, cosTab + (m - 1), stageSin + (m - 1));
       #else
        stageScalar (re, im, n, m, cosTab + (m - 1), stageSin + (m - 1));
       #endif
    }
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

} // namespace tarvelo
