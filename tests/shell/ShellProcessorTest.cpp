/*
 * Drives a ShellProcessor the way a host does: it picks a bus layout, sets parameters, prepares,
 * pushes blocks through processBlock and then reads the buffer, the meters and what the engine
 * recorded. Most tests use Shell, which wraps a pass-through engine that notes the calls it gets.
 * Where the output must not depend on the input, PatternEngine or StreamEngine writes known values
 * instead, so whatever differs from them came from the shell. Blocks are processed in place, so
 * tests that compare with the input copy it first. Layouts come before prepareToPlay, and a
 * setting that should hold from the first sample is also made before it.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include "Shared/vst3/ShellProcessor.h"
#include "tests/support/PassThroughProduct.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/TestPlayHead.h"

using qv::test::PassThroughEngine;
using qv::test::PassThroughOptions;

namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float infF = std::numeric_limits<float>::infinity();
const auto mono = juce::AudioChannelSet::mono();
const auto stereo = juce::AudioChannelSet::stereo();

// The position in each list is the bus index: input 0 is the main input and input 1 the
// side-chain. A list with one input describes a layout without a side-chain bus, which is not the
// same as a second entry that is disabled.
juce::AudioProcessor::BusesLayout layout (std::vector<juce::AudioChannelSet> ins, std::vector<juce::AudioChannelSet> outs)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.addArray (ins.data(), (int) ins.size());
    l.outputBuses.addArray (outs.data(), (int) outs.size());
    return l;
}

/** A shell around the pass-through product, with a play head of our own. */
struct Shell
{
    std::unique_ptr<qv::ShellProcessor> p;
    qv::test::TestPlayHead head;
    juce::MidiBuffer midi;

    // The processor is handed the address of this object's own play head, so a Shell must stay
    // where it was built while blocks are running.
    explicit Shell (PassThroughOptions options = {})
        : p (std::make_unique<qv::ShellProcessor> (qv::test::makePassThroughProduct (options)))
    {
        p->setPlayHead (&head);
    }

    // The cast is to a reference, so an engine of another type throws std::bad_cast here instead
    // of giving a null to check.
    PassThroughEngine& engine() { return dynamic_cast<PassThroughEngine&> (*p->engine); }

    // Takes the value in the parameter's own units, such as -6 for "out", and converts it, because
    // setValueNotifyingHost expects 0 to 1. The id must exist: the looked-up pointer is used
    // unchecked.
    void set (const char* id, float value)
    {
        auto* param = p->parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    void process (juce::AudioBuffer<float>& buffer) { p->processBlock (buffer, midi); }

    /** Runs n samples of a constant through the shell in blocks; returns channel 0 (and 1). */
    std::vector<float> constant (float value, int n, int block = 128, std::vector<float>* right = nullptr)
    {
        std::vector<float> out;
        // At least two channels even when the layout has fewer inputs, since the output is stereo
        // and channel 1 is read for the right side.
        juce::AudioBuffer<float> buffer (std::max (2, p->getTotalNumInputChannels()), block);
        for (int done = 0; done < n; done += block)
        {
            // The last block is cut to what remains: 1000 samples in blocks of 128 give seven full
            // blocks (896) and one of 104.
            const int len = std::min (block, n - done);
            // The last argument keeps the existing allocation when the block gets shorter. The old
            // content need not survive, as each block is filled again below.
            buffer.setSize (buffer.getNumChannels(), len, false, false, true);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, len);
            process (buffer);
            for (int i = 0; i < len; ++i)
            {
                out.push_back (buffer.getSample (0, i));
                if (right != nullptr)
                    right->push_back (buffer.getSample (1, i));
            }
        }
        return out;
    }
};

/** Waits on the message thread until the condition holds (at most 3 s). */
template <typename Condition>
bool runMessagesUntil (Condition condition)
{
    // Up to 150 slices of 20 ms make the 3 s. The condition is tested before each slice, so one
    // that already holds costs no waiting.
    for (int i = 0; i < 150 && ! condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // Asked once more after the loop, so a condition that came true during the last slice still
    // counts.
    return condition();
}

/** An engine that is not a frame: writes one fixed pattern, whatever comes in. */
class PatternEngine : public qv::Engine
{
public:
    // Read by the sample's index within the block, so it starts again at each block and is the
    // same on all channels. It must not be empty, because its size is the divisor of a modulo.
    std::vector<float> pattern { 0.25f };
    // The -1 means "not prepared yet", which keeps a prepare with 0 channels distinguishable from
    // no prepare at all.
    int preparedChannels = -1, midiCalls = 0;

    void prepare (double, int, int channels) override { preparedChannels = channels; }
    void process (juce::AudioBuffer<float>& buffer, const float*, const qv::HostInfo&) override
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, pattern[(size_t) i % pattern.size()]);
    }
    void processMidi (juce::MidiBuffer&, int, const float*, const qv::HostInfo&) override { ++midiCalls; }
    double tailSeconds (const float*) override { return 0.0; }
    int latency() const override { return 0; }
    int computeLatency (const float*) override { return 0; }
    void idle (const float*) override {}
    void report (juce::DynamicObject&) override {}
    void setSideChain (const float*, const float*) override {}
    void receive (const juce::var&) override {}
    juce::String saveState() override { return {}; }
    void loadState (const juce::String&) override {}
};

// Builds a shell whose only parameter is the bypass toggle, around a PatternEngine. With
// engineOwnsBypass false, the shell itself has to blend between the pattern and the dry input.
std::unique_ptr<qv::ShellProcessor> patternShell (bool engineOwnsBypass, std::vector<float> pattern = { 0.25f },
                                                  bool midiOnly = false)
{
    qv::ProductInfo product;
    qv::ParamSpec bypass;
    bypass.id = "bypass";
    bypass.kind = qv::ParamSpec::toggle;
    product.paramSpecs.push_back (bypass);
    product.engineOwnsBypass = engineOwnsBypass;
    product.midiOnly = midiOnly;
    // The pattern is captured by value because the factory moves into the processor along with the
    // product and must not refer to this call's argument.
    product.makeEngine = [pattern]
    {
        auto e = std::make_unique<PatternEngine>();
        e->pattern = pattern;
        return std::unique_ptr<qv::Engine> (std::move (e));
    };
    return std::make_unique<qv::ShellProcessor> (std::move (product));
}

/** An engine with a latency that writes a fixed stream of values, one per
    sample across blocks, whatever comes in. */
class StreamEngine : public qv::Engine
{
public:
    // Holds left and right values in turn. With an odd length both channels pass through all the
    // values: of 17 values, sample 8 takes index 16 on the left and index 0 on the right. It must
    // be filled before the first block, as its size is a divisor.
    std::vector<float> stream;
    // Only reported as the latency; the stream itself is written without any delay.
    int delay = 0;
    // Counts samples across blocks, so the output does not depend on how the host cuts them.
    // Preparing sets it back to 0.
    size_t at = 0;

    void prepare (double, int, int) override { at = 0; }
    void process (juce::AudioBuffer<float>& buffer, const float*, const qv::HostInfo&) override
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++at)
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, stream[(at * 2 + (size_t) c) % stream.size()]);
    }
    double tailSeconds (const float*) override { return 0.0; }
    int latency() const override { return delay; }
    int computeLatency (const float*) override { return delay; }
    void idle (const float*) override {}
    void report (juce::DynamicObject&) override {}
    void setSideChain (const float*, const float*) override {}
    void receive (const juce::var&) override {}
    juce::String saveState() override { return {}; }
    void loadState (const juce::String&) override {}
};

struct LatencyListener : juce::AudioProcessorListener
{
    int latencyChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Other kinds of change also arrive through this callback, so only those that flag the
        // latency are counted.
        latencyChanges += details.latencyChanged ? 1 : 0;
    }
};
} // namespace

TEST (ShellProcessor, DeclaresBusesAndAcceptsOnlyMonoOrStereoLayouts)
{
    Shell s;
    // An assertion that stops the test, because the lines below dereference the second input bus.
    ASSERT_EQ (s.p->getBusCount (true), 2);
    EXPECT_EQ (s.p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (s.p->getBus (true, 1)->getName(), "Reference");
    EXPECT_EQ (s.p->getBus (false, 0)->getName(), "Output");
    EXPECT_FALSE (s.p->getBus (true, 1)->isEnabled());
    EXPECT_EQ (Shell (PassThroughOptions { true, false }).p->getBusCount (true), 1);

    const auto disabled = juce::AudioChannelSet::disabled();
    const auto surround = juce::AudioChannelSet::create5point1();
    struct Case { juce::AudioProcessor::BusesLayout l; bool ok; const char* what; };
    // Formats are judged by their channel set and not by the number of channels: two discrete
    // channels are refused where stereo is accepted. The side-chain may be absent, disabled, mono
    // or stereo, independently of the main input, while the main input has to be there.
    const Case table[] = {
        { layout ({ stereo, disabled }, { stereo }), true, "stereo" },
        { layout ({ mono, disabled }, { mono }), true, "mono" },
        { layout ({ mono, disabled }, { stereo }), true, "mono in, stereo out" },
        { layout ({ stereo, mono }, { stereo }), true, "mono side-chain" },
        { layout ({ stereo, stereo }, { stereo }), true, "stereo side-chain" },
        { layout ({ stereo }, { stereo }), true, "no side-chain bus" },
        { layout ({ stereo, disabled }, { mono }), false, "stereo in, mono out" },
        { layout ({ disabled, disabled }, { stereo }), false, "no input" },
        { layout ({ surround, disabled }, { surround }), false, "5.1" },
        { layout ({ stereo, surround }, { stereo }), false, "5.1 side-chain" },
        { layout ({ juce::AudioChannelSet::discreteChannels (2), disabled }, { stereo }), false, "two discrete channels" },
    };

    for (const auto& c : table)
        EXPECT_EQ (s.p->isBusesLayoutSupported (c.l), c.ok) << c.what;

    // And the host can actually switch to the accepted ones.
    EXPECT_TRUE (s.p->setBusesLayout (layout ({ mono, mono }, { stereo })));
    // One main channel and one side-chain channel: the total spans both input buses.
    EXPECT_EQ (s.p->getTotalNumInputChannels(), 2);
    EXPECT_FALSE (s.p->setBusesLayout (layout ({ stereo, disabled }, { mono })));
}

TEST (ShellProcessor, BasicsForHostsAndTheEditor)
{
    Shell s;
    EXPECT_EQ (s.p->getName(), "Orlent Tarvelo Lite");
    EXPECT_FALSE (s.p->acceptsMidi());
    EXPECT_FALSE (s.p->producesMidi());
    EXPECT_FALSE (s.p->isMidiEffect());
    EXPECT_TRUE (s.p->hasEditor());
    EXPECT_EQ (s.p->getNumPrograms(), 1);
    EXPECT_EQ (s.p->getProgramName (0), "Default");
    EXPECT_EQ (s.p->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (s.p->getBypassParameter(), s.p->parameters.getParameter ("bypass"));
    // With the third option off, the product has no bypass parameter and the host must be given a
    // null.
    EXPECT_EQ (Shell (PassThroughOptions { true, true, false }).p->getBypassParameter(), nullptr);

    EXPECT_EQ (s.p->findParameterIndex ("out"), qv::test::outSetting);
    EXPECT_EQ (s.p->findParameterIndex ("nope"), -1);
    s.set ("out", -6.0f);
    s.set ("delay", 40.0f);
    // Values are copied in index order and in their own units: 40 for the delay, not a fraction of
    // its range. The second was not set here, so the 100 is its default.
    float values[4];
    s.p->copyParameterValues (values);
    EXPECT_FLOAT_EQ (values[0], 40.0f);
    EXPECT_FLOAT_EQ (values[1], 100.0f);
    EXPECT_FLOAT_EQ (values[2], -6.0f);
    EXPECT_EQ (values[3], 0.0f);

    // 10000 characters go in and 8000 are kept, so the text has an upper limit.
    s.p->setUiText (juce::String::repeatedString ("ab", 5000));
    EXPECT_EQ (s.p->getUiText().length(), 8000);
    // Neither the parameter changes nor the UI text above may count as a new state.
    EXPECT_EQ (s.p->stateVersion.load(), 0);
}

TEST (ShellProcessor, PrepareHandsTheEngineRateBlockChannelsAndLatency)
{
    Shell s;
    // Set before preparing, because the latency given to the host at prepare is worked out from
    // the settings of that moment.
    s.set ("delay", 300.0f);
    s.p->prepareToPlay (44100.0, 256);
    EXPECT_EQ (s.engine().prepareCalls, 1);
    EXPECT_EQ (s.engine().preparedRate, 44100.0);
    EXPECT_EQ (s.engine().preparedBlockSize, 256);
    EXPECT_EQ (s.engine().preparedChannels, 2);
    EXPECT_EQ (s.p->getLatencySamples(), 300);

    // A MIDI-only product prepares its engine with 0 channels. PatternEngine starts at -1, so
    // reading 0 also proves that prepare was called.
    auto midiOnly = patternShell (true, { 0.0f }, true);
    midiOnly->prepareToPlay (48000.0, 64);
    EXPECT_EQ (dynamic_cast<PatternEngine&> (*midiOnly->engine).preparedChannels, 0);
    EXPECT_TRUE (midiOnly->acceptsMidi());
    EXPECT_TRUE (midiOnly->isMidiEffect());
}

TEST (ShellProcessor, HostInfoFromThePlayHeadWithinLimits)
{
    struct Case
    {
        const char* what;
        std::function<void (qv::test::TestPlayHead&)> setUp;
        // The expected values. Where the play head gives nothing usable these are the defaults:
        // 120 bpm, position 0 and 4/4, with the matching flags off.
        double bpm; bool hasBpm, playing, hasPosition; double ppq; int num, den;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each item is judged by itself: an infinite position clears hasPosition but leaves playing
    // on. Numerators 0 and 65 fall back to 4/4 while 64 passes, and denominators 5 and 6 fall back
    // while 8 and 32 pass. A time signature falls back as a pair, so 3/5 gives 4/4 and not 3/4.
    const std::vector<Case> table {
        { "usable", [] (auto& h) { h.tempo (140).playing (true).quarterNotes (8.5).timeSignature (7, 8); },
          140, true, true, true, 8.5, 7, 8 },
        { "no position", [] (auto& h) { h.tempo (140).playing (true); h.hasPosition = false; },
          120, false, false, false, 0, 4, 4 },
        { "tempo 1.0", [] (auto& h) { h.tempo (1.0); }, 120, false, false, false, 0, 4, 4 },
        { "negative tempo", [] (auto& h) { h.tempo (-90); }, 120, false, false, false, 0, 4, 4 },
        { "NaN tempo", [nan] (auto& h) { h.tempo (nan); }, 120, false, false, false, 0, 4, 4 },
        { "infinite position", [] (auto& h) { h.playing (true).quarterNotes (std::numeric_limits<double>::infinity()); },
          120, false, true, false, 0, 4, 4 },
        { "NaN position", [nan] (auto& h) { h.quarterNotes (nan); }, 120, false, false, false, 0, 4, 4 },
        { "3/5", [] (auto& h) { h.timeSignature (3, 5); }, 120, false, false, false, 0, 4, 4 },
        { "3/6", [] (auto& h) { h.timeSignature (3, 6); }, 120, false, false, false, 0, 4, 4 },
        { "0/4", [] (auto& h) { h.timeSignature (0, 4); }, 120, false, false, false, 0, 4, 4 },
        { "65/4", [] (auto& h) { h.timeSignature (65, 4); }, 120, false, false, false, 0, 4, 4 },
        { "64/32", [] (auto& h) { h.timeSignature (64, 32); }, 120, false, false, false, 0, 64, 32 },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.what);
        // A new shell for each case, so that no tempo or position from the case before can stand
        // in for a missing one.
        Shell s;
        c.setUp (s.head);
        s.p->prepareToPlay (48000.0, 64);
        s.constant (0.1f, 64, 64);

        const auto& h = s.engine().lastHost;
        EXPECT_EQ (h.bpm, c.bpm);
        EXPECT_EQ (h.hasBpm, c.hasBpm);
        EXPECT_EQ (h.playing, c.playing);
        EXPECT_EQ (h.hasPosition, c.hasPosition);
        EXPECT_EQ (h.ppq, c.ppq);
        EXPECT_EQ (h.numerator, c.num);
        EXPECT_EQ (h.denominator, c.den);
        // The copies published on the processor must agree with what the engine was given. The
        // tempo is compared as a float, so the expected value is narrowed first.
        EXPECT_EQ (s.p->bpm.load(), (float) c.bpm);
        EXPECT_EQ (s.p->playing.load(), c.playing);
        EXPECT_EQ (s.p->hasPosition.load(), c.hasPosition);
        EXPECT_EQ (s.p->ppq.load(), c.ppq);
    }

    // Without any play head the engine gets the same defaults as with one that has no position.
    Shell none;
    none.p->setPlayHead (nullptr);
    none.p->prepareToPlay (48000.0, 64);
    none.constant (0.1f, 64, 64);
    EXPECT_EQ (none.engine().lastHost.bpm, 120.0);
    EXPECT_FALSE (none.engine().lastHost.playing);
    EXPECT_FALSE (none.engine().lastHost.hasPosition);
}

TEST (ShellProcessor, MonoInputIsProcessedAsTwoEqualChannels)
{
    Shell s;
    ASSERT_TRUE (s.p->setBusesLayout (layout ({ mono, juce::AudioChannelSet::disabled() }, { stereo })));
    s.p->prepareToPlay (48000.0, 256);

    // Two channels although the input is mono, because the same buffer carries the stereo output.
    // The 9.0 in the right one lies far outside the sine's range of 0.5, so any of it left in the
    // output would show.
    juce::AudioBuffer<float> buffer (2, 256);
    for (int i = 0; i < 256; ++i)
    {
        buffer.setSample (0, i, std::sin ((float) i * 0.1f) * 0.5f);
        buffer.setSample (1, i, 9.0f);          // not an input: whatever the host left there
    }
    const auto input = buffer;
    s.process (buffer);

    EXPECT_EQ (s.engine().lastChannels, 2);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (buffer.getSample (0, i), input.getSample (0, i)) << i;
        // The right output is compared with the left input: the shell has to copy the mono channel
        // over before the engine runs.
        ASSERT_EQ (buffer.getSample (1, i), input.getSample (0, i)) << i;
    }
}

TEST (ShellProcessor, SideChainReachesTheEngine)
{
    PassThroughOptions options;
    // Makes the engine add the side-chain to its output, so the samples themselves show which
    // channel reached which side.
    options.sideChainToOutput = true;

    struct Case { juce::AudioChannelSet side; bool expectSide; bool expectSameOnBoth; const char* what; };
    const Case table[] = {
        { mono, true, true, "mono side-chain feeds both" },
        { stereo, true, false, "stereo side-chain" },
        { juce::AudioChannelSet::disabled(), false, false, "disabled side-chain" },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.what);
        Shell s (options);
        ASSERT_TRUE (s.p->setBusesLayout (layout ({ stereo, c.side }, { stereo })));
        s.p->prepareToPlay (48000.0, 128);

        // The host's buffer holds the main inputs first and the side-chain after them: 3 channels
        // with a mono side-chain, 4 with stereo and 2 when it is disabled.
        juce::AudioBuffer<float> buffer (s.p->getTotalNumInputChannels(), 128);
        for (int i = 0; i < 128; ++i)
        {
            buffer.setSample (0, i, 0.1f);
            buffer.setSample (1, i, 0.2f);
            // The side-chain channels are ramps of different slope, so swapped channels or shifted
            // samples would show. At sample 64 channel 2 holds 0.005 and channel 3 holds 0.01.
            for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, (float) (ch - 1) * 0.01f * (float) i / 128.0f);
        }
        const auto input = buffer;
        s.process (buffer);

        EXPECT_EQ (s.engine().sideChainCalls, 1);
        // The recorded pointers are only compared with null, as they point into a block that has
        // already been processed.
        EXPECT_EQ (s.engine().lastSideLeft != nullptr, c.expectSide);
        EXPECT_EQ (s.engine().lastSideRight != nullptr, c.expectSide);
        for (int i = 0; i < 128; ++i)
        {
            // A mono side-chain is expected on both sides, so the right one also reads channel 2.
            // At sample 64 that gives 0.105 on the left and 0.205 on the right; with a stereo
            // side-chain the right is 0.21.
            const float sideL = c.expectSide ? input.getSample (2, i) : 0.0f;
            const float sideR = c.expectSide ? input.getSample (c.expectSameOnBoth ? 2 : 3, i) : 0.0f;
            ASSERT_FLOAT_EQ (buffer.getSample (0, i), 0.1f + sideL) << i;
            ASSERT_FLOAT_EQ (buffer.getSample (1, i), 0.2f + sideR) << i;
        }
    }

    // A mono input is copied to the right channel, which is where the host
    // put the side-chain's left: the engine must still hear the side-chain.
    {
        SCOPED_TRACE ("mono input beside a stereo side-chain");
        Shell s (options);
        ASSERT_TRUE (s.p->setBusesLayout (layout ({ mono, stereo }, { stereo })));
        s.p->prepareToPlay (48000.0, 128);
        // Channel 0 is the mono input, and channels 1 and 2 are the side-chain's left and right.
        juce::AudioBuffer<float> buffer (3, 128);
        for (int i = 0; i < 128; ++i)
        {
            buffer.setSample (0, i, 0.1f);
            buffer.setSample (1, i, 0.01f * (float) i / 128.0f);
            buffer.setSample (2, i, 0.02f * (float) i / 128.0f);
        }
        const auto input = buffer;
        s.process (buffer);
        for (int i = 0; i < 128; ++i)
        {
            // Both sides carry the mono 0.1, each with its own side-chain channel. If the copy to
            // the right came before the side-chain was put aside, the left would read 0.1 + 0.1
            // here.
            ASSERT_FLOAT_EQ (buffer.getSample (0, i), 0.1f + input.getSample (1, i)) << i;
            ASSERT_FLOAT_EQ (buffer.getSample (1, i), 0.1f + input.getSample (2, i)) << i;
        }
    }

    // A product without a side-chain bus still gets the call, once and with nulls, so the engine
    // is told that there is none.
    Shell without (PassThroughOptions { true, false, true, true });
    without.p->prepareToPlay (48000.0, 64);
    without.constant (0.1f, 64, 64);
    EXPECT_EQ (without.engine().sideChainCalls, 1);
    EXPECT_EQ (without.engine().lastSideLeft, nullptr);
    EXPECT_EQ (without.engine().lastSideRight, nullptr);
}

TEST (ShellProcessor, SanitisesAndMetersTheOutput)
{
    // Four values fit the 64 samples evenly, so each group of four below looks the same and the
    // mean square is exact.
    auto p = patternShell (true, { 0.5f, nanF, -infF, -0.75f });
    p->prepareToPlay (48000.0, 64);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    p->processBlock (buffer, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; i += 4)
        {
            EXPECT_EQ (buffer.getSample (c, i), 0.5f);
            EXPECT_EQ (buffer.getSample (c, i + 1), 0.0f);
            EXPECT_EQ (buffer.getSample (c, i + 2), 0.0f);
            EXPECT_EQ (buffer.getSample (c, i + 3), -0.75f);
        }
    // The meters run on the sanitised output, or the infinity would be the peak. The peak is of
    // the magnitude, so -0.75 counts as 0.75.
    EXPECT_EQ (p->peak.load(), 0.75f);
    // The two zeroed samples still count in the mean: 0.8125 / 4 = 0.203125, whose root is about
    // 0.451.
    EXPECT_FLOAT_EQ (p->rms.load(), std::sqrt ((0.25f + 0.5625f) / 4.0f));

    // The peak holds the largest value until the editor takes it; an empty
    // block leaves both meters alone.
    dynamic_cast<PatternEngine&> (*p->engine).pattern = { 0.1f };
    p->processBlock (buffer, midi);
    EXPECT_EQ (p->peak.load(), 0.75f);
    // Unlike the peak, the RMS is replaced by each block that has samples and holds nothing from
    // the louder one before.
    EXPECT_FLOAT_EQ (p->rms.load(), 0.1f);
    // Reading and resetting in one atomic step means a peak stored by the audio thread in between
    // cannot be lost.
    EXPECT_EQ (p->peak.exchange (0.0f), 0.75f);

    juce::AudioBuffer<float> empty (2, 0);
    p->processBlock (empty, midi);
    EXPECT_EQ (p->peak.load(), 0.0f);
    EXPECT_FLOAT_EQ (p->rms.load(), 0.1f);
}

TEST (ShellProcessor, EmptyBlocksReachNoEngine)
{
    Shell s;
    s.p->prepareToPlay (48000.0, 64);
    // The two ways for a block to be empty: channels without samples, and samples without
    // channels.
    juce::AudioBuffer<float> noSamples (2, 0), noChannels (0, 64);
    s.process (noSamples);
    s.process (noChannels);
    EXPECT_EQ (s.engine().processCalls, 0);
    EXPECT_EQ (s.engine().sideChainCalls, 0);
    EXPECT_EQ (s.p->rms.load(), 0.0f);
}

TEST (ShellProcessor, OwnBypassCrossfadesLinearlyIn20ms)
{
    // Without engineOwnsBypass the engine ignores bypass: at -24 dB its output
    // differs from the shell's own delayed input, so the crossfade shows.
    PassThroughOptions options;
    options.engineOwnsBypass = false;
    Shell s (options);
    s.set ("delay", 100.0f);
    s.set ("out", -24.0f);
    s.p->prepareToPlay (48000.0, 128);
    // The engine's gain at -24 dB, about 0.0631, against 1.0 for the dry input.
    const float g = std::pow (10.0f, -24.0f / 20.0f);

    auto settled = s.constant (1.0f, 1024);
    EXPECT_NEAR (settled.back(), g, 1e-6f);

    s.set ("bypass", 1.0f);
    auto on = s.constant (1.0f, 2048);
    // 20 ms at 48 kHz are 960 steps, and the fade moves before a sample is blended, hence j + 1.
    // Sample 479 is exactly half way: 0.0631 + 0.9369 x 0.5 = 0.5315.
    for (int j : { 0, 239, 479, 719 })
        EXPECT_NEAR (on[(size_t) j], g + (1.0f - g) * (float) (j + 1) / 960.0f, 1e-4f) << j;
    // The fade should be complete at index 959. Starting at 962 leaves room for the rounding of
    // 960 added steps, after which the output must be exactly 1.
    for (size_t j = 962; j < on.size(); ++j)
        ASSERT_EQ (on[j], 1.0f) << j;           // the delayed input at unity

    s.set ("bypass", 0.0f);
    auto off = s.constant (1.0f, 2048);
    EXPECT_NEAR (off[479], 1.0f - (1.0f - g) * 480.0f / 960.0f, 1e-4f);
    EXPECT_NEAR (off.back(), g, 1e-6f);

    // Bypassed at prepare: fully on the delayed input from the first sample.
    Shell b (options);
    b.set ("delay", 100.0f);
    b.set ("out", -24.0f);
    b.set ("bypass", 1.0f);
    b.p->prepareToPlay (48000.0, 128);
    auto first = b.constant (1.0f, 512);
    // The delay ring starts out silent, so the first 100 samples are 0. The step straight to 1.0
    // at sample 100 shows that no fade from the engine's output took place.
    for (size_t j = 0; j < 100; ++j)
        ASSERT_EQ (first[j], 0.0f) << j;
    for (size_t j = 100; j < first.size(); ++j)
        ASSERT_EQ (first[j], 1.0f) << j;

    // Non-finite input never enters the shell's delay ring.
    juce::AudioBuffer<float> buffer (2, 256);
    for (int c = 0; c < 2; ++c)
    {
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, 256);
        buffer.setSample (c, 5, nanF);
        buffer.setSample (c, 6, -infF);
    }
    b.process (buffer);
    // With the delay of 100, the samples replaced at 5 and 6 come out as zeros at 105 and 106, and
    // the next one is back at 1.
    EXPECT_EQ (buffer.getSample (0, 105), 0.0f);
    EXPECT_EQ (buffer.getSample (1, 106), 0.0f);
    EXPECT_EQ (buffer.getSample (0, 107), 1.0f);
}

TEST (ShellProcessor, OutputIsThePlainPerSampleBlendBitForBit)
{
    // The shell's output against the plain form, sample by sample: the input
    // delayed by the latency of the prepare (sanitised), blended as
    // d x fade + (1 - fade) x sanitise (engine), with the fade stepping per
    // sample, under the same flush-to-zero. Zeros keep the sign the sum
    // gives them, denormals flush, non-finite values vanish, over odd and
    // oversized blocks and the ring's wrap.
    const float denormal = std::numeric_limits<float>::denorm_min() * 100.0f;
    // These 17 values reach both channels in full, since the stream takes two per sample and the
    // length is odd.
    const std::vector<float> stream { 0.5f, -0.0f, 0.0f, -denormal, denormal, nanF, -infF, -0.25f, 1e-30f, -0.0f,
                                      -0.0f, 0.0f, 0.75f, -3.0f, -denormal, -0.0f, infF };
    // With the engine owning bypass the fade must stay at 0 throughout; with the shell owning it,
    // the same blocks also run the crossfade.
    for (bool owns : { true, false })
    {
        SCOPED_TRACE (owns ? "engine owns bypass" : "shell owns bypass");
        qv::ProductInfo product;
        qv::ParamSpec bypass;
        bypass.id = "bypass";
        bypass.kind = qv::ParamSpec::toggle;
        product.paramSpecs.push_back (bypass);
        product.engineOwnsBypass = owns;
        product.makeEngine = [&stream]
        {
            auto e = std::make_unique<StreamEngine>();
            e->stream = stream;
            e->delay = 37;
            return std::unique_ptr<qv::Engine> (std::move (e));
        };
        qv::ShellProcessor p (std::move (product));
        // Announces 64 samples, while some of the blocks below have up to 300.
        p.prepareToPlay (48000.0, 64);
        auto* bypassParameter = p.parameters.getParameter ("bypass");

        std::mt19937 gen (11);
        const float specials[] = { nanF, -infF, -0.0f, 0.0f, -denormal, denormal };
        // The sanitised input since the start, per channel. A lookup 37 samples back replaces the
        // shell's ring, so its wrap has nothing here to agree with by accident.
        std::vector<float> history[2];
        float fade = 0.0f;
        // Worked out in double and then rounded to float once. The comparison is of bits, so a
        // step that rounds otherwise would drift away from the shell's fade.
        const float fadeStep = (float) (1.0 / (48000.0 * 0.02));
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 300);
        size_t engineAt = 0;

        for (int block = 0; block < 600; ++block)
        {
            // In each 100 blocks, bypass is on from block 10 and off from block 80. Blocks average
            // about 45 samples, so both stretches normally outlast the 960 samples of a fade, and
            // the ends are tested as well as the slopes.
            if (block % 100 == 10) bypassParameter->setValueNotifyingHost (1.0f);
            if (block % 100 == 80) bypassParameter->setValueNotifyingHost (0.0f);
            const int n = block % 9 == 0 ? 1 + (int) (gen() % 300) : 1 + (int) (gen() % 64);
            // A view on the first n samples of the larger buffer: nothing is copied, and n stays
            // within its 300.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const float x = gen() % 7 == 0 ? specials[gen() % 6] : (float) ((int) (gen() % 2001) - 1000) / 1000.0f;
                    view.setSample (c, i, x);
                    history[c].push_back (std::isfinite (x) ? x : 0.0f);
                }
            p.processBlock (view, midi);

            // Comes after processBlock, so the shell has to set its own mode. The expected values
            // below need the same one, or denormal products would survive here and the bits would
            // differ.
            juce::ScopedNoDenormals flushAsTheShellDoes;
            // The parameter changes only between blocks, so one target serves the whole block.
            const float target = ! owns && bypassParameter->getValue() > 0.5f ? 1.0f : 0.0f;
            for (int i = 0; i < n; ++i, ++engineAt)
            {
                if (target > fade)
                    fade = std::min (1.0f, fade + fadeStep);
                else if (target < fade)
                    fade = std::max (0.0f, fade - fadeStep);
                for (int c = 0; c < 2; ++c)
                {
                    // The position of this sample since the start, as the history already includes
                    // the whole block. After a first block of 50, sample 40 has t = 40 and takes
                    // its dry value from history[3]; the first 37 samples have none and get 0.
                    const size_t t = history[c].size() - (size_t) n + (size_t) i;
                    const float dry = t >= 37 ? history[c][t - 37] : 0.0f;
                    const float wet = stream[(engineAt * 2 + (size_t) c) % stream.size()];
                    // The dry term stays in the sum even at fade 0, because it decides the sign of
                    // a zero. With the engine at -0.0, a dry 0.5 gives +0.0 + -0.0 = +0.0, while a
                    // dry -0.5 gives -0.0 + -0.0 = -0.0. Copying the engine's output instead would
                    // differ in that bit.
                    const float expected = dry * fade + (1.0f - fade) * (std::isfinite (wet) ? wet : 0.0f);
                    const float got = view.getSample (c, i);
                    // Compared as bytes, since == takes -0.0 and +0.0 for equal.
                    ASSERT_EQ (std::memcmp (&got, &expected, sizeof (float)), 0)
                        << "block " << block << " sample " << i << " channel " << c << ": " << got << " for " << expected;
                }
            }
        }
    }
}

TEST (ShellProcessor, EngineOwnedBypassLeavesTheOutputToTheEngine)
{
    for (bool owns : { true, false })
    {
        SCOPED_TRACE (owns);
        auto p = patternShell (owns, { 0.25f });
        auto* bypass = p->parameters.getParameter ("bypass");
        // Set before preparing, so a shell that owns bypass starts on the dry input.
        bypass->setValueNotifyingHost (1.0f);
        p->prepareToPlay (48000.0, 256);

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 256);
        for (int block = 0; block < 8; ++block)
        {
            buffer.clear();
            // One marked sample in a silent block tells the two sources apart: the dry input has
            // 0.5 at 255 and 0 at 100, the engine 0.25 at both. It is written again for each block
            // because the output replaced it.
            buffer.setSample (0, 255, 0.5f);
            p->processBlock (buffer, midi);
        }
        EXPECT_EQ (buffer.getSample (0, 255), owns ? 0.25f : 0.5f);
        EXPECT_EQ (buffer.getSample (0, 100), owns ? 0.25f : 0.0f);
    }
}

TEST (ShellProcessor, TimerPassesLatencyChangesToTheHost)
{
    Shell s;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (160);   // three timer periods
    EXPECT_EQ (s.engine().idleCalls, 0);         // not prepared: the timer touches nothing

    LatencyListener listener;
    s.p->addListener (&listener);
    s.p->prepareToPlay (48000.0, 256);
    EXPECT_EQ (s.p->getLatencySamples(), 0);
    EXPECT_TRUE (runMessagesUntil ([&] { return s.engine().idleCalls > 0; }));

    s.set ("delay", 256.0f);
    s.constant (0.2f, 4096, 256);                // the frame fades out and switches
    // The engine has switched but no messages have run since, so the host's figure is still to be
    // updated by the timer.
    ASSERT_EQ (s.engine().latency(), 256);
    // Forgets anything reported during prepare, so that the count below belongs to this change
    // alone.
    listener.latencyChanges = 0;

    EXPECT_TRUE (runMessagesUntil ([&] { return s.p->getLatencySamples() == 256; }));
    EXPECT_EQ (listener.latencyChanges, 1);
    // The listener is destroyed before the shell, being declared after it, so it must be taken off
    // the processor first.
    s.p->removeListener (&listener);
}

TEST (ShellProcessor, BadInputNeverBreaksTheOutput)
{
    // Garbage samples, odd and oversized blocks, absurd play-head values,
    // random settings: the output stays finite.
    PassThroughOptions options;
    // Leaves the crossfade to the shell, so the random bypass changes below send bad input through
    // its delay ring too.
    options.engineOwnsBypass = false;
    options.sideChainToOutput = true;
    Shell s (options);
    ASSERT_TRUE (s.p->setBusesLayout (layout ({ mono, mono }, { stereo })));
    s.p->prepareToPlay (48000.0, 256);

    std::mt19937 gen (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const float specials[] = { nanF, infF, -infF, 1e38f, -1e30f, 1e-40f, 100.0f, -0.0f };
    juce::AudioBuffer<float> buffer (4, 5000);
    const auto params = s.p->getParameters();

    for (int block = 0; block < 300; ++block)
    {
        for (auto* param : params)
            if (unit (gen) < 0.1f)
                param->setValueNotifyingHost (unit (gen));

        // The tempo alternates between negative and huge, the position between NaN and huge, the
        // numerator runs from -2 to 2 and the denominator from 0 to 6.
        s.head.tempo (block % 3 ? -1.0 : 1e300).quarterNotes (block % 2 ? std::nan ("") : 1e300)
              .timeSignature (block % 5 - 2, block % 7).playing (block % 2 == 0);

        // The product of two random numbers favours short blocks, yet still reaches lengths far
        // above the 256 announced. It can also round down to 0, which gives an empty block.
        const int n = (int) (unit (gen) * unit (gen) * 5000.0f);
        const int channels = block % 4 == 0 ? 4 : 2;    // sometimes more channels than the layout
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                view.setSample (c, i, unit (gen) < 0.05f ? specials[gen() % 8] : unit (gen) * 2.0f - 1.0f);

        s.process (view);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (std::isfinite (view.getSample (c, i)))
                    << "block " << block << " channel " << c << " sample " << i;
        ASSERT_TRUE (std::isfinite (s.p->rms.load()) && std::isfinite (s.p->peak.load()));
    }
    // Makes sure the finite output did not come from leaving the engine out. The count stays below
    // 300 because empty blocks do not reach it.
    EXPECT_GT (s.engine().processCalls, 250);
}

TEST (ShellProcessor, AudioPathAllocatesNothingAndTakesNoLock)
{
    if (! qv::test::RealtimeGuard::countsAllocations())
        GTEST_SKIP() << "this sanitizer build counts nothing";

    PassThroughOptions options;
    options.engineOwnsBypass = false;
    options.sideChainToOutput = true;
    Shell s (options);
    ASSERT_TRUE (s.p->setBusesLayout (layout ({ mono, mono }, { stereo })));
    s.head.tempo (128).playing (true).quarterNotes (3.0).timeSignature (6, 8);
    s.set ("delay", 200.0f);
    s.p->prepareToPlay (48000.0, 512);

    // Allocated here, outside the guarded stretch, and reused through views.
    juce::AudioBuffer<float> buffer (2, 512);
    long allocations = 0, deallocations = 0, locks = 0;

    for (int block = 0; block < 120; ++block)
    {
        // Parameter changes come from other threads; only the audio call is guarded.
        if (block == 30) s.set ("bypass", 1.0f);
        if (block == 60) s.set ("bypass", 0.0f);
        // Takes the engine's delay from 200 to 900 while blocks are running, so the switch itself
        // is under guard.
        if (block == 70) s.set ("delay", 900.0f);

        // Lengths from 1 to 512 in a scattered order: 1, 98, 195 and so on, wrapping to 71 at
        // block 6. None repeats within the 120 blocks, as 97 and 512 share no factor.
        const int n = 1 + (block * 97) % 512;
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
        for (int i = 0; i < n; ++i)
        {
            // A single NaN in block 40, so that replacing a bad sample is covered by the counts as
            // well.
            view.setSample (0, i, block == 40 && i == 0 ? nanF : std::sin ((float) (block * 512 + i) * 0.01f));
            view.setSample (1, i, 0.1f);
        }

        // Created just before the audio call and disarmed right after it, so the parameter changes
        // and the filling of the block above do not count.
        qv::test::RealtimeGuard guard;
        s.process (view);
        guard.disarm();
        allocations += guard.allocations();
        deallocations += guard.deallocations();
        locks += guard.locks();
    }

    EXPECT_EQ (s.engine().latency(), 900);       // the delay switch happened in the guarded stretch
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
    // Lock counts mean something only in builds that can observe locks; elsewhere a zero would
    // prove nothing.
    if (qv::test::RealtimeGuard::countsLocks())
    {
        EXPECT_EQ (locks, 0);
    }
}

TEST (ShellProcessor, BlocksLargerThanAnnouncedStillPassThrough)
{
    PassThroughOptions options;
    options.sideChainToOutput = true;
    Shell s (options);
    ASSERT_TRUE (s.p->setBusesLayout (layout ({ stereo, mono }, { stereo })));
    // Announces 32 samples; the single block that follows is 128 times as long.
    s.p->prepareToPlay (48000.0, 32);

    juce::AudioBuffer<float> buffer (3, 4096);
    for (int i = 0; i < 4096; ++i)
    {
        buffer.setSample (0, i, 0.3f);
        buffer.setSample (1, i, -0.3f);
        buffer.setSample (2, i, 0.1f);
    }
    s.process (buffer);
    // 0.3 + 0.1 on the left and -0.3 + 0.1 on the right. Checking the very last sample shows that
    // both the input and the mono side-chain lasted to the end of the block.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 4095), 0.4f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 4095), -0.2f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 2000), -0.2f);
}
