#include "EngineKernels.h"

#include <algorithm>
#include "Shared/dsp/CpuFeatures.h"
#include "Shared/dsp/Simd.h"
#include "SpectralState.h"

// GCC builds the element-wise loops twice, vectorised (as -O3 would): as
// they are, and for AVX. Other compilers take the plain copy for both tables.
#if defined (__x86_64__) && defined (__GNUC__) && ! defined (__clang__)
 #define QV_ENGINE_LOOPS_AVX 1
#endif

namespace tarvelo
{

namespace
{
   #if defined (__GNUC__) && ! defined (__clang__)
    #pragma GCC push_options
    #pragma GCC optimize ("tree-vectorize")
   #endif
    namespace plain
    {
       #include "EngineKernelLoops.inc"
    }
   #if defined (QV_ENGINE_LOOPS_AVX)
    #pragma GCC target ("avx")
    namespace avx
    {
       #include "EngineKernelLoops.inc"
    }
   #endif
   #if defined (__GNUC__) && ! defined (__clang__)
    #pragma GCC pop_options
   #endif

    namespace plain
    {
        void bandSums (const SpectralState& st, double (*sum4)[4], double* sm, double* c) noexcept
        {
            const double* PX = st.PX.data();
            const double* PR = st.PR.data();
            const double* PB = st.PB.data();
            const double* GA = st.GA.data();
            for (int i = 0; i < st.narrowCount; ++i)
            {
                const int b = st.narrowBand[i];
                double* out = sum4[b];
                const int k = st.k0[b];
                const double q = st.kfr[b];
                out[0] = PX[k] * (1.0 - q) + PX[k + 1] * q;
                out[1] = PR[k] * (1.0 - q) + PR[k + 1] * q;
                out[2] = PB[k] * (1.0 - q) + PB[k + 1] * q;
                out[3] = GA[k] * GA[k] * PX[k] * (1.0 - q) + GA[k + 1] * GA[k + 1] * PX[k + 1] * q;
                sm[b] = GA[k] * (1.0 - q) + GA[k + 1] * q;
                c[b] = 1.0;
            }
            for (int i = 0; i < st.wideCount; ++i)
            {
                const int b = st.wideBand[i];
                double sx = 0.0, sr = 0.0, sb = 0.0, so = 0.0, m = 0.0;
                for (int k = st.k0[b]; k <= st.k1[b]; ++k)
                {
                    sx += PX[k];
                    sr += PR[k];
                    sb += PB[k];
                    so += PX[k] * (GA[k] * GA[k]);
                    m += GA[k];
                }
                double* out = sum4[b];
                out[0] = sx; out[1] = sr; out[2] = sb; out[3] = so;
                sm[b] = m;
                c[b] = st.wideC[i];
            }
        }

        void measuredBands (const double (*sum4)[4], const double* c, const double* bw, double norm, double* ringX,
                            double* ringR, double& capX, double& capR, double& refTotal) noexcept
        {
            double xm[numBands], rm[numBands], rw[numBands];
            for (int b = 0; b < numBands; ++b)
            {
                xm[b] = sum4[b][0] * c[b] * norm;
                rm[b] = sum4[b][1] * c[b] * norm;
                rw[b] = sum4[b][1] * c[b] * norm * bw[b];
            }
            for (int b = 0; b < numBands; ++b)
            {
                ringX[b] += xm[b];
                ringR[b] += rm[b];
            }
            for (int b = 0; b < numBands; ++b)
            {
                capX += xm[b];
                capR += rm[b];
                refTotal += rw[b];
            }
        }
    }

   #if defined (QV_SIMD_AVX)
    namespace avx
    {
        using namespace qv::simd;

       #if ! defined (QV_ENGINE_LOOPS_AVX)
        using plain::packedPower;
        using plain::overlapAdd;
        using plain::windowedPowerAbove;
       #endif

        /** measuredScales four bands at a time, each band's row of sums loaded
            whole as it was stored (halves of it, as the compiler's form loads
            them, wait for the store to be written out), then turned on its side;
            the values added straight to the chunk's band sums (ringX, ringR), and
            the three running sums over the bands (the level cap's two and the
            reference's total) taken band after band, riding along with the vector
            work. The same additions in the same order as the passes one after
            the other. */
        QV_AVX
        void measuredBandsAvx (const double (*sum4)[4], const double* c, const double* bw, double norm, double* ringX,
                               double* ringR, double& capX, double& capR, double& refTotal) noexcept
        {
            static_assert (numBands % 4 == 0);
            const D4 vnorm = broadcast (norm);
            double cx = capX, cr = capR, rt = refTotal;
            for (int b = 0; b < numBands; b += 4)
            {
                const D4 a0 = loadAligned (sum4[b]), a1 = loadAligned (sum4[b + 1]);
                const D4 a2 = loadAligned (sum4[b + 2]), a3 = loadAligned (sum4[b + 3]);
                const D4 t0 = _mm256_unpacklo_pd (a0, a1), t1 = _mm256_unpackhi_pd (a0, a1);
                const D4 t2 = _mm256_unpacklo_pd (a2, a3), t3 = _mm256_unpackhi_pd (a2, a3);
                const D4 sx = _mm256_permute2f128_pd (t0, t2, 0x20), sr = _mm256_permute2f128_pd (t1, t3, 0x20);
                const D4 cv = load (c + b);
                const D4 x = sx * cv * vnorm;
                const D4 r = sr * cv * vnorm;
                const D4 w = r * load (bw + b);
                store (ringX + b, load (ringX + b) + x);
                store (ringR + b, load (ringR + b) + r);
                alignas (32) double xl[4], rl[4], wl[4];
                storeAligned (xl, x);
                storeAligned (rl, r);
                storeAligned (wl, w);
                for (int i = 0; i < 4; ++i)
                {
                    cx += xl[i];
                    cr += rl[i];
                    rt += wl[i];
                }
            }
            capX = cx;
            capR = cr;
            refTotal = rt;
        }
    
        /** The bands narrower than a bin, each the interpolation
            v[k] (1 - q) + v[k + 1] q of PX, PR, PB and PX GA^2 as one vector from
            the bins' quads (the same products and sums as one value at a time),
            and of GA; c = 1. Returns the number of narrow bands done (all). */
        QV_AVX
        int narrowSumsAvx (const SpectralState& st, const double* quad, double (*sum4)[4], double* sm, double* c) noexcept
        {
            const double* GA = st.GA.data();
            for (int i = 0; i < st.narrowCount; ++i)
            {
                const int b = st.narrowBand[i], k = st.k0[b];
                const double q = st.narrowQ[i], q1 = st.narrowQ1[i];
                const D4 v0 = load (quad + 4 * k), v1 = load (quad + 4 * k + 4);
                storeAligned (sum4[b], v0 * broadcast (q1) + v1 * broadcast (q));
                sm[b] = GA[k] * q1 + GA[k + 1] * q;
                c[b] = 1.0;
            }
            return st.narrowCount;
        }
    
        /** For each band not narrow, the four sums over its bins k0 .. k1 of
            quad into sum4, each added in bin order from 0 as one lane, the sum
            of GA over them the same way into sm, and c = 1 / bins. */
        QV_AVX
        void wideSumsAvx (const SpectralState& st, const double* quad, double (*sum4)[4], double* sm, double* c) noexcept
        {
            const double* GA = st.GA.data();
            for (int i = 0; i < st.wideCount; ++i)
            {
                const int b = st.wideBand[i];
                D4 acc = zero();
                double m = 0.0;
                for (int k = st.k0[b]; k <= st.k1[b]; ++k)
                {
                    acc = acc + load (quad + 4 * k);
                    m += GA[k];
                }
                storeAligned (sum4[b], acc);
                sm[b] = m;
                c[b] = st.wideC[i];
            }
        }

        void bandSums (const SpectralState& st, double (*sum4)[4], double* sm, double* c) noexcept
        {
            wideSumsAvx (st, st.quad.data(), sum4, sm, c);
            narrowSumsAvx (st, st.quad.data(), sum4, sm, c);
        }
    }
   #endif

    constexpr EngineKernels plainTable { false, plain::packedPower, plain::overlapAdd, plain::windowedPowerAbove,
                                         plain::bandSums, plain::measuredBands };
   #if defined (QV_SIMD_AVX)
    constexpr EngineKernels avxTable { true, avx::packedPower, avx::overlapAdd, avx::windowedPowerAbove,
                                       avx::bandSums, avx::measuredBandsAvx };
    // Asked once when the library loads, not on the audio thread.
    const bool hasAvx = qv::cpuHasAvx();
   #else
    constexpr const EngineKernels& avxTable = plainTable;
    constexpr bool hasAvx = false;
   #endif
}

const EngineKernels& engineKernels() noexcept
{
    return hasAvx ? avxTable : plainTable;
}

const EngineKernels& engineKernels (bool vector) noexcept
{
    return vector && hasAvx ? avxTable : plainTable;
}

} // namespace tarvelo
