#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#if defined (__x86_64__) && defined (__GNUC__)
 #include <immintrin.h>
#endif
#include "Mask.h"

namespace tarvelo
{

namespace
{
    constexpr double initialAdaptivePath = 0.05;    // -13 dB until the first chunk
    constexpr double maxAdaptive = 1.0;
    constexpr double maxLearned = 4.0;

    /** Rounded count (halves to even) for a number of windows; absurd or
        not-a-number inputs give 0. */
    int roundedCount (double x) noexcept
    {
        const double r = std::nearbyint (x);
        if (! (r > 0.0))
            return 0;
        return r < 1e9 ? (int) r : 1000000000;
    }

   #if defined (__x86_64__) && defined (__GNUC__) && ! defined (__clang__)
    // Element-wise loops, vectorised (with an AVX copy chosen at load time).
    // Only independent products and sums per element: no reordering of any
    // running sum, so the results are the same bit for bit.
    #define QV_ELEMENTWISE __attribute__ ((target_clones ("avx", "default"), optimize ("tree-vectorize")))
   #else
    #define QV_ELEMENTWISE
   #endif

    /** Power of left plus right per bin from the packed spectrum. */
    QV_ELEMENTWISE
    void packedPower (const double* __restrict re, const double* __restrict im, int n, double* __restrict P) noexcept
    {
        const int half = n / 2;
        P[0] = re[0] * re[0] + im[0] * im[0];
        P[half] = re[half] * re[half] + im[half] * im[half];
        for (int k = 1; k < half; ++k)
            P[k] = 0.5 * (re[k] * re[k] + im[k] * im[k] + re[n - k] * re[n - k] + im[n - k] * im[n - k]);
    }

    /** ring[(start + i) mod N] += x[i] x invN x win[i] x 0.5, for both
        channels in one pass. The last `fresh` cells (a hop) were sent out
        since a window last added to them and are +0, so they are set to
        0 + the term (the same sum, -0 included) without being read; sending
        them out leaves them as they are. */
    QV_ELEMENTWISE
    void overlapAdd (double* __restrict ringL, double* __restrict ringR, const double* __restrict xL,
                     const double* __restrict xR, const double* __restrict win, double invN, int start, int n,
                     int fresh) noexcept
    {
        const int first = n - start;        // i < first: cell start + i, else i - first
        const int kept = n - fresh;         // i < kept: added to, else set
        const int a = std::min (first, kept), b = std::max (first, kept);
        for (int i = 0; i < a; ++i)
        {
            ringL[start + i] += xL[i] * invN * win[i] * 0.5;
            ringR[start + i] += xR[i] * invN * win[i] * 0.5;
        }
        for (int i = first; i < kept; ++i)
        {
            ringL[i - first] += xL[i] * invN * win[i] * 0.5;
            ringR[i - first] += xR[i] * invN * win[i] * 0.5;
        }
        for (int i = kept; i < first; ++i)
        {
            ringL[start + i] = 0.0 + xL[i] * invN * win[i] * 0.5;
            ringR[start + i] = 0.0 + xR[i] * invN * win[i] * 0.5;
        }
        for (int i = b; i < n; ++i)
        {
            ringL[i - first] = 0.0 + xL[i] * invN * win[i] * 0.5;
            ringR[i - first] = 0.0 + xR[i] * invN * win[i] * 0.5;
        }
    }

    /** Whether the sum over i of (w[i] x ringL[j])^2 + (w[i] x ringR[j])^2,
        j = (start + i) mod N, added in index order, is above limit. The terms
        are not negative, so a sum taken in any order lies within
        (n - 1) 2^-53 of the exact one (relative, n <= 2^13 here): a sum taken
        in eight independent runs decides at once unless it is within 1e-9 of
        the limit, where the sum in index order is taken. For the same reason
        the runs stop as soon as the part summed so far is above the limit by
        more than 1e-9: the whole sum, in any order, is above it too. */
    QV_ELEMENTWISE
    bool windowedPowerAbove (const double* __restrict win, const double* __restrict ringL,
                             const double* __restrict ringR, int start, int n, double limit) noexcept
    {
        double part[8] {};
        auto partSum = [&part] { return ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7])); };
        const double surely = limit * (1.0 + 1e-9);
        const int first = n - start;
        auto runs = [&] (int from, int to, int shift)
        {
            auto eight = [&] (int at)
            {
                for (int j = 0; j < 8; ++j)
                {
                    const double l = win[at + j] * ringL[at + j + shift], r = win[at + j] * ringR[at + j + shift];
                    part[j] += l * l + r * r;
                }
            };
            int i = from;
            for (; i + 64 <= to; i += 64)
            {
                for (int c = 0; c < 64; c += 8)
                    eight (i + c);
                if (partSum() > surely)
                    return true;
            }
            for (; i + 8 <= to; i += 8)
                eight (i);
            for (; i < to; ++i)
            {
                const double l = win[i] * ringL[i + shift], r = win[i] * ringR[i + shift];
                part[0] += l * l + r * r;
            }
            return false;
        };
        if (runs (0, first, start) || runs (first, n, -first))
            return true;
        const double quick = partSum();

        if (quick > limit * (1.0 + 1e-9))
            return true;
        if (quick < limit * (1.0 - 1e-9))
            return false;

        double tot = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const int j = (start + i) & (n - 1);
            const double l = win[i] * ringL[j], r = win[i] * ringR[j];
            tot += l * l + r * r;
        }
        return tot > limit;
    }

    /** A ratio element as a number: numbers and truth values as they are, a
        text only when it is a decimal number as a whole ("0.5"); anything
        else is not a number, which makes the message invalid. */
    double elementNumber (const juce::var& v)
    {
        if (v.isDouble() || v.isInt() || v.isInt64() || v.isBool())
            return (double) v;
        if (v.isString())
        {
            const auto text = v.toString().trim();
            auto p = text.getCharPointer();
            if (text.isNotEmpty())
            {
                const double x = juce::CharacterFunctions::readDoubleValue (p);
                if (p.isEmpty())
                    return x;
            }
        }
        return std::numeric_limits<double>::quiet_NaN();
    }

   #if defined (__x86_64__) && defined (__GNUC__)
    // Asked once when the library loads, not on the audio thread.
    const bool hasAvx = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
    }();

   #endif

    /** The band values of a measured window from the band sums, each as the
        one-band form had it: channel and reference power (sx c norm,
        sr c norm) and the reference's share of the total (that times bw). */
    QV_ELEMENTWISE
    void measuredScales (const double (*__restrict sum4)[4], const double* __restrict c, const double* __restrict bw,
                         double norm, double* __restrict xm, double* __restrict rm, double* __restrict rw) noexcept
    {
        for (int b = 0; b < numBands; ++b)
        {
            xm[b] = sum4[b][0] * c[b] * norm;
            rm[b] = sum4[b][1] * c[b] * norm;
            rw[b] = sum4[b][1] * c[b] * norm * bw[b];
        }
    }

   #if defined (__x86_64__) && defined (__GNUC__)
    /** measuredScales four bands at a time, each band's row of sums loaded
        whole as it was stored (halves of it, as the compiler's form loads
        them, wait for the store to be written out), then turned on its side;
        the values added straight to the chunk's band sums (ringX, ringR), and
        the three running sums over the bands (the level cap's two and the
        reference's total) taken band after band, riding along with the vector
        work. The same additions in the same order as the passes one after
        the other. */
    __attribute__ ((target ("avx")))
    void measuredBandsAvx (const double (*sum4)[4], const double* c, const double* bw, double norm, double* ringX,
                           double* ringR, double& capX, double& capR, double& refTotal) noexcept
    {
        static_assert (numBands % 4 == 0);
        const __m256d vnorm = _mm256_set1_pd (norm);
        double cx = capX, cr = capR, rt = refTotal;
        for (int b = 0; b < numBands; b += 4)
        {
            const __m256d a0 = _mm256_load_pd (sum4[b]), a1 = _mm256_load_pd (sum4[b + 1]);
            const __m256d a2 = _mm256_load_pd (sum4[b + 2]), a3 = _mm256_load_pd (sum4[b + 3]);
            const __m256d t0 = _mm256_unpacklo_pd (a0, a1), t1 = _mm256_unpackhi_pd (a0, a1);
            const __m256d t2 = _mm256_unpacklo_pd (a2, a3), t3 = _mm256_unpackhi_pd (a2, a3);
            const __m256d sx = _mm256_permute2f128_pd (t0, t2, 0x20), sr = _mm256_permute2f128_pd (t1, t3, 0x20);
            const __m256d cv = _mm256_loadu_pd (c + b);
            const __m256d x = _mm256_mul_pd (_mm256_mul_pd (sx, cv), vnorm);
            const __m256d r = _mm256_mul_pd (_mm256_mul_pd (sr, cv), vnorm);
            const __m256d w = _mm256_mul_pd (r, _mm256_loadu_pd (bw + b));
            _mm256_storeu_pd (ringX + b, _mm256_add_pd (_mm256_loadu_pd (ringX + b), x));
            _mm256_storeu_pd (ringR + b, _mm256_add_pd (_mm256_loadu_pd (ringR + b), r));
            alignas (32) double xl[4], rl[4], wl[4];
            _mm256_store_pd (xl, x);
            _mm256_store_pd (rl, r);
            _mm256_store_pd (wl, w);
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
    __attribute__ ((target ("avx")))
    int narrowSumsAvx (const SpectralState& st, const double* quad, double (*sum4)[4], double* sm, double* c) noexcept
    {
        const double* GA = st.GA.data();
        for (int i = 0; i < st.narrowCount; ++i)
        {
            const int b = st.narrowBand[i], k = st.k0[b];
            const double q = st.narrowQ[i], q1 = st.narrowQ1[i];
            const __m256d v0 = _mm256_loadu_pd (quad + 4 * k), v1 = _mm256_loadu_pd (quad + 4 * k + 4);
            _mm256_store_pd (sum4[b], _mm256_add_pd (_mm256_mul_pd (v0, _mm256_set1_pd (q1)),
                                                     _mm256_mul_pd (v1, _mm256_set1_pd (q))));
            sm[b] = GA[k] * q1 + GA[k + 1] * q;
            c[b] = 1.0;
        }
        return st.narrowCount;
    }

    /** For each band not narrow, the four sums over its bins k0 .. k1 of
        quad into sum4, each added in bin order from 0 as one lane, the sum
        of GA over them the same way into sm, and c = 1 / bins. */
    __attribute__ ((target ("avx")))
    void wideSumsAvx (const SpectralState& st, const double* quad, double (*sum4)[4], double* sm, double* c) noexcept
    {
        const double* GA = st.GA.data();
        for (int i = 0; i < st.wideCount; ++i)
        {
            const int b = st.wideBand[i];
            __m256d acc = _mm256_setzero_pd();
            double m = 0.0;
            for (int k = st.k0[b]; k <= st.k1[b]; ++k)
            {
                acc = _mm256_add_pd (acc, _mm256_loadu_pd (quad + 4 * k));
                m += GA[k];
            }
            _mm256_store_pd (sum4[b], acc);
            sm[b] = m;
            c[b] = st.wideC[i];
        }
    }
   #endif

    juce::var floatArray (const float* values, int count)
    {
        juce::Array<juce::var> a;
        a.ensureStorageAllocated (count);
        for (int i = 0; i < count; ++i)
            a.add ((double) values[i]);
        return a;
    }
}

Engine::Engine() : qv::fx::Processor (setting::count, setting::mix, setting::out, setting::bypass)
{
    std::fill (std::begin (adapt), std::end (adapt), initialAdaptivePath);
    inputOnRequest = true;
}

Engine::~Engine() = default;

// ---- frame hooks on the audio side ----

void Engine::start()
{
    for (int q = 0; q < 3; ++q)
        states[q] = std::make_unique<SpectralState> (windowLengthFor (q, sampleRate), sampleRate);

    std::fill (std::begin (profile), std::end (profile), 0.0);
    hasProfile = false;
    std::fill (std::begin (adapt), std::end (adapt), initialAdaptivePath);
    ring.clear();
    learning = false;
    useLearned = false;
    learnWindows = 0;
    hVer = 0;
    learnSecs = 0.0;

    display.clear();
    display.restart();
    display.forgetPath();     // the path's versions start again from 0
    shift.prepare (sampleRate);
    offsetEstimator.prepare (sampleRate);
    levelCap.clear();
    roomTail.prepare (states[2]->half + 1);
    refOn = false;
    sideHold = 0;
    snapped = false;
    lis = 0.0;

    // A path handed in before playback (a loaded project) is taken now.
    if (exchange.take (profile) == ProfileExchange::adopt)
        hasProfile = true;

    // The stored copy outlives a prepare: kept at hand so that a Learned path
    // setting does not silently fall back to adaptive (no audio runs here).
    exchange.takeStaged();
    float stored[numBands];
    hasReserve = ! hasProfile && exchange.storedPath (stored);
    learnWait = 0;
    if (hasReserve)
        std::copy (std::begin (stored), std::end (stored), reserve);
}

void Engine::reset()
{
    for (auto& st : states)
        if (st != nullptr)
            st->reset();
    learnWait = 0;     // the rings are empty: nothing from before a press is left
    display.accIn = 0.0;
    display.accOut = 0.0;

    // The frame resets at every switch of its delay: the channel's share of
    // the reference offset takes effect together with the new delay.
    shift.clear();
    roomTail.reset();
    shift.channelDelay = params != nullptr
        ? ReferenceOffset::channelDelayFor (readOffsetMs (params[setting::offset]), sampleRate) : 0;
}

int Engine::engineLatency()
{
    if (params == nullptr)
        return windowLengthFor (1, sampleRate);
    // A late reference is met by a later channel: the delay grows by as much
    // (neutral offset 0: the window length alone).
    return windowLengthFor (readQuality (params[setting::quality]), sampleRate)
         + ReferenceOffset::channelDelayFor (readOffsetMs (params[setting::offset]), sampleRate);
}

void Engine::adoptHandOver() noexcept
{
    const int kind = exchange.tryTake (profile);
    if (kind == ProfileExchange::adopt)
    {
        roomTail.forgetLearned();
        hasProfile = true;
        hasReserve = false;
        ++hVer;
    }
    else if (kind == ProfileExchange::clear)
    {
        roomTail.forgetLearned();
        std::fill (std::begin (profile), std::end (profile), 0.0);
        hasProfile = false;
        hasReserve = false;
        ++hVer;
    }
    exchange.tryStage();
}

void Engine::learningStep (const SpectralState* st) noexcept
{
    const bool learn = learnSwitch.load();
    if (learn && ! learning)
    {
        learning = true;
        learnWindows = 0;
        learnSecs = 0.0;
        ring.clear();
        roomTail.startLearning();
        // The next windows still hold audio from before the press (the
        // reference that just sounded); only zeros after a reset are harmless.
        learnWait = st != nullptr && st->written > 0 ? st->N : 0;
    }
    else if (! learn && learning)
    {
        learning = false;
        if (ring.cframes >= 4)
        {
            ring.push();     // shorter pieces are dropped
            if (readTailMs (params[setting::tail]) > 0.0)
                roomTail.push (maxLearned, false);
        }

        double result[numBands];
        if (ring.rcount > 0 && ring.quantile (0.5, result, maxLearned) >= 4)
        {
            for (double& v : result)
            {
                if (v > maxLearned)
                    v = maxLearned;
                if (v < 1e-9)
                    v = 0.0;
            }
            std::copy (std::begin (result), std::end (result), profile);
            hasProfile = true;
            hasReserve = false;
            useLearned = readChoice (params[setting::path]) == 1;
            roomTail.finishLearning();
            ++hVer;
            exchange.postResult (ProfileExchange::learned, result);
        }
        else
        {
            exchange.postResult (ProfileExchange::failed, nullptr);
        }
    }
}

void Engine::run (double* left, double* right, int numSamples)
{
    adoptHandOver();

    // The input and the side-chain go from the frame straight into the
    // rings; they are gathered here first only for a stage that reads them
    // or moves them in place: the estimator, the offset's delay lines.
    const bool estimating = offsetEstimator.takes (numSamples);
    const int referenceDelay = std::max (0, -ReferenceOffset::samplesFor (readOffsetMs (params[setting::offset]), sampleRate));
    const bool inputHere = estimating || shift.channelDelay > 0;
    const bool sideHere = hasSideChain && (estimating || referenceDelay > 0);
    if (inputHere)
        copyInput (left, right, 0, numSamples);
    if (sideHere)
        copySideChain (sideLeft, sideRight, 0, numSamples);

    // Measured on the signals as they arrive, whatever the offset setting.
    if (estimating)
        offsetEstimator.addTaken (left, right, hasSideChain ? sideLeft : nullptr, hasSideChain ? sideRight : nullptr,
                                  numSamples);

    const bool listen = listenSwitch.load();
    if (! snapped)
    {
        lis = listen ? 1.0 : 0.0;
        snapped = true;
    }

    SpectralState* st = nullptr;
    for (auto& s : states)
        if (s != nullptr && s->N + shift.channelDelay == currentLatency)
        {
            st = s.get();
            break;
        }

    learningStep (st);

    const bool wantLearned = readChoice (params[setting::path]) == 1;
    if (wantLearned && ! hasProfile && hasReserve)
    {
        std::copy (std::begin (reserve), std::end (reserve), profile);
        hasProfile = true;
        hasReserve = false;
    }
    const bool inUse = wantLearned && hasProfile;
    if (inUse != useLearned)
    {
        useLearned = inUse;
        ++hVer;
    }

    mixOverride = listen ? 100.0 : -1.0;

    if (st == nullptr)
    {
        copyDry (left, right, numSamples);
        return;
    }

    // Reference offset (neutral 0: neither line touches a sample).
    shift.delayChannel (left, right, numSamples);
    if (hasSideChain)
        shift.delayReference (sideLeft, sideRight, numSamples, referenceDelay);

    // In runs up to the next window: samples into the input rings, the
    // output rings' cells out (each window sets the hop sent out since it last
    // added to them). pos and op advance together.
    for (int i = 0; i < numSamples;)
    {
        const int len = std::min (numSamples - i, st->hop - st->fill);
        exchangeRun (*st, left, right, i, len, inputHere, sideHere);
        i += len;
        st->fill += len;
        st->written = std::min (st->N, st->written + len);
        learnWait = std::max (0, learnWait - len);
        if (st->fill == st->hop)
        {
            st->fill = 0;
            processWindow (*st);
        }
    }

    listenStage (left, right, numSamples);

    // Each read on its own by the report: release stores, not full fences.
    constexpr auto release = std::memory_order_release;
    pubRef.store (refOn ? 1 : 0, release);
    pubLearning.store (learning ? 1 : 0, release);
    pubLearned.store (hasProfile ? 1 : 0, release);
    pubUsing.store (useLearned ? 1 : 0, release);
    pubLearnSecs.store ((float) learnSecs, release);
    pubGate.store (readChoice (params[setting::mode]) == 1 ? 1 : 0, release);
}

void Engine::exchangeRun (SpectralState& st, double* left, double* right, int from, int len, bool inputHere,
                          bool sideHere) noexcept
{
    for (int part = 0; part < len;)
    {
        const int p = st.pos, o = st.op, at = from + part;
        const int count = std::min (len - part, st.N - std::max (p, o));   // up to the end of the ring
        if (inputHere)
        {
            std::copy (left + at, left + at + count, st.inL.data() + p);
            std::copy (right + at, right + at + count, st.inR.data() + p);
        }
        else
            copyInput (st.inL.data() + p, st.inR.data() + p, at, count);
        if (sideHere)
        {
            std::copy (sideLeft + at, sideLeft + at + count, st.sdL.data() + p);
            std::copy (sideRight + at, sideRight + at + count, st.sdR.data() + p);
        }
        else
            copySideChain (st.sdL.data() + p, st.sdR.data() + p, at, count);
        std::copy (st.oL.data() + o, st.oL.data() + o + count, left + at);
        std::copy (st.oR.data() + o, st.oR.data() + o + count, right + at);
        st.pos = (p + count) & st.mask;
        st.op = (o + count) & st.mask;
        part += count;
    }
}

void Engine::listenStage (double* left, double* right, int n) noexcept
{
    const double t = listenSwitch.load() ? 1.0 : 0.0;
    const double l0 = lis;
    double l1 = l0;
    if (l0 != t)
    {
        l1 = l0 + (t - l0) * (1.0 - std::exp (-n / (sampleRate * 0.02)));
        if (std::abs (t - l1) < 1e-4)
            l1 = t;
    }
    lis = l1;

    if (l0 > 0.0 || l1 > 0.0)
    {
        double dryLeft[subBlock], dryRight[subBlock];
        copyDry (dryLeft, dryRight, n);
        for (int i = 0; i < n; ++i)
        {
            // At a = 1: the aligned dry signal minus the processed one.
            const double a = l0 + (l1 - l0) * (i + 1) / n;
            left[i] = left[i] + a * (dryLeft[i] - 2.0 * left[i]);
            right[i] = right[i] + a * (dryRight[i] - 2.0 * right[i]);
        }
    }
}

void Engine::processWindow (SpectralState& st) noexcept
{
    const float* p = params;
    const int N = st.N, half = st.half;
    const bool gateMode = readChoice (p[setting::mode]) == 1;
    double* re = st.re.data();
    double* im = st.im.data();
    const double* win = st.win.data();

    // Channel analysis, left as real part and right as imaginary part; the
    // window is applied as the transform reads the rings.
    st.fft.forwardWindowed (st.inL.data(), st.inR.data(), win, st.pos, re, im);
    packedPower (re, im, N, st.PX.data());

    // Side-chain analysis; transformed only when it is needed.
    bool heard = false;
    bool sounding = false;
    if (hasSideChain)
    {
        sounding = windowedPowerAbove (win, st.sdL.data(), st.sdR.data(), st.pos, N, 1e-14);
        if (sounding && (! gateMode || learning))
        {
            st.fft.forwardWindowed (st.sdL.data(), st.sdR.data(), win, st.pos, st.sre.data(), st.sim.data());
            packedPower (st.sre.data(), st.sim.data(), N, st.PR.data());
            heard = true;
            st.prClear = false;
        }
    }
    if (! heard && ! st.prClear)
    {
        std::fill (st.PR.begin(), st.PR.end(), 0.0);
        st.prClear = true;
    }

    // Reference presence, held for 1.5 s after the side-chain last sounded.
    if (! hasSideChain)
        sideHold = 0;
    else if (sounding)
        sideHold = roundedCount (1.5 / st.hopSec);
    else if (sideHold > 0)
        --sideHold;
    refOn = sideHold > 0;

    const double low = p[setting::low], high = p[setting::high], smoothing = p[setting::smoothing];
    if (low != st.tLow || high != st.tHigh || smoothing != st.tSm)
        st.buildFocus (low, high, smoothing);
    if (st.hVer != hVer)
        st.buildBinPath (pathInUse(), hVer);

    // Mask.
    const double floor = st.floorOf.get (p[setting::reduction], [] (double v) { return std::pow (10.0, -v / 20.0); });
    const double s = gateMode ? 1.0 : (double) p[setting::strength] / 100.0;
    if (gateMode)
    {
        const double thr = st.thresholdOf.get (p[setting::threshold], [] (double v) { return std::pow (10.0, v / 10.0); });
        const int holdN = mask::holdWindows ((double) p[setting::hold], st.hopSec);
        mask::gateTarget (st, thr, holdN, floor);
    }
    else
    {
        // Room tail (neutral 0 ms: no term).
        const double tailMs = readTailMs (p[setting::tail]);
        mask::referenceTarget (st, s, floor, tailMs > 0.0 ? roomTail.window (st, tailMs, useLearned) : nullptr);
    }
    const double hopSec = st.hopSec;
    const double aUp = st.upOf.get (p[setting::attack], [hopSec] (double v) { return 1.0 - std::exp (-hopSec / (v / 1000.0)); });
    const double aDn = st.downOf.get (p[setting::release], [hopSec] (double v) { return 1.0 - std::exp (-hopSec / (v / 1000.0)); });
    mask::smoothInTime (st, aUp, aDn);
    // The window's band values are read by the statistics when the window is
    // measured, by the display while it is watched and by the room tail.
    const bool measured = heard && refOn && ! (learning && learnWait > 0);
    const bool shown = display.watched (st.hopSec);
    const bool tailOn = readTailMs (p[setting::tail]) > 0.0 && ! gateMode;
    const bool banded = measured || shown || (tailOn && refOn);
    // The bins' quads for the band sums are laid out in the same pass.
    double* quad = nullptr;
   #if defined (__x86_64__) && defined (__GNUC__)
    if (hasAvx && banded)
        quad = st.quad.data();
   #endif
    const double outPow = mask::acrossFrequency (st, floor, quad);
    // The channel's power summed over the bins in their order: the last of
    // the running sums both targets keep.
    const double inPow = st.cx[(size_t) half + 1];
    const double* GA = st.GA.data();

    if (! (outPow >= 0.0 && outPow < 1e300))
    {
        st.reset();
        learnWait = 0;
        return;
    }

    // The gains applied as the inverse transform reads the spectrum (into
    // the arrays of the reference's, no longer needed: two arrays fewer pass
    // through the cache each window); then the overlap-add, with the window
    // again on the way out, 0.5 for unity gain and the transform's 1/N
    // (exact: N is a power of two).
    double* outRe = st.sre.data();
    double* outIm = st.sim.data();
    st.fft.inverseMasked (re, im, GA, outRe, outIm);
    overlapAdd (st.oL.data(), st.oR.data(), outRe, outIm, win, 1.0 / N, st.op, N, st.hop);

    if (shown)
    {
        display.accIn += inPow * st.norm;
        display.accOut += outPow * st.norm;
    }
    if (banded)
        bandStatistics (st, measured, s, shown, tailOn);
    if (shown)
        display.publish (pathInUse(), hVer);
}

void Engine::bandStatistics (SpectralState& st, bool measured, double s, bool shown, bool tailOn) noexcept
{

    const double* PX = st.PX.data();
    const double* PR = st.PR.data();
    const double* PB = st.PB.data();
    const double* GA = st.GA.data();
    const double norm = st.norm;

    // Per band the sums (or the interpolation of a band narrower than a
    // bin) of PX, PR, PB, PX GA^2 and GA, and the band's 1 / bins (from the
    // bins' quads, which the mask's last pass laid out).
    alignas (32) double sum4[numBands][4];
    double sm[numBands], c[numBands];
    bool widesDone = false;
    int narrowDone = 0;
   #if defined (__x86_64__) && defined (__GNUC__)
    if (hasAvx)
    {
        wideSumsAvx (st, st.quad.data(), sum4, sm, c);
        narrowDone = narrowSumsAvx (st, st.quad.data(), sum4, sm, c);
        widesDone = true;
    }
   #endif
    for (int i = narrowDone; i < st.narrowCount; ++i)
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
    for (int i = 0; i < st.wideCount && ! widesDone; ++i)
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

    // The reference's total (used only when measured) rides with the level
    // cap's two sums: three running sums side by side, each in band order.
    double refTotal = 0.0;
    if (measured)
    {
       #if defined (__x86_64__) && defined (__GNUC__)
        if (hasAvx)
            measuredBandsAvx (sum4, c, st.bw, norm, ring.channelSums(), ring.referenceSums(), levelCap.channelSum(),
                              levelCap.referenceSum(), refTotal);
        else
       #endif
        {
            double xm[numBands], rm[numBands], rw[numBands];
            measuredScales (sum4, c, st.bw, norm, xm, rm, rw);
            ring.addBands (xm, rm);
            for (int b = 0; b < numBands; ++b)
            {
                levelCap.add (xm[b], rm[b]);
                refTotal += rw[b];
            }
        }
    }
    if (shown)
        display.accumulateSums (sum4, sm, c, st.bw, norm, s);

    // The room tail's statistics while a reference is present (its decay
    // rings on where the reference itself is no longer heard).
    if (tailOn && refOn)
        roomTail.measure (st, pathInUse());

    if (! measured)
        return;

    ring.cT += refTotal;
    if (learning)
    {
        ++learnWindows;
        learnSecs = learnWindows * st.hopSec;
    }
    if (++ring.cframes >= st.chunkFrames)
    {
        ring.push();
        levelCap.push();
        // Cap mode seed (neutral): maxAdaptive.
        const double cap = readChoice (params[setting::capMode]) == 1 ? levelCap.capFor (1) : maxAdaptive;
        if (tailOn)
            roomTail.push (cap, ! learning);
        if (! learning)
        {
            ring.quantile (0.25, adapt, cap);
            if (! useLearned)
                ++hVer;
        }
    }
}

// ---- message side ----

void Engine::setValue (const juce::String& key, const juce::var& value)
{
    if (key == "learn")
        learnSwitch.store ((bool) value);
    else if (key == "listen")
        listenSwitch.store ((bool) value);
}

void Engine::message (const juce::var& value)
{
    const juce::String type = value["type"].toString();
    if (type == "wantProfile")
    {
        answerWanted.store (true);
        return;
    }
    if (type != "profile")
        return;

    // A learning result that finished before this message must not land in
    // the stored copy after it, or the saved path would differ from the one
    // the audio side ends up using.
    exchange.takeStaged();

    if ((bool) value["clear"])
    {
        exchange.offerClear();
        return;
    }

    const juce::var& ratio = value["ratio"];
    const auto* list = ratio.getArray();
    if (list == nullptr || list->size() != numBands)
        return;
    float values[numBands];
    for (int b = 0; b < numBands; ++b)
    {
        double x = elementNumber (list->getReference (b));
        if (! (x >= 0.0))
            return;     // negative or not a number: the whole message is ignored
        if (x > maxLearned)
            x = maxLearned;
        if (x < 1e-9)
            x = 0.0;
        values[b] = (float) x;
    }
    exchange.offer (values);
}

void Engine::idle (const float*)
{
    exchange.takeStaged();
    offsetEstimator.update();
}

juce::String Engine::saveState()
{
    return exchange.saveText();
}

void Engine::loadState (const juce::String& text)
{
    exchange.takeStaged();     // keeps the order of results and loads, as for a "profile" message
    exchange.loadText (text);
}

void Engine::addReport (juce::DynamicObject& out)
{
    float snap[BandDisplay::snapshotSize];
    if (display.take (snap))
    {
        out.setProperty ("inDb", floatArray (snap, numBands));
        out.setProperty ("estDb", floatArray (snap + numBands, numBands));
        out.setProperty ("outDb", floatArray (snap + 2 * numBands, numBands));
        out.setProperty ("maskDb", floatArray (snap + 3 * numBands, numBands));
        out.setProperty ("pathDb", floatArray (snap + 4 * numBands, numBands));
        out.setProperty ("reduction", (double) snap[5 * numBands]);
    }

    out.setProperty ("ref", pubRef.load());
    out.setProperty ("learning", pubLearning.load());
    out.setProperty ("learned", pubLearned.load());
    out.setProperty ("usingLearned", pubUsing.load());
    out.setProperty ("learnSecs", (double) pubLearnSecs.load());
    out.setProperty ("gate", pubGate.load());
    offsetEstimator.wanted();
    const OffsetEstimate offset = offsetEstimator.latest();
    out.setProperty ("offsetMs", offset.offsetMs);
    out.setProperty ("offsetConf", offset.confidence);

    juce::Array<juce::var> posts;
    auto profileMessage = [] { auto* o = new juce::DynamicObject(); o->setProperty ("type", "profile"); return o; };
    float path[numBands];

    exchange.takeStaged();
    const int code = exchange.takeReportCode();
    if (code == ProfileExchange::failed)
    {
        auto* o = profileMessage();
        o->setProperty ("ok", false);
        posts.add (juce::var (o));
    }
    else if (code == ProfileExchange::learned && exchange.storedPath (path))
    {
        auto* o = profileMessage();
        o->setProperty ("ok", true);
        o->setProperty ("ratio", floatArray (path, numBands));
        posts.add (juce::var (o));
    }

    if (answerWanted.exchange (false))
    {
        auto* o = profileMessage();
        if (exchange.storedPath (path))
        {
            o->setProperty ("ok", true);
            o->setProperty ("ratio", floatArray (path, numBands));
            o->setProperty ("quiet", true);
        }
        else
        {
            o->setProperty ("none", true);
        }
        posts.add (juce::var (o));
    }

    if (! posts.isEmpty())
        out.setProperty ("post", posts);
}

} // namespace tarvelo
