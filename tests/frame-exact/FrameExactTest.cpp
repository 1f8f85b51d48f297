// The frame computes its sub-blocks in vector loops; this checks them bit for
// bit against the same arithmetic written sample by sample, through glides of
// mix, gain and bypass, changes of delay (with the fade), bad input, output
// beyond the bound, mono blocks, block sizes that are not multiples of 4 and
// sub-blocks across the end of the delay line.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>
#include "Shared/dsp/FxProcessor.h"

namespace
{
using qv::fx::Processor;

/** Wet = half the input, so dry and wet differ; the delay is set from outside. */
class HalvingEngine : public Processor
{
public:
    int delay = 0;
    /** The input and output peaks since the last call. */
    std::pair<double, double> peaks()
    {
        juce::DynamicObject::Ptr o = new juce::DynamicObject();
        report (*o);
        return { (double) o->getProperty ("inPk"), (double) o->getProperty ("outPk") };
    }

protected:
    int engineLatency() override { return delay; }
    void run (double* left, double* right, int m) override
    {
        for (int i = 0; i < m; ++i)
        {
            left[i] *= 0.5;
            right[i] *= 0.5;
        }
    }
};

struct Step
{
    float mix, outDb, bypass;
    int delay, blockSize, samples;
    bool mono;
};

/** The frame's sub-block, one sample at a time. */
struct PlainFrame
{
    double rate = 48000.0;
    double mix = 1.0, gain = 1.0, bypass = 0.0, gate = 1.0;
    int current = 0, wait = 0, pos = 0;
    bool known = false, started = false;
    std::vector<float> lineL = std::vector<float> (Processor::DLEN, 0.0f), lineR = lineL;
    double inPeak = 0.0, outPeak = 0.0;

    static double clean (double v)
    {
        if (std::isnan (v) || (v > -1e-20 && v < 1e-20))
            return 0.0;
        return std::clamp (v, -64.0, 64.0);
    }

    void block (float* L, float* R, int n, const Step& p)
    {
        const double mt = p.mix / 100.0, gt = std::pow (10.0, p.outDb / 20.0), bt = p.bypass > 0.5f ? 1.0 : 0.0;
        if (! known)
        {
            mix = mt; gain = gt; bypass = bt; known = true;
        }
        for (int o = 0; o < n; o += 128)
            sub (L + o, R != nullptr ? R + o : nullptr, std::min (128, n - o), p.delay, mt, gt, bt);
    }

    void sub (float* L, float* R, int m, int want, double mt, double gt, double bt)
    {
        double inL[128], inR[128], dL[128], dR[128];
        for (int i = 0; i < m; ++i)
        {
            inL[i] = clean (L[i]);
            inR[i] = R != nullptr ? clean (R[i]) : inL[i];
            inPeak = std::max (inPeak, std::max (std::abs (inL[i]), std::abs (inR[i])));
        }

        const double step = m / (rate * 0.01), g0 = gate;
        double g1;
        if (wait > 0)
            wait -= m;
        if (want == current && wait <= 0)
            g1 = std::min (g0 + step, 1.0);
        else
        {
            g1 = std::max (g0 - step, 0.0);
            if (want != current && (g0 == 0.0 || ! started))
            {
                current = want;
                wait = started ? want : 0;
                std::fill (lineL.begin(), lineL.end(), 0.0f);
                std::fill (lineR.begin(), lineR.end(), 0.0f);
                g1 = started ? 0.0 : 1.0;
            }
        }
        gate = g1;
        started = true;

        for (int i = 0; i < m; ++i)
        {
            const int w = (pos + i) & Processor::dlenMask, r = (pos + i - current) & Processor::dlenMask;
            lineL[(size_t) w] = (float) inL[i];
            lineR[(size_t) w] = (float) inR[i];
            dL[i] = lineL[(size_t) r];
            dR[i] = lineR[(size_t) r];
        }
        pos = (pos + m) & Processor::dlenMask;
        for (int i = 0; i < m; ++i)
        {
            inL[i] *= 0.5;
            inR[i] *= 0.5;
        }

        const double k = 1.0 - std::exp (-m / (rate * 0.02));
        auto glide = [k] (double cur, double t) { const double v = cur + (t - cur) * k; return std::abs (t - v) < 1e-5 ? t : v; };
        const double m0 = mix, gn0 = gain, b0 = bypass;
        const double m1 = mix = glide (m0, mt), gn1 = gain = glide (gn0, gt), b1 = bypass = glide (b0, bt);

        bool faulty = false;
        for (int i = 0; i < m; ++i)
        {
            const double s = (double) (i + 1) / (double) m;
            const double byp = b0 + (b1 - b0) * s;
            const double wet = (m0 + (m1 - m0) * s) * (1.0 - byp);
            const double gl = gn0 + (gn1 - gn0) * s;
            const double g = gl + byp * (1.0 - gl);
            const double u = g0 + (g1 - g0) * s;
            const double fade = u * u * (3.0 - 2.0 * u);
            double yL = (dL[i] + wet * (inL[i] - dL[i])) * g * fade;
            double yR = (dR[i] + wet * (inR[i] - dR[i])) * g * fade;
            if (! (yL > -1e9 && yL < 1e9 && yR > -1e9 && yR < 1e9))
            {
                yL = yR = 0.0;
                faulty = true;
            }
            L[i] = (float) yL;
            if (R != nullptr)
                R[i] = (float) yR;
            outPeak = std::max (outPeak, std::max (std::abs (yL), std::abs (yR)));
        }
        if (faulty)
        {
            std::fill (lineL.begin(), lineL.end(), 0.0f);
            std::fill (lineR.begin(), lineR.end(), 0.0f);
        }
    }
};

/** Noise with now and then a value the frame must clean or that, at a high
    output gain, pushes a single sample beyond the bound. */
std::vector<float> input (int n, unsigned seed)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> d (-0.8f, 0.8f);
    const float odd[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 100.0f, -100.0f, 1e-21f, -1e-21f, -0.0f,
                          1e-20f, -1e-20f, 40.0f, -40.0f };
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (i % 97 == 13) ? odd[(size_t) (i / 97) % std::size (odd)] : d (gen);
    return x;
}
} // namespace

TEST (FrameExact, SubBlocksMatchThePlainSampleBySampleArithmetic)
{
    // Each step's settings hold for its samples, in host blocks of its size.
    const Step steps[] = {
        { 100.0f, 0.0f, 0.0f, 0, 128, 1280, false },       // steady, delay 0
        { 30.0f, -6.0f, 0.0f, 0, 301, 9000, false },       // mix and gain glide
        { 30.0f, -6.0f, 0.0f, 37, 7, 6000, false },        // delay below a sub-block, fade out and in
        { 30.0f, 4.0f, 1.0f, 37, 513, 12000, false },      // bypass glides on
        { 65.0f, 4.0f, 0.0f, 1000, 64, 12000, true },      // mono, bypass off, longer delay
        { 65.0f, 160.0f, 0.0f, 1000, 130, 6000, false },   // +160 dB: the spikes pass the bound
        { 100.0f, 0.0f, 0.0f, 3, 1, 3000, false },         // one sample per block
        { 0.0f, -12.0f, 0.0f, 3, 255, 8000, false },       // dry only
        { 80.0f, -3.0f, 0.0f, 333, 100, 80000, false },    // past the line's end: a write and a read across it
    };

    HalvingEngine frame;
    frame.prepare (48000.0, 512, 2);
    PlainFrame plain;

    std::vector<float> settings (15, 0.0f);
    unsigned seed = 1;
    for (const auto& st : steps)
    {
        auto left = input (st.samples, seed++), right = input (st.samples, seed++);
        auto wantL = left, wantR = right;
        settings[6] = st.mix;
        settings[7] = st.outDb;
        settings[14] = st.bypass;
        frame.delay = st.delay;

        for (int at = 0; at < st.samples; at += st.blockSize)
        {
            const int n = std::min (st.blockSize, st.samples - at);
            float* chans[] = { left.data() + at, right.data() + at };
            juce::AudioBuffer<float> buffer (chans, st.mono ? 1 : 2, n);
            frame.process (buffer, settings.data(), {});
            plain.block (wantL.data() + at, st.mono ? nullptr : wantR.data() + at, n, st);
        }

        for (int i = 0; i < st.samples; ++i)
        {
            ASSERT_EQ (std::memcmp (&left[(size_t) i], &wantL[(size_t) i], sizeof (float)), 0)
                << "step with delay " << st.delay << ", sample " << i << ": " << left[(size_t) i] << " vs " << wantL[(size_t) i];
            ASSERT_EQ (std::memcmp (&right[(size_t) i], &wantR[(size_t) i], sizeof (float)), 0)
                << "step with delay " << st.delay << ", sample " << i << " (right)";
        }
        const auto [inPk, outPk] = frame.peaks();
        EXPECT_EQ (inPk, (double) (float) plain.inPeak);
        EXPECT_EQ (outPk, (double) (float) plain.outPeak);
        plain.inPeak = plain.outPeak = 0.0;
    }
}
