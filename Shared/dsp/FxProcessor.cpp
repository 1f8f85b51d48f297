#include "FxProcessor.h"
#include "FrameKernels.h"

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
    const FrameKernels& kernels = frameKernels();
    double inLeft[subBlock], inRight[subBlock];
    float inTop = 0.0f;

    for (int i = 0; i < m;)
    {
        const int w = (writePos + i) & (lineLength - 1);
        const int count = std::min (m - i, lineLength - w);     // up to the end of the line
        kernels.cleanIntoLine (outL + i, inputOnRequest ? nullptr : inLeft + i, delayLeft.data() + w, count, inTop);
        if (outR != nullptr)
            kernels.cleanIntoLine (outR + i, inputOnRequest ? nullptr : inRight + i, delayRight.data() + w, count, inTop);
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

    const bool faulty = kernels.mixRun (inLeft, inRight, dryL, dryR, outL, outR, m, ramps, blockOutPeak);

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
    const FrameKernels& kernels = frameKernels();
    for (int i = 0; i < count;)
    {
        const int r = (from + i) & (lineLength - 1);
        const int piece = std::min (count - i, lineLength - r);
        kernels.toDouble (delayLeft.data() + r, left + i, piece);
        kernels.toDouble (delayRight.data() + r, right + i, piece);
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
        const FrameKernels& kernels = frameKernels();
        kernels.cleanRun (sideChainLeft + subBlockStart + from, left, count);
        kernels.cleanRun (sideChainRight + subBlockStart + from, right, count);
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
