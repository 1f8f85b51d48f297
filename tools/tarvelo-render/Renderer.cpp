#include "Renderer.h"

#include <cmath>

namespace tarvelo::render
{

namespace
{

// Engines are prepared for this size, and blockSizeFor stays at or below it, so one prepare covers
// every block of a run.
constexpr int largestBlock = 4096;

/** The figures are read after every second block of one window each. The
    engine clears its figures right after the first window that follows a
    take, so each take then holds exactly the window before it: every
    second window is measured whole, at half the cost of reading them all. */
constexpr int meterEvery = 2;

/** One analysis window per block. */
int blockSizeFor (int latency)
{
    // A latency of 2048 gives blocks of 512, and 20000 gives 5000, which is cut to 4096. Below 128
    // the quarter would be under 32 samples, so a fixed 256 is used; that also keeps the block
    // above zero, without which the loops would not advance.
    return latency >= 4 * 32 ? juce::jmin (largestBlock, latency / 4) : 256;
}

juce::var setMessage (const char* key, bool on)
{
    // The returned var takes a reference to the object and so owns it; nothing has to delete it.
    auto* message = new juce::DynamicObject();
    message->setProperty ("type", "set");
    message->setProperty ("k", key);
    message->setProperty ("v", on);
    return juce::var (message);
}

double powerFromDb (float dbLevel)
{
    const double db = dbLevel;
    return db <= -120.0 ? 0.0 : std::exp (db * 0.23025850929940458);     // 10^(db/10)
}

double sumOfSquares (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return sum;
}

/** out over in, dB; 0 for two silences, at most +-120. */
double changeDb (double in, double out)
{
    if (in <= 1e-30)
        return out <= 1e-30 ? 0.0 : 120.0;
    return out <= 1e-30 ? -120.0 : juce::jlimit (-120.0, 120.0, 10.0 * std::log10 (out / in));
}

/** Sums the engine's per-window figures: band powers in and out, and the
    windows in which the reference sounded. */
struct ReductionMeter
{
    std::array<double, RenderStats::numBands> bandIn {}, bandOut {};
    juce::int64 windows = 0, referenceWindows = 0;
    qv::Engine::WindowFigures figures;

    /** Takes the engine's figures of its last window; false when there was
        no new one. */
    bool take (qv::Engine& engine, double& windowPower, double& windowReduction)
    {
        if (! engine.takeWindowFigures (figures) || figures.numBands != RenderStats::numBands)
            return false;

        double windowIn = 0.0;
        for (int b = 0; b < RenderStats::numBands; ++b)
        {
            const double pi = powerFromDb (figures.inDb[b]);
            bandIn[(size_t) b] += pi;
            bandOut[(size_t) b] += powerFromDb (figures.outDb[b]);
            windowIn += pi;
        }
        ++windows;
        if (figures.reference)
            ++referenceWindows;
        windowPower = windowIn;
        windowReduction = figures.reduction;
        return true;
    }

    // Power ratio in dB, held to 0..60: in 1.0 and out 0.01 give 20. Almost no input gives 0, no
    // output gives 60, and an output stronger than the input reads 0 instead of a negative figure.
    static double ratioDb (double in, double out)
    {
        if (in <= 1e-12)
            return 0.0;
        return out > 0.0 ? juce::jlimit (0.0, 60.0, 10.0 * std::log10 (in / out)) : 60.0;
    }

    void fill (RenderStats& stats) const
    {
        stats.windows = windows;
        stats.referenceWindows = referenceWindows;
        stats.engineWhereReference = referenceWindows > 0;
        for (int b = 0; b < RenderStats::numBands; ++b)
            stats.bandReduction[(size_t) b] = ratioDb (bandIn[(size_t) b], bandOut[(size_t) b]);
    }
};

} // namespace

// Only a reference is kept, so the kit must outlive the renderer.
Renderer::Renderer (const EngineKit& k) : kit (k) {}

juce::Result Renderer::learn (const std::vector<float>& params, SampleReader& channel, SampleReader& reference,
                              juce::int64 start, juce::int64 end, juce::String& state)
{
    auto engine = kit.make();
    engine->prepare (channel.sampleRate(), largestBlock, 2);
    const int block = blockSizeFor (engine->computeLatency (params.data()));

    std::vector<float> left ((size_t) block), right ((size_t) block), sideLeft ((size_t) block), sideRight ((size_t) block);
    float* channels[] = { left.data(), right.data() };
    const qv::HostInfo host;

    engine->receive (setMessage ("learn", true));
    for (auto pos = start; pos < end; pos += block)
    {
        const int n = (int) juce::jmin ((juce::int64) block, end - pos);
        channel.read (pos, n, left.data(), right.data());
        reference.read (pos, n, sideLeft.data(), sideRight.data());
        // The buffer refers to left and right without copying. A mono channel shows the engine one
        // channel, although the reader fills both arrays.
        juce::AudioBuffer<float> buffer (channels, juce::jmin (2, channel.channels()), n);
        engine->setSideChain (sideLeft.data(), sideRight.data());
        engine->process (buffer, params.data(), host);
    }

    // Learning ends at the start of the next block; the result is then
    // handed to the message side, which idle takes over.
    engine->receive (setMessage ("learn", false));
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    juce::AudioBuffer<float> silence (channels, juce::jmin (2, channel.channels()), block);
    engine->setSideChain (nullptr, nullptr);
    engine->process (silence, params.data(), host);
    engine->idle (params.data());

    // Missing samples were read as zeros, so anything learned from them is discarded here, before
    // state is touched.
    for (auto* reader : { &channel, &reference })
        if (! reader->failure().empty())
            return juce::Result::fail (juce::String::fromUTF8 (reader->failure().c_str()));

    state = engine->saveState();
    if (state.isEmpty())
        return juce::Result::fail ("no bleed path could be learned there: the reference is silent or too quiet in that passage");
    return juce::Result::ok();
}

juce::Result Renderer::render (const RenderJob& job, SampleReader& channel, SampleReader* reference,
                               SampleWriter& out, RenderStats& stats)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    stats = RenderStats();

    auto engine = kit.make();
    if (job.state.isNotEmpty())
        engine->loadState (job.state);      // before prepare, so the engine starts with it

    engine->prepare (channel.sampleRate(), largestBlock, 2);
    const int latency = juce::jmax (0, engine->computeLatency (job.params.data()));
    const int block = blockSizeFor (latency);
    if (job.listen)
        engine->receive (setMessage ("listen", true));

    const int numChannels = juce::jmin (2, channel.channels());
    std::vector<float> left ((size_t) block), right ((size_t) block), sideLeft ((size_t) block), sideRight ((size_t) block);
    float* channels[] = { left.data(), right.data() };
    const qv::HostInfo host;
    ReductionMeter meter;
    double inputPower = 0.0, outputPower = 0.0;

    const auto length = channel.length();
    const auto total = length + latency;
    const int idleEvery = juce::jmax (1, (int) (channel.sampleRate() * 0.05) / block);
    int blocksSinceIdle = 0;
    juce::int64 blockCount = 0;
    double lastProgress = -1.0;

    for (juce::int64 pos = 0; pos < total; pos += block)
    {
        const int n = (int) juce::jmin ((juce::int64) block, total - pos);
        channel.read (pos, n, left.data(), right.data());     // zeros past the end

        if (reference != nullptr)
        {
            reference->read (pos, n, sideLeft.data(), sideRight.data());
            engine->setSideChain (sideLeft.data(), sideRight.data());
        }
        else
        {
            engine->setSideChain (nullptr, nullptr);
        }

        for (int c = 0; c < numChannels; ++c)
            inputPower += sumOfSquares (channels[c], n);        // zeros past the end

        juce::AudioBuffer<float> buffer (channels, numChannels, n);
        if (job.beforeBlock)
            job.beforeBlock (*engine, pos, n);
        engine->process (buffer, job.params.data(), host);
        double windowPower = 0.0, windowReduction = 0.0;
        if ((++blockCount % meterEvery) == 0 && meter.take (*engine, windowPower, windowReduction) && job.onWindow)
            job.onWindow (pos - latency, pos + n, windowPower, windowReduction);   // the window ran within this block

        if (++blocksSinceIdle >= idleEvery)
        {
            engine->idle (job.params.data());
            blocksSinceIdle = 0;
        }

        // Output sample t is input sample t - latency: drop the first latency samples.
        const juce::int64 skip = juce::jmax ((juce::int64) 0, latency - pos);
        if (skip < n)
        {
            const float* from[] = { left.data() + skip, right.data() + skip };
            for (int c = 0; c < numChannels; ++c)
                outputPower += sumOfSquares (from[c], n - (int) skip);
            if (! out.write (from, n - (int) skip))
                return juce::Result::fail ("writing the output failed (is the disk full?)");
        }

        if (job.progress && total > 0)
        {
            const double done = (double) (pos + n) / (double) total;
            if (done - lastProgress >= 0.01 || pos + n >= total)
            {
                job.progress (done);
                lastProgress = done;
            }
        }
    }

    for (auto* reader : { &channel, reference })
        if (reader != nullptr && ! reader->failure().empty())
            return juce::Result::fail (juce::String::fromUTF8 (reader->failure().c_str()));

    stats.latency = latency;
    stats.samples = length;
    meter.fill (stats);
    // The headline is the engine's own measure of the bleed it took away,
    // the one the plug-in's face reads, over the whole file.
    stats.engineReduction = engine->removal().totalDb;
    stats.measuredChange = changeDb (inputPower, outputPower);
    stats.renderSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return juce::Result::ok();
}

} // namespace tarvelo::render
