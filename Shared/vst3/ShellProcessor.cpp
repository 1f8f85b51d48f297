#include "ShellProcessor.h"
#include "ShellEditor.h"
#include "Shared/dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#if defined (__SSE2__)
 #include <emmintrin.h>
#endif
#if defined (__x86_64__) && defined (__GNUC__)
 #include <immintrin.h>
#endif

namespace qv
{

namespace
{
    inline float sanitise (float x) noexcept
    {
        return std::isfinite (x) ? x : 0.0f;
    }

   #if defined (__SSE2__)
    /** sanitise on four samples: kept where |x| < infinity (not for NaN). */
    inline __m128 sanitise4 (__m128 x) noexcept
    {
        const __m128 magnitude = _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
        return _mm_and_ps (x, _mm_cmplt_ps (magnitude, _mm_set1_ps (INFINITY)));
    }
   #endif

   #if defined (__x86_64__) && defined (__GNUC__)
    // Eight samples at a time where the processor has AVX (checked once at
    // load time), with the same operations per sample as the forms below.
    #define QV_SHELL_AVX 1
    const bool useAvx = cpuHasAvx();

    __attribute__ ((target ("avx"), always_inline))
    inline __m256 sanitise8 (__m256 x) noexcept
    {
        const __m256 magnitude = _mm256_and_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
        return _mm256_and_ps (x, _mm256_cmp_ps (magnitude, _mm256_set1_ps (INFINITY), _CMP_LT_OQ));
    }

    /** The meter's sum and largest magnitude from its lanes, added in the
        order every meter pass adds them. */
    __attribute__ ((target ("avx"), always_inline))
    inline std::pair<double, float> finish (__m256d s0, __m256d s1, __m256 top) noexcept
    {
        double lanes[4];
        _mm256_storeu_pd (lanes, _mm256_add_pd (s0, s1));
        float tops[8];
        _mm256_storeu_ps (tops, top);
        return { (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]), *std::max_element (tops, tops + 8) };
    }

    __attribute__ ((target ("avx")))
    int meterAvx (const float* x, int n, double& sum, float& largest) noexcept
    {
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
        __m256 top = _mm256_setzero_ps();
        const __m256 magnitudeMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        int i = 0;
        for (; i + 8 <= n; i += 8)
        {
            const __m256 v = _mm256_loadu_ps (x + i);
            const __m256d lo = _mm256_cvtps_pd (_mm256_castps256_ps128 (v));
            const __m256d hi = _mm256_cvtps_pd (_mm256_extractf128_ps (v, 1));
            s0 = _mm256_add_pd (s0, _mm256_mul_pd (lo, lo));
            s1 = _mm256_add_pd (s1, _mm256_mul_pd (hi, hi));
            top = _mm256_max_ps (top, _mm256_and_ps (v, magnitudeMask));
        }
        const auto [total, most] = finish (s0, s1, top);
        sum += total;
        largest = std::max (largest, most);
        return i;
    }

    /** Eight samples of the bypass crossfade at rest, o = sanitise (d) x fade
        + keep x sanitise (o), d read from the ring at p with its wrap:
        written back and returned. */
    __attribute__ ((target ("avx"), always_inline)) inline
    __m256 restGroup (float* o, const float* ring, int ringLength, int p, __m256 fade, __m256 keep) noexcept
    {
        float wrapped[8];
        const float* d = ring + p;
        if (p + 8 > ringLength)
        {
            for (int j = 0; j < 8; ++j)
                wrapped[j] = ring[p + j < ringLength ? p + j : p + j - ringLength];
            d = wrapped;
        }
        const __m256 v = _mm256_add_ps (_mm256_mul_ps (sanitise8 (_mm256_loadu_ps (d)), fade),
                                        _mm256_mul_ps (keep, sanitise8 (_mm256_loadu_ps (o))));
        _mm256_storeu_ps (o, v);
        return v;
    }

    /** Eight samples into the meter's lanes, and the least magnitude. */
    __attribute__ ((target ("avx"), always_inline))
    inline void meterLanes (__m256 v, __m256 magnitudeMask, __m256d& s0, __m256d& s1, __m256& top, __m256& least) noexcept
    {
        const __m256 magnitude = _mm256_and_ps (v, magnitudeMask);
        least = _mm256_min_ps (least, magnitude);
        top = _mm256_max_ps (top, magnitude);
        const __m256d lo = _mm256_cvtps_pd (_mm256_castps256_ps128 (v));
        const __m256d hi = _mm256_cvtps_pd (_mm256_extractf128_ps (v, 1));
        s0 = _mm256_add_pd (s0, _mm256_mul_pd (lo, lo));
        s1 = _mm256_add_pd (s1, _mm256_mul_pd (hi, hi));
    }

    /** The bypass crossfade at rest with no dry share, eight samples at a
        time, and their meter (sum and largest magnitude): only the eights
        that are not all normal numbers are blended. */
    __attribute__ ((target ("avx")))
    std::pair<double, float> exactRest (float* o, const float* ring, int ringLength, int start, int n) noexcept
    {
        const __m256 f = _mm256_setzero_ps(), k = _mm256_set1_ps (1.0f);
        const __m256 magnitudeMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        const __m256 smallest = _mm256_set1_ps (std::numeric_limits<float>::min());
        const __m256 infinity = _mm256_set1_ps (INFINITY);
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
        __m256 top = _mm256_setzero_ps();
        for (int i = 0; i + 8 <= n; i += 8)
        {
            __m256 v = _mm256_loadu_ps (o + i);
            const __m256 magnitude = _mm256_and_ps (v, magnitudeMask);
            if (_mm256_movemask_ps (_mm256_and_ps (_mm256_cmp_ps (magnitude, smallest, _CMP_GE_OQ),
                                                   _mm256_cmp_ps (magnitude, infinity, _CMP_LT_OQ))) != 0xff)
                v = restGroup (o + i, ring, ringLength, start + i < ringLength ? start + i : start + i - ringLength, f, k);

            const __m256d lo = _mm256_cvtps_pd (_mm256_castps256_ps128 (v));
            const __m256d hi = _mm256_cvtps_pd (_mm256_extractf128_ps (v, 1));
            s0 = _mm256_add_pd (s0, _mm256_mul_pd (lo, lo));
            s1 = _mm256_add_pd (s1, _mm256_mul_pd (hi, hi));
            top = _mm256_max_ps (top, _mm256_and_ps (v, magnitudeMask));
        }
        return finish (s0, s1, top);
    }

    /** sanitise (d) x fade + keep x sanitise (o), eight samples at a time. */
    __attribute__ ((target ("avx")))
    int blendAvx (float* o, const float* d, float fade, float keep, int n) noexcept
    {
        const __m256 f = _mm256_set1_ps (fade), k = _mm256_set1_ps (keep);
        int i = 0;
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps (o + i, _mm256_add_ps (_mm256_mul_ps (sanitise8 (_mm256_loadu_ps (d + i)), f),
                                                    _mm256_mul_ps (k, sanitise8 (_mm256_loadu_ps (o + i)))));
        return i;
    }

    /** The bypass crossfade at rest with no dry share (fade 0, keep 1) and
        the meter in one pass, eight samples at a time (see restChannel):
        returns how many samples it did. With fade 0, d x 0 + 1 x sanitise (o)
        is o itself wherever o is a normal number: only zeros, denormals
        (their sign, their flush) and what sanitise cleans need d. */
    __attribute__ ((target ("avx")))
    int restAvx (float* o, const float* ring, int ringLength, int start, int n, double& sum, float& largest) noexcept
    {
        // First as if every sample were normal and finite, o left as it is:
        // a value that is not finite shows in the sum of squares, one below
        // the smallest normal number in the least magnitude. Either one, and
        // the channel is done again, the exact way.
        const __m256 magnitudeMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        const __m256 smallest = _mm256_set1_ps (std::numeric_limits<float>::min());
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
        __m256 top = _mm256_setzero_ps(), least = _mm256_set1_ps (INFINITY);
        int i = 0;
        for (; i + 16 <= n; i += 16)
        {
            meterLanes (_mm256_loadu_ps (o + i), magnitudeMask, s0, s1, top, least);
            meterLanes (_mm256_loadu_ps (o + i + 8), magnitudeMask, s0, s1, top, least);
        }
        if (i + 8 <= n)
        {
            meterLanes (_mm256_loadu_ps (o + i), magnitudeMask, s0, s1, top, least);
            i += 8;
        }
        auto result = finish (s0, s1, top);
        if (! (_mm256_movemask_ps (_mm256_cmp_ps (least, smallest, _CMP_GE_OQ)) == 0xff && std::isfinite (result.first)))
            result = exactRest (o, ring, ringLength, start, n);
        sum += result.first;
        largest = std::max (largest, result.second);
        return i;
    }
   #endif

    /** o[i] = sanitise (d[i]) x fade + keep x sanitise (o[i]): the bypass crossfade at rest
        (the same float operations per sample as the moving form). */
    void blendAtRest (float* o, const float* d, float fade, float keep, int n) noexcept
    {
        int i = 0;
       #if QV_SHELL_AVX
        if (useAvx)
            i = blendAvx (o, d, fade, keep, n);
       #endif
       #if defined (__SSE2__)
        const __m128 f = _mm_set1_ps (fade), k = _mm_set1_ps (keep);
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps (o + i, _mm_add_ps (_mm_mul_ps (sanitise4 (_mm_loadu_ps (d + i)), f),
                                              _mm_mul_ps (k, sanitise4 (_mm_loadu_ps (o + i)))));
       #endif
        for (; i < n; ++i)
            o[i] = sanitise (d[i]) * fade + keep * sanitise (o[i]);
    }

    /** The four-wide and single-sample part of meterInto, from x[0]. */
    void meterRest (const float* x, int n, double& sum, float& largest) noexcept
    {
        int i = 0;
       #if defined (__SSE2__)
        __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
        __m128 top = _mm_setzero_ps();
        const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        for (; i + 4 <= n; i += 4)
        {
            const __m128 v = _mm_loadu_ps (x + i);
            const __m128d lo = _mm_cvtps_pd (v), hi = _mm_cvtps_pd (_mm_movehl_ps (v, v));
            s0 = _mm_add_pd (s0, _mm_mul_pd (lo, lo));
            s1 = _mm_add_pd (s1, _mm_mul_pd (hi, hi));
            top = _mm_max_ps (top, _mm_and_ps (v, magnitudeMask));
        }
        double lanes[2];
        _mm_storeu_pd (lanes, _mm_add_pd (s0, s1));
        sum += lanes[0] + lanes[1];
        float tops[4];
        _mm_storeu_ps (tops, top);
        largest = std::max ({ largest, tops[0], tops[1], tops[2], tops[3] });
       #endif
        for (; i < n; ++i)
        {
            sum += (double) x[i] * (double) x[i];
            largest = std::max (largest, std::abs (x[i]));
        }
    }

    /** Adds the squares of x[0..n) to sum and raises largest to the largest
        magnitude: in four running sums, so the pass is not one long chain of
        dependent additions (the meter's low bits depend on the order, nothing
        else does). */
    void meterInto (const float* x, int n, double& sum, float& largest) noexcept
    {
        int i = 0;
       #if QV_SHELL_AVX
        if (useAvx)
            i = meterAvx (x, n, sum, largest);
       #endif
        meterRest (x + i, n - i, sum, largest);
    }

    /** One channel's output with the bypass crossfade at rest, then metered:
        o[i] = sanitise (d[i]) x fade + keep x sanitise (o[i]), d[i] being ring[start + i]
        with the ring's wrap (the same float operations per sample, and the
        same meter sums, as the blend and meter passes apart). */
    void restChannel (float* o, const float* ring, int ringLength, int start, int n, float fade, float keep,
                      double& sum, float& largest) noexcept
    {
       #if QV_SHELL_AVX
        if (useAvx && fade == 0.0f && keep == 1.0f)
        {
            int i = restAvx (o, ring, ringLength, start, n, sum, largest);
            const int done = i;
            for (int p = start + i < ringLength ? start + i : start + i - ringLength; i < n;
                 ++i, p = p + 1 < ringLength ? p + 1 : 0)
                o[i] = sanitise (ring[p]) * fade + keep * sanitise (o[i]);
            meterRest (o + done, n - done, sum, largest);
            return;
        }
       #endif
        for (int i = 0, p = start; i < n;)
        {
            const int run = std::min (n - i, ringLength - p);
            blendAtRest (o + i, ring + p, fade, keep, run);
            i += run;
            p = p + run < ringLength ? p + run : 0;
        }
        meterInto (o, n, sum, largest);
    }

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

juce::AudioProcessorEditor* ShellProcessor::createEditor() { return new ShellEditor (*this); }
bool ShellProcessor::hasEditor() const { return true; }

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
    processedSincePrepare = lastBlockPlaying = false;
    lastBlockOffline = isNonRealtime();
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

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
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
            }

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
        if (product.midiOnly || product.outputOnly)
            buffer.clear();

        copyParameterValues (paramSnapshot.data());
        host = makeHostInfo();
        hostKnown = true;

        if (engine != nullptr)
            engine->processMidi (midi, n, paramSnapshot.data(), host);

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
            return;
        }
    }

    const int c = std::min ({ buffer.getNumChannels(), getMainBusNumOutputChannels(), 2 });
    const int numInputs = getMainBusNumInputChannels();

    if (n <= 0 || c <= 0)
        return;

    // Side-chain: its channels follow the main input's; a mono one feeds both.
    const float* sideLeft = nullptr;
    const float* sideRight = nullptr;

    if (product.hasSidechain && getBusCount (true) > 1)
    {
        const int sideChannels = getChannelCountOfBus (true, 1);
        const int first = getChannelIndexInProcessBlockBuffer (true, 1, 0);
        const int second = first + std::min (1, sideChannels - 1);

        // Read in place unless a main channel written below (a mono input
        // copied to the right) shares its storage.
        if (sideChannels > 0 && second < buffer.getNumChannels() && first >= c)
        {
            sideLeft = buffer.getReadPointer (first);
            sideRight = buffer.getReadPointer (second);
        }
        else if (sideChannels > 0 && second < buffer.getNumChannels())
        {
            if (sideBuffer.getNumSamples() < n)
                sideBuffer.setSize (2, n, false, false, true);

            sideBuffer.copyFrom (0, 0, buffer, first, 0, n);
            sideBuffer.copyFrom (1, 0, buffer, second, 0, n);
            sideLeft = sideBuffer.getReadPointer (0);
            sideRight = sideBuffer.getReadPointer (1);
        }
    }

    if (numInputs == 1 && c == 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    for (int ch = std::max (c, getTotalNumInputChannels()); ch < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, n);

    if (! hostKnown)
    {
        copyParameterValues (paramSnapshot.data());
        host = makeHostInfo();
    }

    // An offline render (a bounce) starts from the prepared state, at points
    // the audio fixes: its first block after real-time processing and every
    // transport start within it. Otherwise what the engine heard before (the
    // user listening, a previous bounce, for however long the host ran in
    // between) carries into the render, and two bounces of one session differ.
    const bool offline = isNonRealtime();
    if (offline && processedSincePrepare && engine != nullptr && (! lastBlockOffline || (host.playing && ! lastBlockPlaying)))
        restartForOfflineRender (product.midiOnly ? 0 : getTotalNumOutputChannels());
    processedSincePrepare = true;
    lastBlockOffline = offline;
    lastBlockPlaying = host.playing;

    // The shell's own copy of the input, delayed by the latency of the last
    // prepare: copied into the ring as it comes, read (and sanitised) after
    // the engine from where it was written dryDelaySamples earlier.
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

    if (engine != nullptr)
    {
        engine->setSideChain (sideLeft, sideRight);
        juce::AudioBuffer<float> main (buffer.getArrayOfWritePointers(), c, n);
        engine->process (main, paramSnapshot.data(), host);
    }

    // Bypass crossfade (only for products whose engine leaves bypass to the shell),
    // then sanitise and meter.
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
            restChannel (out[ch], dry[ch], ringLength, start, n, fade, 1.0f - fade, sum, largest);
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
            meterInto (out[ch], n, sum, largest);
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
