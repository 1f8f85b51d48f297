#include "FxProcessor.h"
#include "CpuFeatures.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#if defined (__x86_64__) && defined (__GNUC__)
 #include <immintrin.h>
#endif

namespace qv::fx
{

namespace
{
    constexpr double fadeSeconds = 0.01;     // a change of delay hides behind this fade
    constexpr double glideSeconds = 0.02;    // time constant of mix, gain and bypass
    constexpr double snap = 1e-5;

    double nowSeconds() noexcept
    {
        using namespace std::chrono;
        return duration<double> (steady_clock::now().time_since_epoch()).count();
    }

    int clampDelay (int samples) noexcept
    {
        return std::clamp (samples, 0, Processor::delayLimit);
    }

    /** The part of the delay line in use for a delay: the shortest power of
        two that holds it and a sub-block, so that its reads and writes stay
        in the caches (at most DLEN, as delayLimit + subBlock <= DLEN). */
    int lineLengthFor (int delay) noexcept
    {
        int length = 2 * Processor::subBlock;
        while (length < delay + Processor::subBlock)
            length *= 2;
        return length;
    }

    // Shared peaks: only the audio thread raises them, so load + store is enough.
    void raise (std::atomic<float>& shared, double value) noexcept
    {
        const auto v = static_cast<float> (value);
        if (v > shared.load (std::memory_order_relaxed))
            shared.store (v, std::memory_order_relaxed);
    }

    // Element-wise loops of the sub-block. Each has a plain form and, where
    // the processor has AVX (checked once at load time), a form that computes
    // four doubles or eight floats at once with the same operations per
    // sample (no fused multiply-add; the cleaning compares in float where
    // every float falls as in double), so both give the same results bit for
    // bit.
   #if defined (__x86_64__) && defined (__GNUC__)
    #define QV_FRAME_AVX 1
    const bool useAvx = cpuHasAvx();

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

    void cleanRun (const float* src, double* dst, int n) noexcept
    {
        int i = 0;
       #if QV_FRAME_AVX
        if (useAvx)
            i = cleanAvx (src, dst, n);
       #endif
        for (; i < n; ++i)
            dst[i] = Processor::clean (src[i]);
    }

    /** dst[i] = clean (src[i]) (unless dst is null); line[i] = (float) clean (src[i]);
        largest = max (largest, |line[i]|). */
    void cleanIntoLine (const float* src, double* dst, float* line, int n, float& largest) noexcept
    {
        int i = 0;
       #if QV_FRAME_AVX
        if (useAvx)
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

    void toDouble (const float* src, double* dst, int n) noexcept
    {
        int i = 0;
       #if QV_FRAME_AVX
        if (useAvx)
            i = toDoubleAvx (src, dst, n);
       #endif
        for (; i < n; ++i)
            dst[i] = (double) src[i];
    }

    /** Start and end of the sub-block's glides: mix, gain, bypass, latency gate. */
    struct Ramps
    {
        double m0, m1, g0, g1, b0, b1, u0, u1;
    };

   #if QV_FRAME_AVX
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

    /** The mix, gain, bypass and fade ramps applied to one sub-block:
        y = (dry + wet (in - dry)) g fade, each sample's coefficients from its
        own s = (i + 1) / m. A sample outside (-bound, bound) in either channel
        (NaN too) is 0 in both; the result says whether any was. The output is
        written as 32-bit floats (outR may be null: mono), and peak is raised
        to the largest |y| of either channel. The dry comes as floats, each
        exactly a double. */
    bool mixRun (const double* inL, const double* inR, const float* dL, const float* dR, float* outL, float* outR,
                 int m, const Ramps& r, double& peak) noexcept
    {
        bool faulty = false;
        int i = 0;
       #if QV_FRAME_AVX
        if (useAvx)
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

}

double Processor::clean (double v) noexcept
{
    if (std::isnan (v) || (v > -tiny && v < tiny))
        return 0.0;

    return std::clamp (v, -LIMIT, LIMIT);
}

Processor::Processor (int numParameters, int mixPosition, int outPosition, int bypassPosition)
    : numParams (std::max (0, numParameters)),
      mixIndex (mixPosition < numParams ? mixPosition : -1),
      outIndex (outPosition < numParams ? outPosition : -1),
      bypassIndex (bypassPosition < numParams ? bypassPosition : -1),
      previousParams ((size_t) std::max (1, numParams), 0.0f),
      currentParams ((size_t) std::max (1, numParams), 0.0f),
      delayLeft ((size_t) DLEN, 0.0f),
      delayRight ((size_t) DLEN, 0.0f)
{
    params = currentParams.data();
}

Processor::~Processor() = default;

//==============================================================================
void Processor::prepare (double newSampleRate, int, int)
{
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate = newSampleRate;

    mix = 1.0;
    gain = 1.0;
    bypass = 0.0;
    gate = 1.0;
    currentLatency = 0;
    waitCount = 0;
    writePos = 0;
    lineLength = lineLengthFor (0);
    blockInPeak = blockOutPeak = 0.0;
    settingsKnown = false;
    started = false;

    delayLeft.assign ((size_t) DLEN, 0.0f);
    delayRight.assign ((size_t) DLEN, 0.0f);

    std::fill (currentParams.begin(), currentParams.end(), 0.0f);
    params = currentParams.data();

    start();
    reset();

    reportedLatency.store (0);
    busySeconds = audioSeconds = 0.0;
}

int Processor::computeLatency (const float* newParams)
{
    if (newParams != nullptr)
        std::copy (newParams, newParams + numParams, currentParams.begin());

    params = currentParams.data();
    changed();
    const int samples = clampDelay (engineLatency());

    std::fill (currentParams.begin(), currentParams.end(), 0.0f);
    reportedLatency.store (samples);
    return samples;
}

int Processor::latency() const
{
    return reportedLatency.load();
}

double Processor::tailSeconds (const float*) { return 0.0; }
void Processor::idle (const float*) {}
juce::String Processor::saveState() { return {}; }
void Processor::loadState (const juce::String&) {}

void Processor::setSideChain (const float* left, const float* right)
{
    sideChainLeft = left;
    sideChainRight = right != nullptr ? right : left;
}

//==============================================================================
double Processor::mixTarget() const noexcept
{
    if (mixOverride >= 0.0)
        return mixOverride / 100.0;

    return (mixIndex >= 0 ? (double) params[mixIndex] : 100.0) / 100.0;
}

double Processor::gainTarget() const noexcept
{
    const double dB = outIndex >= 0 ? (double) params[outIndex] : 0.0;
    // Taken again only when the setting moves (a NaN never compares equal).
    if (! (dB == gainDb))
    {
        gainDb = dB;
        gainOfDb = std::pow (10.0, dB / 20.0);
    }
    return gainOfDb;
}

double Processor::bypassTarget() const noexcept
{
    return bypassIndex >= 0 && params[bypassIndex] > 0.5f ? 1.0 : 0.0;
}

void Processor::process (juce::AudioBuffer<float>& buffer, const float* newParams, const HostInfo& hostInfo)
{
    const int numChannels = std::min (buffer.getNumChannels(), 2);
    const int n = buffer.getNumSamples();

    if (numChannels <= 0 || n <= 0)
        return;

    const double clockStart = nowSeconds();
    host = hostInfo;

    float* left = buffer.getWritePointer (0);
    float* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    if (newParams != nullptr)
        std::copy (newParams, newParams + numParams, currentParams.begin());

    params = currentParams.data();

    if (! settingsKnown)
    {
        mix = mixTarget();
        gain = gainTarget();
        bypass = bypassTarget();
        std::copy (currentParams.begin(), currentParams.end(), previousParams.begin());
        settingsKnown = true;
        changed();
    }
    else if (std::memcmp (currentParams.data(), previousParams.data(), sizeof (float) * (size_t) numParams) != 0)
    {
        std::copy (currentParams.begin(), currentParams.end(), previousParams.begin());
        changed();
    }

    for (int offset = 0; offset < n; offset += subBlock)
    {
        const int m = std::min (subBlock, n - offset);
        runSubBlock (left, right, offset, m);

        if (host.playing && host.hasPosition)
            host.ppq += (double) m / sampleRate * host.bpm / 60.0;
    }

    sideChainLeft = sideChainRight = nullptr;

    // Counted once per host block: two read-modify-writes, not two per sub-block.
    subBlockCount.fetch_add ((n + subBlock - 1) / subBlock, std::memory_order_relaxed);
    sampleCount.fetch_add (n, std::memory_order_relaxed);

    busySeconds += nowSeconds() - clockStart;
    audioSeconds += (double) n / sampleRate;

    if (audioSeconds >= 1.0)
    {
        load.store ((float) (busySeconds / audioSeconds), std::memory_order_relaxed);
        busySeconds = audioSeconds = 0.0;
    }
}

void Processor::runSubBlock (float* L, float* R, int offset, int m)
{
    // Side-chain, cleaned but not delayed.
    hasSideChain = sideChainLeft != nullptr;
    subBlockStart = offset;

    if (! inputOnRequest)
        copySideChain (sideLeft, sideRight, 0, m);

    float* const outL = L + offset;
    float* const outR = R != nullptr ? R + offset : nullptr;

    // Latency gate: fade out, switch, wait for the new delay to fill, fade in.
    const int want = clampDelay (engineLatency());
    const double step = (double) m / (sampleRate * fadeSeconds);
    const double gate0 = gate;
    double gate1;

    if (waitCount > 0)
        waitCount -= m;

    if (want == currentLatency && waitCount <= 0)
    {
        gate1 = std::min (gate0 + step, 1.0);
    }
    else
    {
        gate1 = std::max (gate0 - step, 0.0);

        if (want != currentLatency && (gate0 == 0.0 || ! started))
        {
            currentLatency = want;
            reportedLatency.store (want, std::memory_order_relaxed);
            waitCount = started ? want : 0;
            reset();
            lineLength = lineLengthFor (want);
            writePos &= lineLength - 1;
            clearLine();
            gate1 = started ? 0.0 : 1.0;
        }
    }

    gate = gate1;
    started = true;

    // The input cleaned, written into the dry delay line as it is cleaned
    // (a float that is cleaned is a float again) and its peak taken on the
    // way. Dry alignment: the whole sub-block is written before anything is
    // read: a read position lies at most currentLatency (<= lineLength - 128)
    // behind its write, so it is either written earlier in this sub-block, as a
    // sample-by-sample loop would have it, or untouched by it. A delay of 0
    // reads the sample just written.
    double inLeft[subBlock], inRight[subBlock];
    float inTop = 0.0f;

    for (int i = 0; i < m;)
    {
        const int w = (writePos + i) & (lineLength - 1);
        const int count = std::min (m - i, lineLength - w);     // up to the end of the line
        cleanIntoLine (outL + i, inputOnRequest ? nullptr : inLeft + i, delayLeft.data() + w, count, inTop);
        if (outR != nullptr)
            cleanIntoLine (outR + i, inputOnRequest ? nullptr : inRight + i, delayRight.data() + w, count, inTop);
        else
        {
            if (! inputOnRequest)
                std::copy (inLeft + i, inLeft + i + count, inRight + i);
            std::copy (delayLeft.data() + w, delayLeft.data() + w + count, delayRight.data() + w);
        }
        i += count;
    }

    blockInPeak = std::max (blockInPeak, (double) inTop);

    inputPos = writePos;
    dryPos = (writePos - currentLatency) & (lineLength - 1);
    writePos = (writePos + m) & (lineLength - 1);

    run (inLeft, inRight, m);

    // Glides: one-pole steps per sub-block, 20 ms time constant, snapping
    // within 1e-5; the step taken again only for another length or rate.
    if (m != glideLength || sampleRate != glideRate)
    {
        glideLength = m;
        glideRate = sampleRate;
        glideStep = 1.0 - std::exp (-(double) m / (sampleRate * glideSeconds));
    }
    const double k = glideStep;

    auto glide = [k] (double cur, double target)
    {
        const double v = cur + (target - cur) * k;
        return std::abs (target - v) < snap ? target : v;
    };

    Ramps ramps;
    ramps.m0 = mix;
    ramps.g0 = gain;
    ramps.b0 = bypass;
    ramps.m1 = mix = glide (ramps.m0, mixTarget());
    ramps.g1 = gain = glide (ramps.g0, gainTarget());
    ramps.b1 = bypass = glide (ramps.b0, bypassTarget());
    ramps.u0 = gate0;
    ramps.u1 = gate1;

    // The dry read where it lies in the line; one that runs across the
    // line's end is put together first.
    const float* dryL = delayLeft.data() + dryPos;
    const float* dryR = delayRight.data() + dryPos;
    float joinedL[subBlock], joinedR[subBlock];
    if (dryPos + m > lineLength)
    {
        const int head = lineLength - dryPos;
        std::copy (dryL, dryL + head, joinedL);
        std::copy (dryR, dryR + head, joinedR);
        std::copy (delayLeft.data(), delayLeft.data() + (m - head), joinedL + head);
        std::copy (delayRight.data(), delayRight.data() + (m - head), joinedR + head);
        dryL = joinedL;
        dryR = joinedR;
    }

    const bool faulty = mixRun (inLeft, inRight, dryL, dryR, outL, outR, m, ramps, blockOutPeak);

    if (faulty)
    {
        reset();
        clearLine();
        if (! std::isfinite (mix))    mix = 1.0;
        if (! std::isfinite (gain))   gain = 1.0;
        if (! std::isfinite (bypass)) bypass = 0.0;
    }

    raise (inPeak, blockInPeak);
    raise (outPeak, blockOutPeak);

    afterOutput (outL, outR != nullptr ? outR : outL, m);

    blockInPeak = blockOutPeak = 0.0;
}

void Processor::clearLine() noexcept
{
    std::fill (delayLeft.begin(), delayLeft.begin() + lineLength, 0.0f);
    std::fill (delayRight.begin(), delayRight.begin() + lineLength, 0.0f);
}

void Processor::copyLine (int from, double* left, double* right, int count) const noexcept
{
    for (int i = 0; i < count;)
    {
        const int r = (from + i) & (lineLength - 1);
        const int piece = std::min (count - i, lineLength - r);
        toDouble (delayLeft.data() + r, left + i, piece);
        toDouble (delayRight.data() + r, right + i, piece);
        i += piece;
    }
}

void Processor::copyDry (double* left, double* right, int numSamples) const noexcept
{
    copyLine (dryPos, left, right, numSamples);
}

// The line holds the input as it was cleaned: a cleaned float is a float.
void Processor::copyInput (double* left, double* right, int from, int count) const noexcept
{
    copyLine (inputPos + from, left, right, count);
}

void Processor::copySideChain (double* left, double* right, int from, int count) const noexcept
{
    if (hasSideChain)
    {
        cleanRun (sideChainLeft + subBlockStart + from, left, count);
        cleanRun (sideChainRight + subBlockStart + from, right, count);
    }
    else
    {
        std::fill (left, left + count, 0.0);
        std::fill (right, right + count, 0.0);
    }
}

//==============================================================================
void Processor::report (juce::DynamicObject& out)
{
    out.setProperty ("type", "meter");
    out.setProperty ("inPk", (double) inPeak.exchange (0.0f));
    out.setProperty ("outPk", (double) outPeak.exchange (0.0f));
    out.setProperty ("latency", reportedLatency.load());
    out.setProperty ("load", (double) load.load (std::memory_order_relaxed));
    out.setProperty ("overruns", 0);
    out.setProperty ("sr", sampleRate);
    out.setProperty ("live", subBlockCount.exchange (0) > 0);
    out.setProperty ("span", sampleCount.exchange (0));
    addReport (out);
}

void Processor::receive (const juce::var& value)
{
    const auto type = value.getProperty ("type", juce::var()).toString();

    if (type == "set")
        setValue (value.getProperty ("k", juce::var()).toString(), value.getProperty ("v", juce::var()));
    else
        message (value);
}

} // namespace qv::fx
