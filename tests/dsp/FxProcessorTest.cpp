/*
 * Checks the frame around an effect engine: cleaning, sub-blocks, delay, mix, gain, bypass, fault
 * handling, reports and messages. A probe derived from the frame stands in for the engine; it
 * reports the delay it is told, alters or spoils the signal in run and records what its hooks were
 * given. Tests prepare it, send a signal through process in host blocks and compare output and
 * records with values worked out beforehand. The probe does not delay its signal, so wet comes out
 * undelayed while dry carries the reported delay. Recording allocates, so the allocation test uses
 * another engine.
 */
#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>
#include "Shared/dsp/FxProcessor.h"
#include "tests/support/PassThroughProduct.h"
#include "tests/support/RealtimeGuard.h"

namespace
{
// At this rate the times come out as whole samples: 10 ms are 480, 20 ms are 960, and 15
// sub-blocks of 128 are 40 ms.
constexpr double rate = 48000.0;
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float infF = std::numeric_limits<float>::infinity();

/** A frame engine the tests steer: its delay, what run does with the signal,
    and a record of every hook call. */
class ProbeEngine : public qv::fx::Processor
{
public:
    // What run leaves in the wet signal: silence lets the output show the dry path alone, constant
    // makes it follow the mix value over a silent input, and half tells wet from dry by level.
    enum class Wet { identity, silence, constant, half };

    // Handed out by engineLatency and nothing more: run does not hold the signal back by it.
    int delay = 0;
    Wet wet = Wet::identity;
    double constant = 1.0;
    double poisonValue = std::numeric_limits<double>::quiet_NaN();
    // With -1 no sub-block is spoiled, as runs counts up from 0.
    int poisonRun = -1, poisonSample = 0;   // one sub-block gets one bad sample
    // Switched off for long renders, so that the vectors do not grow with each sample.
    bool record = true;

    int starts = 0, resets = 0, changes = 0, runs = 0;
    // As run counts itself last, an entry is also the index of the next sub-block: 3 means the
    // reset came after sub-blocks 0, 1 and 2.
    std::vector<int> resetAtRun;            // run count when reset was called
    std::vector<float> paramAtStart, paramAtReset, paramAtChanged;
    std::vector<int> sizes, latencies;
    // ppqs gets one entry per sub-block, the others one per sample, strung together over all
    // calls. Tests that look at a later block clear them first.
    std::vector<double> ppqs, seenLeft, seenRight, seenDryLeft, seenSideLeft, seenSideRight;
    std::vector<bool> sideFlags;
    std::vector<std::pair<juce::String, juce::var>> values;
    std::vector<juce::var> messages;
    std::vector<juce::String> afterOutputSameChannel;

    // The delay applied to the audio. It can differ from latency(), which computeLatency already
    // moves before any block has been processed.
    int current() const { return currentLatency; }
    /** Takes the input and side-chain with copyInput and copySideChain. */
    void takeInputOnRequest() { inputOnRequest = true; }

protected:
    void start() override { ++starts; paramAtStart.push_back (params[0]); }
    // The run count is stored along with the first setting, so a test can place a reset between
    // two sub-blocks.
    void reset() override { ++resets; resetAtRun.push_back (runs); paramAtReset.push_back (params[0]); }
    int engineLatency() override { return delay; }
    void changed() override { ++changes; paramAtChanged.push_back (params[0]); }
    // One property of its own, so the report test can see that the engine's part follows the
    // frame's.
    void addReport (juce::DynamicObject& out) override { out.setProperty ("engine", 1); }
    void setValue (const juce::String& k, const juce::var& v) override { values.emplace_back (k, v); }
    void message (const juce::var& v) override { messages.push_back (v); }

    void run (double* left, double* right, int m) override
    {
        if (inputOnRequest)
        {
            // In two pieces, the second from inside the sub-block.
            const int k = m * 2 / 5;
            // A sub-block of 128 splits into 51 and 77 samples, so the second piece starts off any
            // vector boundary. With one or two samples k is 0 and the first piece is empty.
            copyInput (left, right, 0, k);
            copyInput (left + k, right + k, k, m - k);
            copySideChain (sideLeft, sideRight, 0, k);
            copySideChain (sideLeft + k, sideRight + k, k, m - k);
        }

        // Recorded before the switch below touches the signal, so seenLeft and seenRight hold the
        // cleaned input and not the wet result.
        if (record)
        {
            sizes.push_back (m);
            ppqs.push_back (host.ppq);
            latencies.push_back (currentLatency);
            sideFlags.push_back (hasSideChain);
            // Sized for the largest sub-block, so m must not exceed subBlock.
            double dryLeft[subBlock], dryRight[subBlock];
            copyDry (dryLeft, dryRight, m);
            for (int i = 0; i < m; ++i)
            {
                seenLeft.push_back (left[i]);
                seenRight.push_back (right[i]);
                seenDryLeft.push_back (dryLeft[i]);
                seenSideLeft.push_back (sideLeft[i]);
                seenSideRight.push_back (sideRight[i]);
            }
        }

        for (int i = 0; i < m; ++i)
        {
            switch (wet)
            {
                case Wet::identity: break;
                case Wet::silence: left[i] = right[i] = 0.0; break;
                case Wet::constant: left[i] = right[i] = constant; break;
                case Wet::half: left[i] *= 0.5; right[i] *= 0.5; break;
            }
        }

        // Comes after the wet choice so that nothing overwrites the bad value. It goes into the
        // left side only, and poisonSample has to lie inside that sub-block.
        if (runs == poisonRun)
            left[poisonSample] = poisonValue;

        // Raised last, so that during run the counter is the index of the current sub-block, from
        // 0.
        ++runs;
    }
};

/** The full engine's vector: mix at 6 (percent), out at 7 (dB), bypass at 14. */
struct Settings
{
    std::array<float, 15> v {};
    // With mix at 100 and the rest zero the settings are neutral: all wet, 0 dB, no bypass.
    Settings() { v[6] = 100.0f; }
    // The setters return the object itself so that calls can be chained within one expression, as
    // in Settings().out (12.0f).bypass (true).
    Settings& mix (float percent) { v[6] = percent; return *this; }
    Settings& out (float dB) { v[7] = dB; return *this; }
    Settings& bypass (bool on) { v[14] = on ? 1.0f : 0.0f; return *this; }
    // Points into this object, so it holds as long as the Settings does. A temporary passed to a
    // call lives until that call has returned.
    const float* data() const { return v.data(); }
};

// An empty right side makes the signal mono: render then passes one channel.
struct Signal
{
    std::vector<float> left, right;
};

Signal noise (int n, unsigned seed = 1)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> d (-0.9f, 0.9f);
    Signal s;
    for (int i = 0; i < n; ++i)
    {
        s.left.push_back (d (gen));
        s.right.push_back (d (gen));
    }
    return s;
}

/** Processes the signal in place, in host blocks of the given size. */
void render (qv::fx::Processor& engine, Signal& s, int blockSize, const Settings& settings,
             const qv::HostInfo& host = {}, int from = 0, int to = -1)
{
    const int n = to < 0 ? (int) s.left.size() : to;
    // Each host block gets the same host info: the position is not moved on between blocks, only
    // by the frame within one.
    for (int pos = from; pos < n; pos += blockSize)
    {
        const int len = std::min (blockSize, n - pos);
        float* chans[] = { s.left.data() + pos, s.right.data() + pos };
        // The buffer refers to the signal's own memory, so process writes its output straight over
        // the input.
        juce::AudioBuffer<float> buffer (chans, s.right.empty() ? 1 : 2, len);
        engine.process (buffer, settings.data(), host);
    }
}

// Reading is not neutral: the frame zeroes its peaks and its span when it reports, so a test that
// needs several fields of one report keeps the returned var. The holder takes ownership of the
// object before the engine fills it.
juce::var reportOf (qv::fx::Processor& engine)
{
    auto* obj = new juce::DynamicObject();
    juce::var holder (obj);
    engine.report (*obj);
    return holder;
}

// The delay is set first, but prepare does not apply it: the first processed block does.
void prepared (ProbeEngine& e, int delay = 0, double sr = rate)
{
    e.delay = delay;
    e.prepare (sr, 512, 2);
}

/** body (engine), prepared, with the input handed over by the frame and
    then taken by the engine on request: the two must not differ. */
template <typename Body>
void bothInputWays (Body&& body)
{
    // A new engine for each way, so the body meets no records left over from the other.
    for (const bool onRequest : { false, true })
    {
        SCOPED_TRACE (onRequest ? "input on request" : "input handed over");
        ProbeEngine e;
        if (onRequest)
            e.takeInputOnRequest();
        prepared (e);
        body (e);
    }
}
} // namespace

TEST (FxProcessor, CleansInputSideChainAndDryTheSameWay)
{
    // The floats on either side of the 1e-20 limit, and denormals, besides
    // the plain cases; the table three times over, so every case meets the
    // vector passes at another offset and the single-sample tail as well.
    struct Case { float in; double expected; };
    // The float nearest to 1e-20 may lie on either side of the double 1e-20. The neighbours and
    // the expected values are therefore computed, not written out.
    const float below = std::nextafter ((float) 1e-20, 0.0f), at = (float) 1e-20, above = std::nextafter (at, 1.0f);
    const float denormal = std::numeric_limits<float>::denorm_min() * 7.0f;
    // The comparison is made in double, with the limit itself passing. A float that rounds to just
    // under 1e-20 is expected to become zero.
    const auto limit = [] (float v) { return (double) v >= 1e-20 ? (double) v : 0.0; };
    // Gives +0 where plain negation would give -0, which the bitwise comparison below would
    // reject.
    const auto negated = [&] (float v) { return limit (v) > 0.0 ? -limit (v) : 0.0; };
    // NaN becomes 0, anything beyond 64 is held at 64 with its sign, and anything smaller than
    // 1e-20 becomes +0. The last two entries are the floats next to 64: the one above is clamped,
    // the one below passes unchanged.
    const Case cases[] = {
        { nanF, 0.0 }, { infF, 64.0 }, { -infF, -64.0 }, { 100.0f, 64.0 }, { -100.0f, -64.0 },
        { 64.0f, 64.0 }, { 1e-21f, 0.0 }, { -1e-21f, 0.0 }, { 0.25f, 0.25 }, { -3.0f, -3.0 },
        { below, limit (below) }, { at, limit (at) }, { above, limit (above) },
        { -below, negated (below) }, { -at, negated (at) }, { -above, negated (above) },
        { denormal, 0.0 }, { -denormal, 0.0 }, { -0.0f, 0.0 }, { 64.000004f, 64.0 }, { -63.999996f, -63.999996f },
    };
    // 21 cases three times are 63 samples, which fit in one sub-block. The copies start at 0, 21
    // and 42, so at 0, 5 and 2 within a vector of eight.
    std::vector<Case> table;
    for (int copy = 0; copy < 3; ++copy)
        table.insert (table.end(), std::begin (cases), std::end (cases));
    const int n = (int) table.size();

    // The same whether the frame hands the input over or the engine takes it.
    bothInputWays ([&] (ProbeEngine& e)
    {
        Signal s;
        std::vector<float> side;
        for (const auto& c : table)
        {
            s.left.push_back (c.in);
            s.right.push_back (c.in);
            side.push_back (c.in);
        }

        // Without a right side-chain the left one feeds both sides, which is why seenSideRight is
        // held to the same table.
        e.setSideChain (side.data(), nullptr);
        render (e, s, n, Settings());

        // An assert, since the loop below indexes the records by the table's length.
        ASSERT_EQ (e.seenLeft.size(), table.size());
        for (int i = 0; i < n; ++i)
        {
            SCOPED_TRACE (i);
            const auto& c = table[(size_t) i];
            // Bit for bit: a zero is +0.
            const auto same = [] (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; };
            EXPECT_TRUE (same (e.seenLeft[(size_t) i], c.expected)) << c.in << " -> " << e.seenLeft[(size_t) i];
            EXPECT_TRUE (same (e.seenRight[(size_t) i], c.expected));
            EXPECT_TRUE (same (e.seenDryLeft[(size_t) i], c.expected));
            EXPECT_TRUE (same (e.seenSideLeft[(size_t) i], c.expected));
            EXPECT_TRUE (same (e.seenSideRight[(size_t) i], c.expected));
            // Neutral settings pass the cleaned value through unchanged, so the output shows the
            // cleaning as well.
            EXPECT_EQ (s.left[(size_t) i], (float) c.expected);
        }
        juce::DynamicObject::Ptr report = new juce::DynamicObject();
        e.report (*report);
        // The peak is taken after cleaning: the infinities and the 100s count as 64, and the NaN
        // does not spoil it.
        EXPECT_EQ ((double) report->getProperty ("inPk"), 64.0);
    });
}

TEST (FxProcessor, SplitsBlocksIntoSubBlocksAndAdvancesPpq)
{
    qv::HostInfo host;
    host.bpm = 90.0;
    host.ppq = 10.0;
    host.playing = true;
    host.hasPosition = true;

    ProbeEngine e;
    prepared (e);
    Signal s = noise (300);
    render (e, s, 300, Settings(), host);

    // 300 samples are two full sub-blocks of 128 and a rest of 44.
    EXPECT_EQ (e.sizes, (std::vector<int> { 128, 128, 44 }));
    ASSERT_EQ (e.ppqs.size(), 3u);
    // 128 samples at 48 kHz last 2.667 ms, and at 90 beats a minute that is 0.004 of a beat: the
    // three sub-blocks start at 10, 10.004 and 10.008.
    const double perSubBlock = 128.0 / rate * 90.0 / 60.0;
    EXPECT_DOUBLE_EQ (e.ppqs[0], 10.0);
    EXPECT_DOUBLE_EQ (e.ppqs[1], 10.0 + perSubBlock);
    EXPECT_DOUBLE_EQ (e.ppqs[2], 10.0 + 2 * perSubBlock);

    // Stopped, or without a position, the position holds still.
    for (auto flags : { std::pair { false, true }, std::pair { true, false } })
    {
        host.playing = flags.first;
        host.hasPosition = flags.second;
        e.ppqs.clear();
        render (e, s, 300, Settings(), host);
        EXPECT_EQ (e.ppqs, (std::vector<double> { 10.0, 10.0, 10.0 }));
    }
}

// The output must match the undelayed input whatever delay the probe reports, so no dry signal may
// leak into a full wet mix. The match starts at sample 0, which also rules out a fade at the
// start.
TEST (FxProcessor, NeutralSettingsPassTheInputWhateverTheDelay)
{
    for (int delay : { 0, 1, 127, 1024 })
    {
        SCOPED_TRACE (delay);
        ProbeEngine e;
        prepared (e, delay);
        const Signal in = noise (3000, (unsigned) delay + 3);
        Signal s = in;
        render (e, s, 100, Settings());

        for (size_t i = 0; i < in.left.size(); ++i)
        {
            ASSERT_NEAR (s.left[i], in.left[i], 1e-7) << i;
            ASSERT_NEAR (s.right[i], in.right[i], 1e-7) << i;
        }
    }
}

// With a silent wet signal and mix at zero, what comes out is the dry path alone. For a delay of
// 200, output sample 200 must be input sample 0, and the 200 before it zeros.
TEST (FxProcessor, MixZeroGivesTheInputDelayedByCurrentLatency)
{
    for (int delay : { 0, 1, 200, 1024 })
    {
        SCOPED_TRACE (delay);
        ProbeEngine e;
        e.wet = ProbeEngine::Wet::silence;
        prepared (e, delay);
        const Signal in = noise (4000, 7);
        Signal s = in;
        // Host blocks of 333 break into 128, 128 and 77, so the delay line is read and written in
        // uneven steps.
        render (e, s, 333, Settings().mix (0.0f));

        EXPECT_EQ (e.current(), delay);
        for (size_t i = 0; i < in.left.size(); ++i)
        {
            const float l = i >= (size_t) delay ? in.left[i - (size_t) delay] : 0.0f;
            const float r = i >= (size_t) delay ? in.right[i - (size_t) delay] : 0.0f;
            ASSERT_EQ (s.left[i], l) << i;
            ASSERT_EQ (s.right[i], r) << i;
        }
    }
}

// The first block takes the delay at once, unlike a change in mid-stream, which fades and waits.
// The zeros at the start are the empty delay line, not a gate: sample 1024 is already the first
// input sample at full level.
TEST (FxProcessor, FirstBlockAfterPrepareAdoptsTheDelayWithoutFadeOrWait)
{
    ProbeEngine e;
    e.wet = ProbeEngine::Wet::silence;
    prepared (e, 1024);
    EXPECT_EQ (e.resets, 1);

    const Signal in = noise (2048);
    Signal s = in;
    render (e, s, 512, Settings().mix (0.0f));

    EXPECT_EQ (e.resets, 2);                  // prepare, then the switch
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ (s.left[(size_t) i], 0.0f) << i;
    EXPECT_EQ (s.left[1024], in.left[0]);     // full level at once
    EXPECT_EQ (s.right[2047], in.right[1023]);
    EXPECT_EQ (e.latency(), 1024);
    EXPECT_EQ ((int) reportOf (e)["latency"], 1024);
}

TEST (FxProcessor, BypassGlidesToTheDelayedInputAtUnityGain)
{
    ProbeEngine e;
    e.wet = ProbeEngine::Wet::silence;
    const int delay = 300;
    prepared (e, delay);
    const double boost = std::pow (10.0, 12.0 / 20.0);

    // Ten sub-blocks before the bypass, then half a second for the glide to finish. Host blocks of
    // 128 keep the glide's steps on multiples of 128.
    const int before = 1280, n = before + 48000 / 2;
    const Signal in = noise (n, 11);
    Signal s = in;
    render (e, s, 128, Settings().out (12.0f), {}, 0, before);
    for (int i = 0; i < before; ++i)
        ASSERT_EQ (s.left[(size_t) i], 0.0f);    // only the silent wet signal

    render (e, s, 128, Settings().out (12.0f).bypass (true), {}, before, n);

    // After two time constants (15 sub-blocks of 128 = 40 ms) the bypass is at
    // 1 - e^-2, and it pulls the boosted gain towards unity by the same share.
    const double b = 1.0 - std::exp (-2.0);
    // The last sample of the 15th sub-block after the switch, where the step has just reached its
    // end value.
    const size_t at = (size_t) (before + 15 * 128 - 1);
    // b is 0.8647 and boost 3.981, so the gain has come down to 1.403 and the delayed input
    // appears at 0.8647 * 1.403 = 1.2135. It passes above unity on the way, since the bypass opens
    // while some boost is left.
    const double expected = in.left[at - delay] * b * (boost + b * (1.0 - boost));
    EXPECT_NEAR (s.left[at], expected, 1e-5);

    // Fully bypassed: the delayed input exactly, the +12 dB gone.
    for (size_t i = (size_t) n - 4800; i < (size_t) n; ++i)
    {
        ASSERT_EQ (s.left[i], in.left[i - delay]) << i;
        ASSERT_EQ (s.right[i], in.right[i - delay]) << i;
    }
}

TEST (FxProcessor, MixGlideHasA20msTimeConstantAndSnapsOntoItsTarget)
{
    ProbeEngine e;
    e.wet = ProbeEngine::Wet::constant;        // wet 1, dry 0: the output is the mix value
    prepared (e);
    Signal s { std::vector<float> (128 * 4, 0.0f), std::vector<float> (128 * 4, 0.0f) };
    render (e, s, 128, Settings());
    // The first block starts on its settings: the mix is at 100 percent with no glide up from
    // zero.
    EXPECT_EQ (s.left.back(), 1.0f);

    const int n = 48000 / 2;
    s = Signal { std::vector<float> ((size_t) n, 0.0f), std::vector<float> ((size_t) n, 0.0f) };
    render (e, s, 128, Settings().mix (0.0f));

    EXPECT_NEAR (s.left[15 * 128 - 1], std::exp (-2.0), 1e-6);   // 40 ms
    // exp (-j 128 / 960) first drops below 1e-5 after 87 sub-blocks (232 ms).
    EXPECT_GT (s.left[87 * 128 - 2], 0.0f);
    // After 86 steps the value is 1.05e-5, after 87 it would be 9.2e-6. Being under 1e-5 it snaps
    // to 0, so from here the comparison can be exact.
    for (size_t i = 87 * 128 - 1; i < (size_t) n; ++i)
        ASSERT_EQ (s.left[i], 0.0f) << i;
}

TEST (FxProcessor, DelayChangeFadesOutSwitchesWaitsAndFadesIn)
{
    ProbeEngine e;
    prepared (e, 512);
    const int n = 128 * 40, change = 128 * 10;
    // A constant signal and an identity engine: any change of level in the output is the gate's
    // doing.
    Signal s { std::vector<float> ((size_t) n, 0.5f), std::vector<float> ((size_t) n, 0.5f) };

    render (e, s, 128, Settings(), {}, 0, change);
    const int resetsBefore = e.resets;
    const int runsBefore = e.runs;
    EXPECT_EQ (e.latency(), 512);

    e.delay = 1024;
    render (e, s, 128, Settings(), {}, change, n);

    ASSERT_EQ (e.resets, resetsBefore + 1);
    // Host blocks of 128 make each run exactly one sub-block, so a run index times 128 is a sample
    // position.
    const int switchAt = e.resetAtRun.back() * 128;     // reset comes before that sub-block's run
    EXPECT_EQ (e.latencies[(size_t) e.resetAtRun.back() - 1], 512);
    EXPECT_EQ (e.latencies[(size_t) e.resetAtRun.back()], 1024);
    EXPECT_EQ (e.latency(), 1024);
    // The switch must not come in the first sub-block after the change: the fade has to run first.
    EXPECT_GT (e.resetAtRun.back(), runsBefore);

    const int fadeSamples = 480;   // 10 ms
    // The fade of 480 samples ends 3.75 sub-blocks in, while the switch falls on a sub-block's
    // start. Hence up to 128 samples more are allowed.
    EXPECT_LE (switchAt - change, fadeSamples + 128);

    // Fading out: the old delay stays while the level falls steadily to 0.
    EXPECT_LT (s.left[(size_t) change], 0.5f);
    for (int i = change + 1; i < switchAt; ++i)
        ASSERT_LE (s.left[(size_t) i], s.left[(size_t) i - 1]) << i;

    // Silent from the switch until the new delay has filled.
    for (int i = switchAt; i < switchAt + 1024; ++i)
        ASSERT_EQ (s.left[(size_t) i], 0.0f) << i;
    // The wait is exactly the new delay: 1024 samples of silence, and the next one already sounds.
    EXPECT_GT (s.left[(size_t) switchAt + 1024], 0.0f);

    // Fading in, then steady at full level.
    const int full = switchAt + 1024 + fadeSamples + 128;
    for (int i = switchAt + 1025; i < full; ++i)
        ASSERT_GE (s.left[(size_t) i], s.left[(size_t) i - 1]) << i;
    for (int i = full; i < n; ++i)
        ASSERT_EQ (s.left[(size_t) i], 0.5f) << i;
}

TEST (FxProcessor, DelayThatReturnsWhileFadingOutNeedsNoSwitch)
{
    ProbeEngine e;
    prepared (e, 512);
    Signal s { std::vector<float> (128 * 20, 0.5f), std::vector<float> (128 * 20, 0.5f) };
    render (e, s, 128, Settings(), {}, 0, 128 * 5);
    const int resetsBefore = e.resets;

    e.delay = 1024;
    // 256 of the fade's 480 samples have passed, so the gate is partly closed and the old delay
    // still applies when the engine returns to it.
    render (e, s, 128, Settings(), {}, 128 * 5, 128 * 7);      // two sub-blocks down
    e.delay = 512;
    render (e, s, 128, Settings(), {}, 128 * 7, 128 * 20);

    // The fade turns round without restarting the engine: there is no reset, and the thirteen
    // sub-blocks left are enough to reach full level again.
    EXPECT_EQ (e.resets, resetsBefore);
    EXPECT_EQ (e.current(), 512);
    EXPECT_LT (s.left[128 * 7 - 1], 0.5f);
    EXPECT_GT (s.left[128 * 7 - 1], 0.0f);
    EXPECT_EQ (s.left.back(), 0.5f);
}

TEST (FxProcessor, BadOutputSampleIsSilencedAndTheEngineRestarted)
{
    struct Case { double value; bool faulty; };
    // The bound lies above 9.9e8 and not above 1e9, with either sign. A value under it passes,
    // however loud.
    const Case cases[] = {
        { std::numeric_limits<double>::quiet_NaN(), true },
        { std::numeric_limits<double>::infinity(), true },
        { 1e9, true }, { -1e9, true }, { 9.9e8, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        ProbeEngine e;
        prepared (e);
        // Sub-block 2 is the first of the second host block, as blocks of 256 hold two each. The
        // bad sample is therefore number 261.
        e.poisonRun = 2;
        e.poisonSample = 5;
        e.poisonValue = c.value;
        const size_t bad = 2 * 128 + 5;
        Signal in = noise (128 * 6, 5);
        in.left[bad] = 0.0f;        // so the engine's value reaches the output exactly
        // Only the left side is spoiled. A non-zero right sample shows that the fault silences
        // both sides at that place.
        in.right[bad] = 0.3f;
        Signal s = in;
        render (e, s, 256, Settings());

        // One reset belongs to prepare. The first block adds none, since the probe's delay is 0
        // and already applies, so a second one can come only from the fault.
        EXPECT_EQ (e.resets, c.faulty ? 2 : 1);
        if (c.faulty)
        {
            EXPECT_EQ (e.resetAtRun.back(), 3);     // after the faulty sub-block
            EXPECT_EQ (s.left[bad], 0.0f);
            EXPECT_EQ (s.right[bad], 0.0f);
        }
        else
        {
            EXPECT_EQ (s.left[bad], (float) c.value);
            EXPECT_EQ (s.right[bad], 0.3f);
        }

        // The samples around the bad one stay at full level: neither the rest of the sub-block is
        // muted nor a fade started after the restart.
        for (size_t i = 0; i < in.left.size(); ++i)
            if (i != bad)
            {
                ASSERT_NEAR (s.left[i], in.left[i], 1e-7) << i;
                ASSERT_NEAR (s.right[i], in.right[i], 1e-7) << i;
            }
    }
}

TEST (FxProcessor, NonFiniteGainIsSilencedThenRecoversToNeutral)
{
    ProbeEngine e;
    prepared (e);
    Signal in = noise (128 * 8, 9);
    Signal s = in;
    render (e, s, 128, Settings(), {}, 0, 256);
    // A NaN in the gain setting reaches the output through the gain and not through the engine.
    // Both blocks must be silent from their first sample.
    render (e, s, 128, Settings().out (nanF), {}, 256, 512);
    for (size_t i = 256; i < 512; ++i)
        ASSERT_EQ (s.left[i], 0.0f);

    // The gain was put back to unity, so with 0 dB the next block is clean again.
    render (e, s, 128, Settings(), {}, 512, 128 * 8);
    // Back in full from the first sample. Had the NaN stayed in the gliding gain, each later step
    // would be NaN as well.
    for (size_t i = 512; i < s.left.size(); ++i)
        ASSERT_NEAR (s.left[i], in.left[i], 1e-7) << i;
}

TEST (FxProcessor, ReportTakesAndZeroesPeaksAndCounters)
{
    ProbeEngine e;
    e.wet = ProbeEngine::Wet::half;
    // A delay and a rate unlike the other tests' defaults, so that the report cannot match by
    // accident.
    prepared (e, 64, 44100.0);

    Signal s = noise (256);
    s.left[17] = infF;                       // cleaned to 64 before it is measured
    render (e, s, 256, Settings());

    const auto first = reportOf (e);
    auto* obj = first.getDynamicObject();
    // The order counts as well: a DynamicObject keeps its properties as they were set, and
    // "engine", from the probe's addReport, comes last.
    const juce::StringArray expectedOrder { "type", "inPk", "outPk", "latency", "load", "overruns", "sr", "live", "span", "engine" };
    ASSERT_EQ (obj->getProperties().size(), expectedOrder.size());
    for (int i = 0; i < expectedOrder.size(); ++i)
        EXPECT_EQ (obj->getProperties().getName (i).toString(), expectedOrder[i]);

    EXPECT_EQ (first["type"].toString(), "meter");
    EXPECT_EQ ((double) first["inPk"], 64.0);
    // The wet signal is halved, so the cleaned peak of 64 leaves at 32.
    EXPECT_EQ ((double) first["outPk"], 32.0);
    EXPECT_EQ ((int) first["latency"], 64);
    // 256 samples are far less than the second of audio that one load measurement needs.
    EXPECT_EQ ((double) first["load"], 0.0);
    EXPECT_EQ ((int) first["overruns"], 0);
    EXPECT_EQ ((double) first["sr"], 44100.0);
    EXPECT_TRUE ((bool) first["live"]);
    EXPECT_EQ ((int) first["span"], 256);

    const auto second = reportOf (e);
    EXPECT_EQ ((double) second["inPk"], 0.0);
    EXPECT_EQ ((double) second["outPk"], 0.0);
    // No block came between the two reports, so live and span fall back. Latency and sample rate
    // describe the engine's state and stay.
    EXPECT_FALSE ((bool) second["live"]);
    EXPECT_EQ ((int) second["span"], 0);
    EXPECT_EQ ((int) second["latency"], 64);
    EXPECT_EQ ((double) second["sr"], 44100.0);
}

TEST (FxProcessor, LoadIsMeasuredOncePerSecondOfAudio)
{
    ProbeEngine e;
    // Recording would copy each sample into vectors inside run, and that time would count as load.
    e.record = false;
    prepared (e);
    Signal s = noise (50000);
    render (e, s, 512, Settings(), {}, 0, 90 * 512);         // 0.96 s
    EXPECT_EQ ((double) reportOf (e)["load"], 0.0);

    // Takes the total from 46080 to 50000 samples, past the 48000 that make one second.
    render (e, s, 512, Settings(), {}, 90 * 512, 50000);
    const double load = reportOf (e)["load"];
    EXPECT_GT (load, 0.0);
    // Holds as long as the machine gets through a second of audio in less than a second.
    EXPECT_LT (load, 1.0);

    // It holds its value between measurements, also across a new prepare.
    render (e, s, 512, Settings(), {}, 0, 1000);
    // Unlike the peaks, load is not zeroed by a report: the value read above must still be there.
    EXPECT_EQ ((double) reportOf (e)["load"], load);
    e.prepare (rate, 512, 2);
    EXPECT_EQ ((double) reportOf (e)["load"], load);
}

// A message goes to setValue if it is an object whose type is "set", and whole to message
// otherwise. The engine is not prepared here: dispatch does not depend on it.
TEST (FxProcessor, ReceiveDispatchesSetAndOtherMessages)
{
    ProbeEngine e;

    auto* set = new juce::DynamicObject();
    set->setProperty ("type", "set");
    set->setProperty ("k", "learn");
    set->setProperty ("v", true);
    e.receive (juce::var (set));
    ASSERT_EQ (e.values.size(), 1u);
    EXPECT_EQ (e.values[0].first, "learn");
    // The value keeps its type on the way: true must not arrive as the number 1.
    EXPECT_TRUE (e.values[0].second.isBool());
    EXPECT_TRUE ((bool) e.values[0].second);

    auto* clear = new juce::DynamicObject();
    clear->setProperty ("type", "clear");
    const juce::var clearMessage (clear);
    e.receive (clearMessage);

    // A key alone does not make a setting: without a type the object goes to message.
    auto* untyped = new juce::DynamicObject();
    untyped->setProperty ("k", "learn");
    const juce::var untypedMessage (untyped);
    e.receive (untypedMessage);
    e.receive (juce::var (5));
    // The bare string "set" is not an object with that type, so it too counts as a message.
    e.receive (juce::var ("set"));
    e.receive (juce::var());

    ASSERT_EQ (e.messages.size(), 5u);
    // Two vars that hold objects are equal when they refer to the same object, so a copy with the
    // same content would fail here.
    EXPECT_EQ (e.messages[0], clearMessage);     // the whole object, not a copy of a part
    EXPECT_EQ (e.messages[1], untypedMessage);
    EXPECT_EQ ((int) e.messages[2], 5);
    EXPECT_EQ (e.messages[3].toString(), "set");
    EXPECT_TRUE (e.messages[4].isVoid());
    EXPECT_EQ (e.values.size(), 1u);

    // A "set" without a key still reaches setValue, with an empty key.
    auto* bare = new juce::DynamicObject();
    bare->setProperty ("type", "set");
    e.receive (juce::var (bare));
    ASSERT_EQ (e.values.size(), 2u);
    EXPECT_EQ (e.values[1].first, "");
    EXPECT_TRUE (e.values[1].second.isVoid());
}

TEST (FxProcessor, SideChainPointersHoldForOneBlock)
{
    bothInputWays ([&] (ProbeEngine& e)
    {
        std::vector<float> left (300), right (300);
        for (int i = 0; i < 300; ++i)
        {
            // Each value tells its own position and, by its sign, its side, so a wrong offset or
            // swapped channels show at once.
            left[(size_t) i] = (float) i / 1000.0f;
            right[(size_t) i] = -(float) i / 1000.0f;
        }

        Signal s = noise (300);
        e.setSideChain (left.data(), right.data());
        render (e, s, 300, Settings());
        EXPECT_EQ (e.sideFlags, (std::vector<bool> { true, true, true }));
        // Sample 200 is number 72 of the second sub-block. If the pointer did not move on with the
        // sub-blocks, 0.072 would be seen here and not 0.2.
        EXPECT_EQ (e.seenSideLeft[200], (double) left[200]);     // offset into the block
        EXPECT_EQ (e.seenSideRight[200], (double) right[200]);

        // Without a new setSideChain the next block has none.
        e.sideFlags.clear();
        e.seenSideLeft.clear();
        render (e, s, 300, Settings());
        EXPECT_EQ (e.sideFlags, (std::vector<bool> { false, false, false }));
        // The engine still reads its side-chain buffers when there is none, so they must hold
        // zeros and not the last block's samples.
        EXPECT_EQ (e.seenSideLeft, std::vector<double> (300, 0.0));

        // A null right channel means the left one serves both.
        e.seenSideLeft.clear();
        e.seenSideRight.clear();
        e.setSideChain (left.data(), nullptr);
        render (e, s, 300, Settings());
        EXPECT_EQ (e.seenSideRight, e.seenSideLeft);
        EXPECT_EQ (e.seenSideRight[150], (double) left[150]);
    });
}

TEST (FxProcessor, MonoAndWideBuffers)
{
    ProbeEngine e;
    prepared (e);
    e.wet = ProbeEngine::Wet::half;

    bothInputWays ([&] (ProbeEngine& m)
    {
        m.wet = ProbeEngine::Wet::half;
        Signal mono = noise (200);
        // Clearing the right side makes render pass a single channel.
        mono.right.clear();
        const auto original = mono.left;
        render (m, mono, 200, Settings());
        EXPECT_EQ (m.seenRight, m.seenLeft);          // the engine sees the left on both sides
        // Widening a float to double is exact, so the comparison can be too.
        EXPECT_EQ (m.seenLeft, std::vector<double> (original.begin(), original.end()));   // clean already
        EXPECT_FLOAT_EQ (mono.left[10], original[10] * 0.5f);
    });

    // One channel more than prepare was told of. Halving by the engine marks the channels the
    // frame has processed.
    juce::AudioBuffer<float> wide (3, 64);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 64; ++i)
            wide.setSample (c, i, 0.25f);
    e.process (wide, Settings().data(), {});
    EXPECT_EQ (wide.getSample (0, 5), 0.125f);
    EXPECT_EQ (wide.getSample (1, 5), 0.125f);
    EXPECT_EQ (wide.getSample (2, 5), 0.25f);     // only the first two are touched
}

TEST (FxProcessor, EmptyBlocksDoNothing)
{
    ProbeEngine e;
    prepared (e);
    juce::AudioBuffer<float> noSamples (2, 0), noChannels (0, 64);
    e.process (noSamples, Settings().data(), {});
    e.process (noChannels, Settings().data(), {});

    // An empty block does not even take over the settings: the first changed call is left to the
    // first block that has samples.
    EXPECT_EQ (e.changes, 0);
    EXPECT_EQ (e.runs, 0);
    const auto r = reportOf (e);
    EXPECT_FALSE ((bool) r["live"]);
    // The buffer without channels did have a length of 64, which must not count as processed
    // audio.
    EXPECT_EQ ((int) r["span"], 0);
}

TEST (FxProcessor, ChangedFollowsTheSettings)
{
    ProbeEngine e;
    prepared (e);
    Signal s = noise (128);
    Settings a;
    a.v[0] = 3.0f;

    // The first block calls changed even though nothing preceded it; the same settings a second
    // time do not.
    render (e, s, 128, a);
    render (e, s, 128, a);
    EXPECT_EQ (e.changes, 1);                 // the first block, then nothing new
    a.v[0] = 4.0f;
    render (e, s, 128, a);
    EXPECT_EQ (e.changes, 2);
    EXPECT_EQ (e.paramAtChanged.back(), 4.0f);
}

TEST (FxProcessor, ComputeLatencyClampsAndLeavesTheAppliedDelayAlone)
{
    struct Case { int engine; int reported; };
    // A negative delay is raised to 0 and one of 200000 held at 126976, while anything between
    // passes as it is.
    for (const auto c : { Case { -5, 0 }, Case { 700, 700 }, Case { 200000, 126976 } })
    {
        ProbeEngine e;
        prepared (e);
        Settings settings;
        settings.v[0] = 42.0f;
        e.delay = c.engine;

        EXPECT_EQ (e.computeLatency (settings.data()), c.reported);
        EXPECT_EQ (e.latency(), c.reported);
        EXPECT_EQ (e.paramAtChanged.back(), 42.0f);   // changed sees the given settings
        // The answer is ready for the host, but the audio still runs on the old delay. Only the
        // next processed block moves it.
        EXPECT_EQ (e.current(), 0);

        Signal s = noise (128);
        render (e, s, 128, Settings());
        EXPECT_EQ (e.current(), c.reported);           // the audio side adopts it itself
    }
}

TEST (FxProcessor, PrepareStartsThenResetsWithEverySettingZero)
{
    ProbeEngine e;
    prepared (e, 256);
    Settings settings;
    settings.v[0] = 9.0f;
    Signal s = noise (512);
    render (e, s, 128, settings);
    reportOf (e);

    // Forget the first prepare and the run with setting 9, so the counts and records below belong
    // to the second prepare alone.
    e.starts = e.resets = 0;
    e.paramAtStart.clear();
    e.paramAtReset.clear();
    e.prepare (96000.0, 256, 2);

    EXPECT_EQ (e.starts, 1);
    EXPECT_EQ (e.resets, 1);
    // The 9 from the earlier run must be gone before start is called, not merely before reset.
    EXPECT_EQ (e.paramAtStart, std::vector<float> { 0.0f });
    EXPECT_EQ (e.paramAtReset, std::vector<float> { 0.0f });
    // The probe still asks for 256. Prepare goes back to 0 and leaves it to the next block to take
    // the delay up.
    EXPECT_EQ (e.latency(), 0);
    EXPECT_EQ (e.current(), 0);
    EXPECT_EQ ((double) reportOf (e)["sr"], 96000.0);
}

TEST (FxProcessor, ProcessAllocatesNothingAndTakesNoLock)
{
    if (! qv::test::RealtimeGuard::countsAllocations())
        GTEST_SKIP() << "this sanitizer build counts nothing";

    // Through a delay switch, a fault restart, a side-chain and uneven blocks.
    qv::test::PassThroughEngine e (4, qv::test::bypassSetting, true);
    e.prepare (rate, 512, 2);
    float settings[4] = { 300.0f, 50.0f, -3.0f, 0.0f };
    // Called before the guard exists, as the signals are allocated before it: what is counted is
    // the processing loop.
    e.computeLatency (settings);

    juce::AudioBuffer<float> buffer (2, 1000);
    std::vector<float> side (1000, 0.25f);
    qv::HostInfo host;
    host.playing = host.hasPosition = true;

    qv::test::RealtimeGuard guard;
    for (int block = 0; block < 200; ++block)
    {
        // Lengths from 1 to 1000, in steps of 37 that wrap round: 1, 38, 75 and so on. Most are no
        // multiple of a sub-block.
        const int n = 1 + (block * 37) % 1000;
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample (0, i, std::sin ((float) i * 0.01f));
            // One NaN sample in the input at block 50, which is 851 samples long and so does
            // contain index 3.
            buffer.setSample (1, i, block == 50 && i == 3 ? nanF : 0.5f);
        }
        // The first setting is this engine's delay: it changes in mid-stream at block 100, with
        // half the blocks left for the switch.
        settings[0] = block < 100 ? 300.0f : 700.0f;
        // A NaN gain for one block, so the fault path runs under the guard too.
        settings[2] = block == 120 ? nanF : -3.0f;
        settings[3] = block > 150 ? 1.0f : 0.0f;
        e.setSideChain (side.data(), block % 2 ? nullptr : side.data());
        // Refers to the existing samples with a shorter length, so making it in the loop needs no
        // memory for audio.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
        e.process (view, settings, host);
    }
    // Ends the counting before the checks, as the test framework may allocate and lock on its own
    // account.
    guard.disarm();

    EXPECT_EQ (e.latency(), 700);       // the switch happened inside the guarded stretch
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.deallocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
}
