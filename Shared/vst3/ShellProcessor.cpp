#include "ShellProcessor.h"
#include "ShellKernels.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qv
{

namespace
{
    bool isMonoOrStereo (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    }
}

//==============================================================================
juce::AudioProcessor::BusesProperties ShellProcessor::busesFor (const ProductInfo& product)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesProperties buses;

    if (product.midiOnly)
        return buses;

    if (product.outputOnly)
        return buses.withOutput ("Output", stereo, true);

    buses = buses.withInput ("Input", stereo, true).withOutput ("Output", stereo, true);

    // What the side-chain carries, in the words hosts show (VST3 bus, LV2
    // port group, the standalone's inputs); hosts keep buses by index.
    if (product.hasSidechain)
        buses = buses.withInput ("Reference", stereo, false);

    return buses;
}

ShellProcessor::ShellProcessor (ProductInfo productInfo)
    : juce::AudioProcessor (busesFor (productInfo)),
      product (std::move (productInfo)),
      parameters (*this, nullptr, "QVPLUGIN", createParameterLayout (product))
{
    for (const auto& spec : product.paramSpecs)
        rawValues.push_back (parameters.getRawParameterValue (spec.id));

    paramSnapshot.assign (rawValues.size(), 0.0f);

    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (product.bypassId));
    bypassIndex = findParameterIndex (product.bypassId);

    if (product.makeEngine)
        engine = product.makeEngine();

    // Hosts read the latency before activation (JUCE's between setupProcessing
    // and setActive), and prepareToPlay's notice reaches them only later,
    // through the message loop. The default settings at the engine's
    // starting rate give the value for the usual rates from the start.
    if (engine != nullptr)
    {
        copyParameterValues (paramSnapshot.data());
        setLatencySamples (std::max (0, engine->computeLatency (paramSnapshot.data())));
    }

    // No host routes a side-chain to the standalone application: the
    // device's third and fourth inputs are the reference, whenever the
    // device has them (the processor reads only the channels it is given).
    if (wrapperType == wrapperType_Standalone && product.hasSidechain && getBusCount (true) > 1)
        getBus (true, 1)->enable (true);

    startTimer (50);
}

ShellProcessor::~ShellProcessor()
{
    stopTimer();
    engine.reset();
}

//==============================================================================
const juce::String ShellProcessor::getName() const { return "Orlent Tarvelo Lite"; }

void ShellProcessor::releaseResources() {}

double ShellProcessor::getTailLengthSeconds() const
{
    if (engine == nullptr)
        return 0.0;

    std::vector<float> values (rawValues.size());
    copyParameterValues (values.data());
    return engine->tailSeconds (values.data());
}

bool ShellProcessor::acceptsMidi() const { return product.midiOnly || product.outputOnly || product.wantsMidi; }
bool ShellProcessor::producesMidi() const { return product.midiOnly; }
bool ShellProcessor::isMidiEffect() const { return product.midiOnly; }

juce::AudioProcessorParameter* ShellProcessor::getBypassParameter() const { return bypassParameter; }

// createEditor and hasEditor live with the editor the build carries
// (ShellEditor.cpp, or noeditor/NoEditor.cpp where no web view can run).

int ShellProcessor::getNumPrograms() { return 1; }
int ShellProcessor::getCurrentProgram() { return 0; }
void ShellProcessor::setCurrentProgram (int) {}
// JUCE's VST3 wrapper publishes a program list whenever there is a program,
// and hosts and validators want each program named.
const juce::String ShellProcessor::getProgramName (int) { return "Default"; }
void ShellProcessor::changeProgramName (int, const juce::String&) {}

bool ShellProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOut = layouts.getMainOutputChannelSet();
    const auto mainIn = layouts.getMainInputChannelSet();

    if (product.midiOnly)
        return mainOut.size() == 0 && mainIn.size() == 0;

    if (product.outputOnly)
        return isMonoOrStereo (mainOut) && mainIn.size() == 0;

    if (! isMonoOrStereo (mainOut))
        return false;

    if (! (mainIn == mainOut || (mainIn == juce::AudioChannelSet::mono() && mainOut == juce::AudioChannelSet::stereo())))
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto side = layouts.getChannelSet (true, 1);
        if (! (side.isDisabled() || isMonoOrStereo (side)))
            return false;

        // The standalone application keeps its reference input on: JUCE's
        // player would otherwise switch it off whatever the device has.
        if (wrapperType == wrapperType_Standalone && side.isDisabled())
            return false;
    }

    return true;
}

//==============================================================================
int ShellProcessor::findParameterIndex (const juce::String& id) const
{
    for (size_t i = 0; i < product.paramSpecs.size(); ++i)
        if (product.paramSpecs[i].id == id)
            return (int) i;

    return -1;
}

void ShellProcessor::copyParameterValues (float* destination) const
{
    for (size_t i = 0; i < rawValues.size(); ++i)
        destination[i] = rawValues[i] != nullptr ? rawValues[i]->load (std::memory_order_relaxed) : 0.0f;
}

void ShellProcessor::setUiText (const juce::String& text)
{
    // UTF-16 surrogates arrive as code points of their own (JUCE's JSON and
    // XML readers decode each \u or &# escape alone). A pair is joined into
    // its character; a lone one (a page that cut its text inside a pair) is
    // no character and becomes U+FFFD: kept, it would make the state that
    // goes back to the page, and the saved project, invalid UTF-8.
    auto trimmed = text.substring (0, maxUiTextLength);
    const auto isSurrogate = [] (juce::juce_wchar c) { return c >= 0xd800 && c <= 0xdfff; };
    bool anySurrogate = false;
    for (auto p = trimmed.getCharPointer(); ! p.isEmpty(); ++p)
        anySurrogate = anySurrogate || isSurrogate (*p);
    if (anySurrogate)
    {
        juce::String clean;
        clean.preallocateBytes (trimmed.getNumBytesAsUTF8() + 16);
        for (auto p = trimmed.getCharPointer(); ! p.isEmpty();)
        {
            auto c = p.getAndAdvance();
            if (c >= 0xd800 && c <= 0xdbff && *p >= 0xdc00 && *p <= 0xdfff)
                c = 0x10000 + ((c - 0xd800) << 10) + (p.getAndAdvance() - 0xdc00);
            else if (isSurrogate (c))
                c = 0xfffd;
            clean += juce::String::charToString (c);
        }
        trimmed = clean;
    }
    const juce::ScopedLock lock (uiLock);
    uiText = trimmed;
}

juce::String ShellProcessor::getUiText() const
{
    const juce::ScopedLock lock (uiLock);
    return uiText;
}

float ShellProcessor::bypassTarget() const noexcept
{
    if (bypassIndex < 0 || product.engineOwnsBypass || rawValues[(size_t) bypassIndex] == nullptr)
        return 0.0f;

    return rawValues[(size_t) bypassIndex]->load (std::memory_order_relaxed) > 0.5f ? 1.0f : 0.0f;
}

//==============================================================================
void ShellProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const juce::ScopedLock setup (engineSetupLock);
    const int announced = std::max (0, maximumExpectedSamplesPerBlock);
    copyParameterValues (paramSnapshot.data());

    int delay = 0;

    if (engine != nullptr)
    {
        engine->prepare (sampleRate, announced, product.midiOnly ? 0 : getTotalNumOutputChannels());

        const int computed = engine->computeLatency (paramSnapshot.data());
        if (computed != getLatencySamples())
            setLatencySamples (computed);

        delay = std::max (0, engine->latency());
    }

    sideBuffer.setSize (2, announced);

    fade = bypassTarget();
    fadeStep = sampleRate > 0.0 ? (float) (1.0 / (sampleRate * 0.02)) : 0.001f;   // a 20 ms ramp

    // Room for the delay and a whole block: a block is written in before the
    // engine runs and read after it, and never overwrites what it still reads.
    dryDelaySamples = delay;
    dryRing.setSize (2, delay + std::max (1, announced));
    dryRing.clear();
    ringPos = 0;
    processedSincePrepare = lastBlockPlaying = playedSinceOfflineRestart = playedPastRenderStart = false;
    lastBlockOffline = isNonRealtime();
    renderStart = std::numeric_limits<double>::quiet_NaN();
    prepared = true;
}

// The engine and the delayed input as prepareToPlay leaves them, with the
// latency that prepareToPlay reported. Offline only: preparing allocates, and
// the lock keeps the timer from reading the latency while it is rebuilt.
void ShellProcessor::restartForOfflineRender (int numOutputChannels)
{
    const juce::ScopedLock setup (engineSetupLock);
    engine->prepare (getSampleRate(), getBlockSize(), numOutputChannels);
    engine->computeLatency (paramSnapshot.data());
    dryRing.clear();
    ringPos = 0;
    fade = bypassTarget();
}

HostInfo ShellProcessor::makeHostInfo()
{
    HostInfo info;
    blockPosition = std::numeric_limits<double>::quiet_NaN();
    blockHasPosition = false;

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            blockHasPosition = true;

            if (const auto tempo = position->getBpm(); tempo.hasValue() && *tempo > 1.0 && std::isfinite (*tempo))
            {
                info.bpm = *tempo;
                info.hasBpm = true;
            }

            info.playing = position->getIsPlaying();

            if (const auto quarters = position->getPpqPosition(); quarters.hasValue() && std::isfinite (*quarters))
            {
                info.ppq = *quarters;
                info.hasPosition = true;
                blockPosition = *quarters;
            }

            if (const auto samples = position->getTimeInSamples(); samples.hasValue())
                blockPosition = (double) *samples;

            if (const auto signature = position->getTimeSignature())
            {
                const int num = signature->numerator, den = signature->denominator;
                const bool denominatorOk = den == 1 || den == 2 || den == 4 || den == 8 || den == 16 || den == 32;

                if (num >= 1 && num <= 64 && denominatorOk)
                {
                    info.numerator = num;
                    info.denominator = den;
                }
            }
        }
    }

    bpm.store ((float) info.bpm, std::memory_order_relaxed);
    playing.store (info.playing, std::memory_order_relaxed);
    ppq.store (info.ppq, std::memory_order_relaxed);
    hasPosition.store (info.hasPosition, std::memory_order_relaxed);
    return info;
}

void ShellProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    HostInfo host;
    bool hostKnown = false;

    if (product.midiOnly || product.wantsMidi || product.outputOnly)
    {
        host = runMidi (buffer, midi);
        hostKnown = true;

        if (product.midiOnly)
            return;
    }

    const int c = std::min ({ buffer.getNumChannels(), getMainBusNumOutputChannels(), 2 });

    if (n <= 0 || c <= 0)
        return;

    const SideChain side = findSideChain (buffer, c);
    layOutMainChannels (buffer, c);

    if (! hostKnown)
    {
        copyParameterValues (paramSnapshot.data());
        host = makeHostInfo();
    }

    restartIfOfflineRenderBegins (host);
    writeDryRing (buffer, c);
    runEngine (buffer, c, side, host);
    bypassAndMeter (buffer, c);
}

HostInfo ShellProcessor::runMidi (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (product.midiOnly || product.outputOnly)
        buffer.clear();

    copyParameterValues (paramSnapshot.data());
    const HostInfo host = makeHostInfo();

    if (engine != nullptr)
        engine->processMidi (midi, buffer.getNumSamples(), paramSnapshot.data(), host);

    if (product.midiOnly)
    {
        for (const auto event : midi)
        {
            const auto* data = event.data;
            if (event.numBytes >= 3 && (data[0] & 0xf0) == 0x90 && data[2] > 0)
            {
                peak.exchange (1.0f);
                break;
            }
        }
    }
    return host;
}

// Its channels follow the main input's; a mono one feeds both.
ShellProcessor::SideChain ShellProcessor::findSideChain (juce::AudioBuffer<float>& buffer, int c)
{
    SideChain side;
    const int n = buffer.getNumSamples();

    if (product.hasSidechain && getBusCount (true) > 1)
    {
        const int sideChannels = getChannelCountOfBus (true, 1);
        const int first = getChannelIndexInProcessBlockBuffer (true, 1, 0);
        const int second = first + std::min (1, sideChannels - 1);

        // Read in place unless a main channel written below (a mono input
        // copied to the right) shares its storage.
        if (sideChannels > 0 && second < buffer.getNumChannels() && first >= c)
        {
            side.left = buffer.getReadPointer (first);
            side.right = buffer.getReadPointer (second);
        }
        else if (sideChannels > 0 && second < buffer.getNumChannels())
        {
            if (sideBuffer.getNumSamples() < n)
                sideBuffer.setSize (2, n, false, false, true);

            sideBuffer.copyFrom (0, 0, buffer, first, 0, n);
            sideBuffer.copyFrom (1, 0, buffer, second, 0, n);
            side.left = sideBuffer.getReadPointer (0);
            side.right = sideBuffer.getReadPointer (1);
        }
    }
    return side;
}

// A mono input feeds both channels; outputs beyond the inputs start silent.
void ShellProcessor::layOutMainChannels (juce::AudioBuffer<float>& buffer, int c)
{
    const int n = buffer.getNumSamples();

    if (getMainBusNumInputChannels() == 1 && c == 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    for (int ch = std::max (c, getTotalNumInputChannels()); ch < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, n);
}

// An offline render (a bounce) starts from the prepared state, at points
// the audio fixes: its first block after real-time processing, and every
// return of the play position to where the render began after it played on
// from there (a host that bounces again from the start without stopping).
// Otherwise what the engine heard before (the user listening, a previous
// bounce, for however long the host ran in between) carries into the render,
// and two bounces of one session differ. Nothing else restarts it: a host
// may run the latency's pre-roll with the transport stopped (as Ardour does
// for an LV2), stop and go on for a block, or step back a little when it is
// starved, and all of that is the render's output. A block that brings no
// position (an LV2 host sends one only when the transport changes) goes on
// as the last one did. A host that gives no position at all restarts at every
// transport start after something played.
void ShellProcessor::restartIfOfflineRenderBegins (const HostInfo& host)
{
    const bool offline = isNonRealtime();
    const bool rolling = blockHasPosition ? host.playing : lastBlockPlaying;
    const double position = blockPosition;   // NaN when the block brings none
    const bool backAtStart = playedPastRenderStart && position <= renderStart;   // false while either is NaN
    const bool startsWithoutPosition = rolling && ! lastBlockPlaying && playedSinceOfflineRestart && std::isnan (renderStart);

    if (offline && processedSincePrepare && engine != nullptr && (! lastBlockOffline || backAtStart || startsWithoutPosition))
    {
        restartForOfflineRender (product.midiOnly ? 0 : getTotalNumOutputChannels());
        playedSinceOfflineRestart = playedPastRenderStart = false;
        renderStart = std::numeric_limits<double>::quiet_NaN();
    }
    if (offline && rolling)
    {
        if (std::isnan (renderStart))
            renderStart = position;
        else if (position > renderStart)
            playedPastRenderStart = true;
    }
    if (! offline)
    {
        playedPastRenderStart = false;
        renderStart = std::numeric_limits<double>::quiet_NaN();
    }
    playedSinceOfflineRestart = offline && (playedSinceOfflineRestart || rolling);
    processedSincePrepare = true;
    lastBlockOffline = offline;
    lastBlockPlaying = rolling;
}

// The shell's own copy of the input, delayed by the latency of the last
// prepare: copied into the ring as it comes, read (and sanitised) after
// the engine from where it was written dryDelaySamples earlier.
void ShellProcessor::writeDryRing (const juce::AudioBuffer<float>& buffer, int c)
{
    const int n = buffer.getNumSamples();

    if (n > dryRing.getNumSamples() - dryDelaySamples)
        growDryRing (n);

    const int ringLength = dryRing.getNumSamples();

    for (int ch = 0; ch < c; ++ch)
    {
        const float* in = buffer.getReadPointer (ch);
        float* ring = dryRing.getWritePointer (ch);

        for (int i = 0, pos = ringPos; i < n;)
        {
            const int run = std::min (n - i, ringLength - pos);
            std::copy (in + i, in + i + run, ring + pos);
            i += run;
            pos = pos + run < ringLength ? pos + run : 0;
        }
    }
}

void ShellProcessor::runEngine (juce::AudioBuffer<float>& buffer, int c, SideChain side, const HostInfo& host)
{
    if (engine == nullptr)
        return;

    engine->setSideChain (side.left, side.right);
    juce::AudioBuffer<float> main (buffer.getArrayOfWritePointers(), c, buffer.getNumSamples());
    engine->process (main, paramSnapshot.data(), host);
}

// The bypass crossfade (only for products whose engine leaves bypass to the
// shell) against the delayed input, then sanitised and metered.
void ShellProcessor::bypassAndMeter (juce::AudioBuffer<float>& buffer, int c)
{
    const ShellKernels& kernels = shellKernels();
    const int n = buffer.getNumSamples();
    const int ringLength = dryRing.getNumSamples();
    const float target = bypassTarget();
    const int start = ringPos >= dryDelaySamples ? ringPos - dryDelaySamples : ringPos - dryDelaySamples + ringLength;
    double sum = 0.0;
    float largest = 0.0f;
    float* out[2] = { buffer.getWritePointer (0), c > 1 ? buffer.getWritePointer (1) : nullptr };
    const float* dry[2] = { dryRing.getReadPointer (0), dryRing.getReadPointer (1) };

    if (target == fade)
    {
        // Resting: the same weights on every sample, a channel at a time.
        for (int ch = 0; ch < c; ++ch)
            kernels.restChannel (out[ch], dry[ch], ringLength, start, n, fade, 1.0f - fade, sum, largest);
    }
    else
    {
        for (int i = 0, pos = start; i < n; ++i, pos = pos + 1 < ringLength ? pos + 1 : 0)
        {
            // Moves towards the target and rests on it (a plain "else step down"
            // would leave a fully bypassed output flickering one step off 1).
            if (target > fade)
                fade = std::min (1.0f, fade + fadeStep);
            else if (target < fade)
                fade = std::max (0.0f, fade - fadeStep);

            for (int ch = 0; ch < c; ++ch)
                out[ch][i] = sanitise (dry[ch][pos]) * fade + (1.0f - fade) * sanitise (out[ch][i]);
        }

        for (int ch = 0; ch < c; ++ch)
            kernels.meter (out[ch], n, sum, largest);
    }

    ringPos = ringPos + n < ringLength ? ringPos + n : ringPos + n - ringLength;    // n <= ringLength

    // Plain stores: the audio thread is the only writer (the editor's
    // exchange of the peak for zero is its reading).
    if (largest > peak.load (std::memory_order_relaxed))
        peak.store (largest, std::memory_order_relaxed);

    rms.store ((float) std::sqrt (sum / ((double) c * (double) n)), std::memory_order_relaxed);
}

// A block longer than announced: the ring grows to hold it beside the delay,
// keeping the last dryDelaySamples of input. Allocates, as no sound host
// ever makes it.
void ShellProcessor::growDryRing (int numSamples)
{
    const int oldLength = dryRing.getNumSamples();
    juce::AudioBuffer<float> grown (2, dryDelaySamples + numSamples);
    grown.clear();

    if (oldLength > 0)
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < dryDelaySamples; ++k)
                grown.setSample (ch, k, dryRing.getSample (ch, (ringPos - dryDelaySamples + k + oldLength) % oldLength));

    dryRing = std::move (grown);
    ringPos = dryDelaySamples % dryRing.getNumSamples();
}

//==============================================================================
void ShellProcessor::timerCallback()
{
    if (! prepared || engine == nullptr)
        return;

    // A prepare in progress on a host thread: skip this tick.
    const juce::ScopedTryLock setup (engineSetupLock);
    if (! setup.isLocked())
        return;

    std::vector<float> values (rawValues.size());
    copyParameterValues (values.data());
    engine->idle (values.data());

    const int engineLatency = engine->latency();
    if (engineLatency != getLatencySamples())
        setLatencySamples (engineLatency);
}

} // namespace qv
