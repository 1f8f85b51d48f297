#include "FxProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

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

    // Shared peaks: only the audio thread raises them, so load + store is enough.
    void raise (std::atomic<float>& shared, double value) noexcept
    {
        const auto v = static_cast<float> (value);
        if (v > shared.load (std::memory_order_relaxed))
            shared.store (v, std::memory_order_relaxed);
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
    return std::pow (10.0, dB / 20.0);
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

    if (hasSideChain)
    {
        for (int i = 0; i < m; ++i)
        {
            sideLeft[i] = clean (sideChainLeft[offset + i]);
            sideRight[i] = clean (sideChainRight[offset + i]);
        }
    }
    else
    {
        std::fill (sideLeft, sideLeft + m, 0.0);
        std::fill (sideRight, sideRight + m, 0.0);
    }

    float* const outL = L + offset;
    float* const outR = R != nullptr ? R + offset : nullptr;

    double inLeft[subBlock], inRight[subBlock];

    for (int i = 0; i < m; ++i)
    {
        inLeft[i] = clean (outL[i]);
        inRight[i] = outR != nullptr ? clean (outR[i]) : inLeft[i];
        blockInPeak = std::max (blockInPeak, std::max (std::abs (inLeft[i]), std::abs (inRight[i])));
    }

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
            std::fill (delayLeft.begin(), delayLeft.end(), 0.0f);
            std::fill (delayRight.begin(), delayRight.end(), 0.0f);
            gate1 = started ? 0.0 : 1.0;
        }
    }

    gate = gate1;
    started = true;

    // Dry alignment: write first, so a delay of 0 reads the sample just written.
    for (int i = 0; i < m; ++i)
    {
        const int w = (writePos + i) & dlenMask;
        const int r = (writePos + i - currentLatency) & dlenMask;
        delayLeft[(size_t) w] = (float) inLeft[i];
        delayRight[(size_t) w] = (float) inRight[i];
        dryLeft[i] = delayLeft[(size_t) r];
        dryRight[i] = delayRight[(size_t) r];
    }

    writePos = (writePos + m) & dlenMask;

    run (inLeft, inRight, m);

    // Glides: one-pole steps per sub-block, 20 ms time constant, snapping within 1e-5.
    const double k = 1.0 - std::exp (-(double) m / (sampleRate * glideSeconds));

    auto glide = [k] (double cur, double target)
    {
        const double v = cur + (target - cur) * k;
        return std::abs (target - v) < snap ? target : v;
    };

    const double m0 = mix, g0 = gain, b0 = bypass;
    const double m1 = glide (m0, mixTarget());
    const double g1 = glide (g0, gainTarget());
    const double b1 = glide (b0, bypassTarget());
    mix = m1;
    gain = g1;
    bypass = b1;

    bool faulty = false;

    for (int i = 0; i < m; ++i)
    {
        const double s = (double) (i + 1) / (double) m;
        const double byp = b0 + (b1 - b0) * s;
        const double wet = (m0 + (m1 - m0) * s) * (1.0 - byp);
        const double gn = g0 + (g1 - g0) * s;
        const double g = gn + byp * (1.0 - gn);     // bypass pulls the gain to unity
        const double u = gate0 + (gate1 - gate0) * s;
        const double fade = u * u * (3.0 - 2.0 * u);  // S-curve, no corner

        double yL = (dryLeft[i] + wet * (inLeft[i] - dryLeft[i])) * g * fade;
        double yR = (dryRight[i] + wet * (inRight[i] - dryRight[i])) * g * fade;

        // The negated test also catches NaN.
        if (! (yL > -outputBound && yL < outputBound && yR > -outputBound && yR < outputBound))
        {
            yL = yR = 0.0;
            faulty = true;
        }

        outL[i] = (float) yL;
        if (outR != nullptr)
            outR[i] = (float) yR;

        blockOutPeak = std::max (blockOutPeak, std::max (std::abs (yL), std::abs (yR)));
    }

    if (faulty)
    {
        reset();
        std::fill (delayLeft.begin(), delayLeft.end(), 0.0f);
        std::fill (delayRight.begin(), delayRight.end(), 0.0f);
        if (! std::isfinite (mix))    mix = 1.0;
        if (! std::isfinite (gain))   gain = 1.0;
        if (! std::isfinite (bypass)) bypass = 0.0;
    }

    raise (inPeak, blockInPeak);
    raise (outPeak, blockOutPeak);

    afterOutput (outL, outR != nullptr ? outR : outL, m);

    blockInPeak = blockOutPeak = 0.0;
    subBlockCount.fetch_add (1, std::memory_order_relaxed);
    sampleCount.fetch_add (m, std::memory_order_relaxed);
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
