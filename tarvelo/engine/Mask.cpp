#include "Mask.h"
#include "Shared/dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined (__x86_64__) || defined (__SSE2__)
 #include <immintrin.h>
#endif

namespace tarvelo::mask
{

namespace
{
   #if defined (__x86_64__) && defined (__GNUC__)
    // Asked once when the library loads, so the audio thread never meets the
    // guard of a function-local static.
    const bool hasAvx = qv::cpuHasAvx();

    bool cpuHasAvx() noexcept { return hasAvx; }

    /** The held reference d = PR > held ? PR : (held < 1e-30 ? 0 : held),
        held = PRd x tail, into PRd; PB = Hbin x d (+ the room tail's term);
        T = 1; four bins at a time, with the running sums of PX and PB
        (cx[k + 1] = cx[k] + PX[k], the same for cb) riding along bin after
        bin. Returns the first bin left. */
    __attribute__ ((target ("avx")))
    int heldReferenceAvx (double* PRd, double* PB, double* T, const double* PR, const double* Hbin, double tail,
                          const double* tailTerm, const double* PX, double* cx, double* cb, double& sumX,
                          double& sumB, int count) noexcept
    {
        const __m256d vtail = _mm256_set1_pd (tail), tiny = _mm256_set1_pd (1e-30), one = _mm256_set1_pd (1.0);
        double sx = sumX, sb = sumB;
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const __m256d held = _mm256_mul_pd (_mm256_loadu_pd (PRd + k), vtail);
            const __m256d pr = _mm256_loadu_pd (PR + k);
            const __m256d kept = _mm256_andnot_pd (_mm256_cmp_pd (held, tiny, _CMP_LT_OS), held);
            const __m256d up = _mm256_cmp_pd (pr, held, _CMP_GT_OS);
            const __m256d d = _mm256_or_pd (_mm256_and_pd (up, pr), _mm256_andnot_pd (up, kept));
            _mm256_storeu_pd (PRd + k, d);
            __m256d pb = _mm256_mul_pd (_mm256_loadu_pd (Hbin + k), d);
            if (tailTerm != nullptr)
                pb = _mm256_add_pd (pb, _mm256_loadu_pd (tailTerm + k));
            _mm256_storeu_pd (PB + k, pb);
            _mm256_storeu_pd (T + k, one);
            alignas (32) double lane[4];
            _mm256_store_pd (lane, pb);
            for (int i = 0; i < 4; ++i)
            {
                sx = sx + PX[k + i];
                sb = sb + lane[i];
                cx[k + i + 1] = sx;
                cb[k + i + 1] = sb;
            }
        }
        sumX = sx;
        sumB = sb;
        return k;
    }

    /** The four lanes of a compare mask as bytes 0 or 1, lane 0 first. */
    constexpr std::uint8_t laneBytes[16][4] {
        { 0, 0, 0, 0 }, { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 1, 1, 0, 0 }, { 0, 0, 1, 0 }, { 1, 0, 1, 0 }, { 0, 1, 1, 0 }, { 1, 1, 1, 0 },
        { 0, 0, 0, 1 }, { 1, 0, 0, 1 }, { 0, 1, 0, 1 }, { 1, 1, 0, 1 }, { 0, 0, 1, 1 }, { 1, 0, 1, 1 }, { 0, 1, 1, 1 }, { 1, 1, 1, 1 },
    };

    /** The bins kA .. kB four at a time (the same operations per bin), with
        the range sums bs = cb[hi[k]] - cb[lo[k]] and xs (the same over cx)
        taken in the pass (as vectors where run[k] says the four ranges run
        on): J[k] = bs > 2 Bp[k], Bp[k] = bs > 1e-30 ? bs : 0, and
        T[k] = max(floor, 1 - s x bs / xs) where bs > 0 and xs > 0. Returns
        the first bin left. */
    __attribute__ ((target ("avx")))
    int referenceRatioAvx (double* T, std::uint8_t* J, double* Bp, const double* cb, const double* cx, const int* lo,
                           const int* hi, const std::uint8_t* run, double s, double floor, int kA, int kB) noexcept
    {
        const __m256d vs = _mm256_set1_pd (s), vfloor = _mm256_set1_pd (floor);
        const __m256d one = _mm256_set1_pd (1.0), two = _mm256_set1_pd (2.0), zero = _mm256_setzero_pd();
        const __m256d tiny = _mm256_set1_pd (1e-30);
        int k = kA;
        for (; k + 3 <= kB; k += 4)
        {
            __m256d bs, xs;
            if (run[k])
            {
                bs = _mm256_sub_pd (_mm256_loadu_pd (cb + hi[k]), _mm256_loadu_pd (cb + lo[k]));
                xs = _mm256_sub_pd (_mm256_loadu_pd (cx + hi[k]), _mm256_loadu_pd (cx + lo[k]));
            }
            else
            {
                bs = _mm256_setr_pd (cb[hi[k]] - cb[lo[k]], cb[hi[k + 1]] - cb[lo[k + 1]],
                                     cb[hi[k + 2]] - cb[lo[k + 2]], cb[hi[k + 3]] - cb[lo[k + 3]]);
                xs = _mm256_setr_pd (cx[hi[k]] - cx[lo[k]], cx[hi[k + 1]] - cx[lo[k + 1]],
                                     cx[hi[k + 2]] - cx[lo[k + 2]], cx[hi[k + 3]] - cx[lo[k + 3]]);
            }
            const int arrived = _mm256_movemask_pd (_mm256_cmp_pd (bs, _mm256_mul_pd (two, _mm256_loadu_pd (Bp + k)), _CMP_GT_OQ));
            std::memcpy (J + k, laneBytes[arrived], 4);
            _mm256_storeu_pd (Bp + k, _mm256_and_pd (_mm256_cmp_pd (bs, tiny, _CMP_GT_OQ), bs));

            const __m256d use = _mm256_and_pd (_mm256_cmp_pd (bs, zero, _CMP_GT_OQ), _mm256_cmp_pd (xs, zero, _CMP_GT_OQ));
            // max (v, floor) gives floor when v is not a number, like std::max (floor, v).
            const __m256d v = _mm256_max_pd (_mm256_sub_pd (one, _mm256_div_pd (_mm256_mul_pd (vs, bs), xs)), vfloor);
            _mm256_storeu_pd (T + k, _mm256_or_pd (_mm256_and_pd (use, v), _mm256_andnot_pd (use, _mm256_loadu_pd (T + k))));
        }
        return k;
    }

    /** GA[k] = 1 + fw (clamp (gsum / count, floor, 1) - 1) where fw > 0, else
        1, four bins at a time, and outPow += PX[k] x GA[k]^2 bin after bin (the
        running sum rides along with the vector work); returns the first bin
        left. The range sums gsum = c[hi[k]] - c[lo[k]] are taken in the same
        pass (as vectors where run[k] says the four ranges run on), where the
        running sum's latency leaves room for them; gsum holds those of the
        bins left. With quads, the band sums' layout of each bin,
        quad[4k .. 4k + 3] = PX[k], PR[k], PB[k], PX[k] GA[k]^2, is written in
        that room too (four bins turned on their side at a time). */
    template <bool withQuads>
    __attribute__ ((target ("avx")))
    int focusGainAvx (double* GA, double* gsum, const double* c, const int* lo, const int* hi, const std::uint8_t* run,
                      const double* count, const double* fw, const double* PX, const double* PR, const double* PB,
                      double* quad, double floor, int half, double& outPow) noexcept
    {
        const __m256d vfloor = _mm256_set1_pd (floor), one = _mm256_set1_pd (1.0), zero = _mm256_setzero_pd();
        double sum = outPow;
        int k = 0;
        for (; k + 3 <= half; k += 4)
        {
            const __m256d range = run[k] ? _mm256_sub_pd (_mm256_loadu_pd (c + hi[k]), _mm256_loadu_pd (c + lo[k]))
                                         : _mm256_setr_pd (c[hi[k]] - c[lo[k]], c[hi[k + 1]] - c[lo[k + 1]],
                                                           c[hi[k + 2]] - c[lo[k + 2]], c[hi[k + 3]] - c[lo[k + 3]]);
            const __m256d f = _mm256_loadu_pd (fw + k);
            __m256d gs = _mm256_div_pd (range, _mm256_loadu_pd (count + k));
            gs = _mm256_max_pd (gs, vfloor);       // std::max (floor, gs)
            gs = _mm256_min_pd (gs, one);          // std::min (1, gs)
            const __m256d ga = _mm256_add_pd (one, _mm256_mul_pd (f, _mm256_sub_pd (gs, one)));
            const __m256d inside = _mm256_cmp_pd (f, zero, _CMP_GT_OQ);
            const __m256d g = _mm256_or_pd (_mm256_and_pd (inside, ga), _mm256_andnot_pd (inside, one));
            _mm256_storeu_pd (GA + k, g);
            const __m256d px = _mm256_loadu_pd (PX + k);
            const __m256d po = _mm256_mul_pd (px, _mm256_mul_pd (g, g));
            if constexpr (withQuads)
            {
                const __m256d pr = _mm256_loadu_pd (PR + k), pb = _mm256_loadu_pd (PB + k);
                const __m256d t0 = _mm256_unpacklo_pd (px, pr), t1 = _mm256_unpackhi_pd (px, pr);
                const __m256d t2 = _mm256_unpacklo_pd (pb, po), t3 = _mm256_unpackhi_pd (pb, po);
                double* q = quad + 4 * k;
                _mm256_storeu_pd (q, _mm256_permute2f128_pd (t0, t2, 0x20));
                _mm256_storeu_pd (q + 4, _mm256_permute2f128_pd (t1, t3, 0x20));
                _mm256_storeu_pd (q + 8, _mm256_permute2f128_pd (t0, t2, 0x31));
                _mm256_storeu_pd (q + 12, _mm256_permute2f128_pd (t1, t3, 0x31));
            }
            alignas (32) double lane[4];
            _mm256_store_pd (lane, po);
            sum += lane[0];
            sum += lane[1];
            sum += lane[2];
            sum += lane[3];
        }
        for (int i = k; i <= half; ++i)
            gsum[i] = c[hi[i]] - c[lo[i]];
        outPow = sum;
        return k;
    }

    /** The time smoothing of one bin, four bins at a time, without branches:
        g' = t > g ? g + (t - g) aUp : (J ? t : g + (t - g) aDn), then 1 where
        g' > 0.999999 or g' is not a number. Returns the first bin left. */
    __attribute__ ((target ("avx")))
    int smoothGainsAvx (const double* T, const std::uint8_t* J, double* G, int count, double aUp, double aDn,
                        double* cb) noexcept
    {
        double sum = 0.0;     // the running sum of G rides along, bin after bin
        const __m256d up = _mm256_set1_pd (aUp), dn = _mm256_set1_pd (aDn);
        const __m256d nearOne = _mm256_set1_pd (0.999999), one = _mm256_set1_pd (1.0), zero = _mm256_setzero_pd();
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const __m256d t = _mm256_loadu_pd (T + k), g = _mm256_loadu_pd (G + k);
            const __m256d d = _mm256_sub_pd (t, g);
            const __m256d gUp = _mm256_add_pd (g, _mm256_mul_pd (d, up));
            const __m256d gDn = _mm256_add_pd (g, _mm256_mul_pd (d, dn));
            // Selections by bit masks (and, andnot, or): GCC 12 turns blendv
            // with a computed mask into branches per element.
            std::int32_t four;
            std::memcpy (&four, J + k, sizeof (four));
            const __m256d jd = _mm256_cvtepi32_pd (_mm_cvtepu8_epi32 (_mm_cvtsi32_si128 (four)));
            const __m256d jump = _mm256_cmp_pd (jd, zero, _CMP_NEQ_OQ);
            const __m256d rising = _mm256_cmp_pd (t, g, _CMP_GT_OQ);
            __m256d r = _mm256_or_pd (_mm256_and_pd (jump, t), _mm256_andnot_pd (jump, gDn));
            r = _mm256_or_pd (_mm256_and_pd (rising, gUp), _mm256_andnot_pd (rising, r));
            // Not (r <= 0.999999) holds above it and for NaN alike.
            const __m256d toOne = _mm256_cmp_pd (r, nearOne, _CMP_NLE_UQ);
            r = _mm256_or_pd (_mm256_and_pd (toOne, one), _mm256_andnot_pd (toOne, r));
            _mm256_storeu_pd (G + k, r);
            alignas (32) double lane[4];
            _mm256_store_pd (lane, r);
            for (int i = 0; i < 4; ++i)
            {
                sum = sum + lane[i];
                cb[k + i + 1] = sum;
            }
        }
        return k;
    }
   #endif
}

void referenceTarget (SpectralState& st, double s, double floor, const double* tailTerm) noexcept
{
    const int half = st.half;
    const double tail = st.tail;
    const double* PX = st.PX.data();
    const double* PR = st.PR.data();
    const double* Hbin = st.Hbin.data();
    double* PRd = st.PRd.data();
    double* PB = st.PB.data();
    double* T = st.T.data();
    double* cx = st.cx.data();
    double* cb = st.cb.data();

    // Held reference power and bleed estimate, bin by bin (no branches, so
    // noise in the reference costs no mispredictions):
    //   d = PR > held ? PR : (held < 1e-30 ? 0 : held),  held = PRd x tail,
    // and the running sums of PX and PB, the same additions in the same order.
    auto held = [&] (int b) noexcept
    {
        const double h = PRd[b] * tail;
        const double pr = PR[b];
        return pr > h ? pr : (h < 1e-30 ? 0.0 : h);
    };
    double sumX = 0.0, sumB = 0.0;
    cx[0] = 0.0;
    cb[0] = 0.0;
    int k = 0;
   #if defined (__x86_64__) && defined (__GNUC__)
    if (cpuHasAvx())
    {
        k = heldReferenceAvx (PRd, PB, T, PR, Hbin, tail, tailTerm, PX, cx, cb, sumX, sumB, half + 1);
        for (; k <= half; ++k)
        {
            const double d = held (k);
            PRd[k] = d;
            double pb = Hbin[k] * d;
            if (tailTerm != nullptr)
                pb += tailTerm[k];
            PB[k] = pb;
            T[k] = 1.0;
            sumX = sumX + PX[k];
            sumB = sumB + pb;
            cx[k + 1] = sumX;
            cb[k + 1] = sumB;
        }
    }
    else
   #endif
    {
       #if defined (__SSE2__)
        const __m128d vtail = _mm_set1_pd (tail), tiny = _mm_set1_pd (1e-30), one = _mm_set1_pd (1.0);
        for (; k + 1 <= half; k += 2)
        {
            const __m128d h = _mm_mul_pd (_mm_loadu_pd (PRd + k), vtail);
            const __m128d pr = _mm_loadu_pd (PR + k);
            const __m128d kept = _mm_andnot_pd (_mm_cmplt_pd (h, tiny), h);
            const __m128d up = _mm_cmpgt_pd (pr, h);
            const __m128d d = _mm_or_pd (_mm_and_pd (up, pr), _mm_andnot_pd (up, kept));
            _mm_storeu_pd (PRd + k, d);
            _mm_storeu_pd (PB + k, _mm_mul_pd (_mm_loadu_pd (Hbin + k), d));
            _mm_storeu_pd (T + k, one);
        }
       #endif
        for (; k <= half; ++k)
        {
            const double d = held (k);
            PRd[k] = d;
            PB[k] = Hbin[k] * d;
            T[k] = 1.0;
        }
        if (tailTerm != nullptr)
            for (k = 0; k <= half; ++k)
                PB[k] += tailTerm[k];
        for (k = 0; k <= half; ++k)
        {
            sumX = sumX + PX[k];
            sumB = sumB + PB[k];
            cx[k + 1] = sumX;
            cb[k + 1] = sumB;
        }
    }

    const int* lo = st.rangeLo.data();
    const int* hi = st.rangeHi.data();
    double* Bp = st.Bp.data();
    auto* J = st.J.data();

    // Over each bin's width bs = cb[hi] - cb[lo] and xs (the same over cx);
    // J = bs > 2 Bp (the bleed just arrived), Bp = bs above 1e-30, else 0;
    // T = max(floor, 1 - s x bs / xs) where both sums are above 0.
    k = st.kA;
   #if defined (__x86_64__) && defined (__GNUC__)
    if (cpuHasAvx())
        k = referenceRatioAvx (T, J, Bp, cb, cx, lo, hi, st.rangeRun.data(), s, floor, st.kA, st.kB);
   #endif
    for (; k <= st.kB; ++k)
    {
        const double bs = cb[hi[k]] - cb[lo[k]], xs = cx[hi[k]] - cx[lo[k]];
        J[k] = bs > 2.0 * Bp[k] ? 1 : 0;
        Bp[k] = bs > 1e-30 ? bs : 0.0;
        if (bs > 0.0 && xs > 0.0)
            T[k] = std::max (floor, 1.0 - s * bs / xs);
    }
}

int holdWindows (double holdMs, double hopSec) noexcept
{
    const double r = std::nearbyint (holdMs / 1000.0 / hopSec);
    if (! (r > 0.0))
        return 0;
    return r < 1e9 ? (int) r : 1000000000;
}

void gateTarget (SpectralState& st, double thr, int holdN, double floor) noexcept
{
    const int half = st.half;
    const double* PX = st.PX.data();
    double* cx = st.cx.data();
    double sumX = 0.0;
    cx[0] = 0.0;
    for (int k = 0; k <= half; ++k)
    {
        sumX = sumX + PX[k];
        cx[k + 1] = sumX;
    }

    const int* w = st.w.data();
    double* pk = st.pk.data();
    double* PB = st.PB.data();
    double* T = st.T.data();
    int* hold = st.hold.data();
    auto* J = st.J.data();
    const double cap = st.cap, decay = st.pkDecay;
    for (int k = 0; k <= half; ++k)
    {
        const int a = std::max (0, k - w[k]);
        const int b = std::min (half, k + w[k]);
        double xs = (cx[b + 1] - cx[a]) / (b - a + 1);
        xs = std::min (xs, cap);
        xs = std::max (xs, 0.0);

        double q = pk[k] * decay;
        if (xs > q)
            q = xs;
        else if (q < 1e-30)
            q = 0.0;
        pk[k] = q;

        const double th = q * thr;
        PB[k] = th;
        if (xs >= th)
        {
            T[k] = 1.0;
            hold[k] = holdN;
        }
        else if (hold[k] > 0)
        {
            hold[k] -= 1;
            T[k] = 1.0;
        }
        else
        {
            T[k] = std::max (floor, xs / (th + 1e-30));
        }
        J[k] = 0;
    }
}

void smoothInTime (SpectralState& st, double aUp, double aDn) noexcept
{
    const int half = st.half;
    const double* T = st.T.data();
    const auto* J = st.J.data();
    double* G = st.G.data();
    double* cb = st.cb.data();

    // G, and the running sum of it in bin order for the smoothing across
    // frequency (cb[k + 1] = cb[k] + G[k]).
    cb[0] = 0.0;
    int k = 0;
   #if defined (__x86_64__) && defined (__GNUC__)
    if (cpuHasAvx())
        k = smoothGainsAvx (T, J, G, half + 1, aUp, aDn, cb);
   #endif
    for (; k <= half; ++k)
    {
        const double t = T[k];
        double g = G[k];
        if (t > g)
            g = g + (t - g) * aUp;
        else if (J[k])
            g = t;
        else
            g = g + (t - g) * aDn;
        if (g > 0.999999)
            g = 1.0;
        else if (g != g)
            g = 1.0;   // a NaN setting must not leave the gain stuck at the floor once it is sane again
        G[k] = g;
        cb[k + 1] = cb[k] + g;
    }
}

double acrossFrequency (SpectralState& st, double floor, double* quad) noexcept
{
    const int half = st.half;
    const double* fw = st.fw.data();
    const int* lo = st.smoothLo.data();
    const int* hi = st.smoothHi.data();
    const double* count = st.smoothCount.data();
    const double* cb = st.cb.data();
    const double* PX = st.PX.data();
    double* GA = st.GA.data();
    double* gsum = st.sumA.data();
    double outPow = 0.0;
    int k = 0, quadsDone = 0;
   #if defined (__x86_64__) && defined (__GNUC__)
    if (cpuHasAvx())
        k = quadsDone = quad != nullptr ? focusGainAvx<true> (GA, gsum, cb, lo, hi, st.smoothRun.data(), count, fw, PX, st.PR.data(),
                                                  st.PB.data(), quad, floor, half, outPow)
                            : focusGainAvx<false> (GA, gsum, cb, lo, hi, st.smoothRun.data(), count, fw, PX, nullptr,
                                                   nullptr, nullptr, floor, half, outPow);
    else
   #endif
    for (int i = 0; i <= half; ++i)
        gsum[i] = cb[hi[i]] - cb[lo[i]];

    for (; k <= half; ++k)
    {
        double ga = 1.0;
        if (fw[k] > 0.0)
        {
            double gs = gsum[k] / count[k];
            gs = std::min (1.0, std::max (floor, gs));
            ga = 1.0 + fw[k] * (gs - 1.0);
        }
        GA[k] = ga;
        outPow += PX[k] * (ga * ga);
    }
    if (quad != nullptr)
        for (int i = quadsDone; i < st.bandBinsEnd; ++i)
        {
            quad[4 * i] = PX[i];
            quad[4 * i + 1] = st.PR[(size_t) i];
            quad[4 * i + 2] = st.PB[(size_t) i];
            quad[4 * i + 3] = PX[i] * (GA[i] * GA[i]);
        }
    return outPow;
}

} // namespace tarvelo::mask
