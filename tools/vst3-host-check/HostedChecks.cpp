/*
 * Drives the plug-in through JUCE's VST3 hosting, as a DAW would, and checks its description,
 * parameters, latency, sound and saved state. runHostedChecks loads one instance and shares it
 * among several checks; others load their own because they need another rate, layout or untouched
 * state. The sound checks set a bus layout, prepare, render synthetic drums in blocks and compare
 * the result with the delayed input or with the snare alone. The state checks unwrap the plug-in's
 * own block from the host's XML, edit or damage it, and feed it back. renderFile uses the same
 * path for samples from disk.
 */
#include "HostedChecks.h"
#include "ModulePlatform.h"
#include "Signals.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <cmath>

namespace qv::hostcheck
{

namespace
{
// The rate used wherever a check does not choose its own. Sample counts written as plain numbers,
// such as the 48 for one millisecond in checkSound, depend on it.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Holds for rates up to 60 kHz; checkSampleRates expects twice this value above that. At 48 kHz it
// is about 21.3 ms.
constexpr int expectedLatency = 1024;

// Returns null after reporting the reason, so callers just have to stop or move on to their next
// case. The rate given here is the one for creation; callers still call prepareToPlay themselves.
std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, CheckReport& report, double rate = sampleRate)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, ModulePlatform::scanPath (bundle).getFullPathName());

    // Stopping on any other count also guarantees that types[0] exists below.
    if (! report.equal (types.size(), 1, "the scan finds one plug-in"))
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], rate, blockSize, error);
    report.check (instance != nullptr, "instance created", error);
    return instance;
}

// The wrapper's component state is our block followed by JUCE's private
// data; the block's own length field says where it ends.
juce::MemoryBlock ourBlock (juce::AudioPluginInstance& instance)
{
    // The host state is XML in JUCE's binary wrapping, and the plug-in's component state sits in
    // it as base64 text. An empty block is returned when any layer is missing.
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    if (head == nullptr)
        return {};

    juce::MemoryBlock component;
    if (auto* child = head->getChildByName ("IComponent"))
        component.fromBase64Encoding (child->getAllSubText());

    // Nine bytes are the least a block can have: four of magic, four of length and the closing
    // zero. A missing IComponent child leaves the data empty and ends here too.
    if (component.getSize() < 9)
        return {};

    const auto length = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (component.getData(), 4));
    // A length of 100 gives 109 bytes, and what follows them is JUCE's own data. The minimum keeps
    // the copy within the data when the length field claims more.
    const auto total = juce::jmin ((size_t) length + 9, component.getSize());
    return juce::MemoryBlock (component.getData(), total);
}

// The reverse of ourBlock. Just the component part is supplied, and the block is passed on as it
// is, so damaged blocks reach the plug-in unchanged.
void applyBlock (juce::AudioPluginInstance& instance, const juce::MemoryBlock& block)
{
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (block.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (head, hostState);
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

// Null when the magic does not match, the length is not positive or the text does not parse.
std::unique_ptr<juce::XmlElement> parseBlock (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Writes the same layout that ourBlock cuts out, with a length field that fits the text, so an
// edited block differs from a saved one just in its content.
juce::MemoryBlock makeBlock (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// The placeholder for an absent parameter keeps it apart from one that is stored with an empty
// value.
juce::String paramValue (const juce::XmlElement& root, const juce::String& id)
{
    for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child->getStringAttribute ("value");
    return "<missing>";
}

/** Runs main through every channel of the main input and side (silence
    when empty) through every channel of the side-chain, in host blocks whose
    sizes cycle through blocks. Returns the first output channel. */
std::vector<float> renderBlocks (juce::AudioPluginInstance& instance, const std::vector<float>& main,
                                 const std::vector<float>& side, const std::vector<int>& blocks)
{
    // blocks must hold at least one size, all above zero, or the loop could not advance. A side
    // signal that is not empty must be at least as long as main, because both are read at the same
    // positions.
    const int total = (int) main.size();
    const int mainChannels = instance.getChannelCountOfBus (true, 0);
    // processBlock works in place, so the buffer needs room for whichever side has more channels:
    // with a stereo side-chain that is four inputs against two outputs.
    const int channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, *std::max_element (blocks.begin(), blocks.end()));
    juce::MidiBuffer midi;
    std::vector<float> out ((size_t) total);

    for (int start = 0, i = 0; start < total; ++i)
    {
        // The last block is cut to what remains. Six seconds at 48 kHz are 288000 samples, which
        // makes 562 blocks of 512 and one of 256.
        const int n = juce::jmin (blocks[(size_t) i % blocks.size()], total - start);
        // The buffer was created at the largest size, and the last argument lets it shrink and
        // grow within that memory, so the samples per call match n without a new allocation.
        buffer.setSize (channels, n, false, false, true);
        // The previous block's output is still in the buffer. Clearing it makes an unused
        // side-chain truly silent and keeps old output out of channels that get no input.
        buffer.clear();

        for (int ch = 0; ch < mainChannels; ++ch)
            buffer.copyFrom (ch, 0, main.data() + start, n);
        for (int ch = mainChannels; ch < instance.getTotalNumInputChannels() && ! side.empty(); ++ch)
            buffer.copyFrom (ch, 0, side.data() + start, n);

        instance.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.begin() + start);
        start += n;
    }

    return out;
}

/** Host blocks of blockSize samples; side may be empty (no side-chain bus). */
std::vector<float> render (juce::AudioPluginInstance& instance, const std::vector<float>& main,
                           const std::vector<float>& side)
{
    // With a single entry the cycle gives the same size each time, apart from a shorter last
    // block.
    return renderBlocks (instance, main, side, { blockSize });
}

/** Largest distance of out from in delayed by latency (from the latency on),
    and the largest level before it; infinite when out holds a non-finite
    sample. */
std::pair<double, double> delayedDeviation (const std::vector<float>& out, const std::vector<float>& in, int latency)
{
    double worst = 0.0, head = 0.0;

    for (size_t n = 0; n < out.size(); ++n)
    {
        // Needed as a separate test because jmax drops a NaN: the comparison is false and the old
        // maximum stays. Infinity in both results fails whatever limit the caller applies.
        if (! std::isfinite (out[n]))
            return { INFINITY, INFINITY };
        // With a latency of 1024, out[1023] still belongs to the head, and out[1024] is compared
        // with in[0]. in must be at least as long as out less the latency.
        if ((int) n < latency)
            head = juce::jmax (head, (double) std::abs (out[n]));
        else
            worst = juce::jmax (worst, (double) std::abs (out[n] - in[n - (size_t) latency]));
    }

    return { worst, head };
}

// The limit is inclusive and applies to both signs. The finite test states the intent for NaN, and
// infinity fails on it as well.
bool allFinite (const std::vector<float>& samples, float limit)
{
    return std::all_of (samples.begin(), samples.end(), [limit] (float x) { return std::isfinite (x) && std::abs (x) <= limit; });
}

/** A snare mic with the hi-hat leaking in 1 ms late and 6 dB down, and the
    bleed alone. */
struct LeakyMic
{
    DrumPair drums;
    std::vector<float> mic, bleed;
};

// The two signals are added sample by sample, so the snare can later be subtracted from a render
// to leave what remains of the bleed.
LeakyMic makeLeakyMic (double rate, int total)
{
    LeakyMic m { makeDrumPair (rate, total), std::vector<float> ((size_t) total), std::vector<float> ((size_t) total) };
    // Rounded to whole samples: 48 at 48 kHz, 44 at 44.1 kHz, 8 at 8 kHz.
    const int delay = juce::roundToInt (rate / 1000.0);

    for (int n = 0; n < total; ++n)
    {
        // Before the delay has passed there is no earlier hi-hat sample to read, so the leak is
        // zero. The factor 0.5 is the 6 dB.
        const float leak = n >= delay ? 0.5f * m.drums.hihat[(size_t) (n - delay)] : 0.0f;
        m.bleed[(size_t) n] = leak;
        m.mic[(size_t) n] = m.drums.snare[(size_t) n] + leak;
    }

    return m;
}

/** Bleed reduction in dB of out against the snare alone, after two seconds. */
double bleedReduction (const LeakyMic& m, const std::vector<float>& out, int latency, double rate)
{
    // Subtracting the delayed snare leaves the remaining bleed plus any harm done to the snare, so
    // damage counts against the result. If out were just the delayed mic signal, the residual
    // would match the delayed bleed.
    const int total = (int) out.size();
    std::vector<float> residual ((size_t) total, 0.0f), delayedBleed ((size_t) total, 0.0f);

    for (int n = latency; n < total; ++n)
    {
        residual[(size_t) n] = out[(size_t) n] - m.drums.snare[(size_t) (n - latency)];
        delayedBleed[(size_t) n] = m.bleed[(size_t) (n - latency)];
    }

    // The range starts after two seconds, so the signal has to be longer than that for the figure
    // to mean anything.
    return reductionDb (delayedBleed, residual, (int) (2 * rate), total);
}

// Lets the wrapper's asynchronous notices (a changed latency) reach the
// host, as a DAW's message loop would.
void settle()
{
    // Must run on the message thread; it handles queued messages for 100 ms and then returns.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
}

// The main buses are always stereo here, and the flag decides between a stereo and a disabled
// side-chain. Callers set the layout before prepareToPlay, and after releaseResources when the
// instance has been used before.
bool setLayout (juce::AudioPluginInstance& instance, bool sidechain)
{
    auto layout = instance.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = sidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    return instance.setBusesLayout (layout);
}

void checkParameters (juce::AudioPluginInstance& instance, CheckReport& report)
{
    report.section ("parameters");
    auto params = instance.getParameters();
    report.equal (params.size(), 3, "three parameters");

    const char* names[] = { "Strength", "Reduction", "Bypass" };
    const char* ids[] = { "strength", "reduction", "bypass" };
    // A null entry means that the default text of that parameter is not checked.
    const char* texts[] = { "120", "18.0", nullptr };

    for (int i = 0; i < juce::jmin (3, params.size()); ++i)
    {
        auto* p = params[i];
        report.equal (p->getName (64), juce::String (names[i]), "name of parameter " + juce::String (i));

        // VST3 carries numbers, not ids: JUCE's wrapper hashes the id.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        // VST3 parameter ids are kept to 31 bits, so the sign bit of the hash is masked off. The
        // host side then shows the number in decimal, which is what the comparison expects.
        const auto hash = (juce::uint32) juce::String (ids[i]).hashCode() & 0x7fffffffu;
        report.check (hosted != nullptr && hosted->getParameterID() == juce::String (hash),
                      "parameter " + juce::String (i) + " carries the id \"" + ids[i] + "\"");

        if (texts[i] != nullptr)
            report.equal (p->getCurrentValueAsText(), juce::String (texts[i]), juce::String (names[i]) + " default text");
    }

    auto* bypass = instance.getBypassParameter();
    // Compares the pointers, not the names, so it proves that the third parameter itself is the
    // one flagged as bypass.
    report.check (bypass != nullptr && params.size() == 3 && bypass == params[2], "Bypass is the host's bypass switch");
}

// JUCE's host (like many) reads the latency once, between setupProcessing and
// setActive; the plug-in's later notice needs a message loop that a host may
// not run. So the value must be right as soon as prepareToPlay returns.
void checkLatencyAtActivation (const juce::File& bundle, CheckReport& report)
{
    report.section ("latency known at activation (no message loop)");

    for (const double rate : { 44100.0, 48000.0 })
    {
        // A new instance for each rate, so that no value from an earlier activation can pass for
        // this one. settle() is left out on purpose, as it would let a late notice fill in the
        // latency.
        auto fresh = load (bundle, report, rate);
        if (fresh == nullptr)
            continue;

        fresh->prepareToPlay (rate, blockSize);
        report.equal (fresh->getLatencySamples(), expectedLatency,
                      "latency right after prepareToPlay at " + juce::String (rate / 1000.0, 1) + " kHz");
        fresh->releaseResources();
    }
}

void checkSound (juce::AudioPluginInstance& instance, CheckReport& report)
{
    report.section ("buses, latency and sound at 48 kHz");
    report.equal (instance.getBusCount (true), 2, "two input buses");
    report.equal (instance.getBus (true, 1) != nullptr ? instance.getBus (true, 1)->getName() : juce::String(),
                  juce::String ("Reference"), "second input bus is \"Reference\"");

    // Eight seconds, so that six remain to be measured after the two that the adaptation is given.
    const int total = (int) (8.0 * sampleRate);
    const auto drums = makeDrumPair (sampleRate, total);
    std::vector<float> mic ((size_t) total);
    std::vector<float> bleed ((size_t) total);

    for (int n = 0; n < total; ++n)
    {
        // The hi-hat reaches the snare mic 1 ms late and 6 dB down.
        const float leak = n >= 48 ? 0.5f * drums.hihat[(size_t) n - 48] : 0.0f;
        bleed[(size_t) n] = leak;
        mic[(size_t) n] = drums.snare[(size_t) n] + leak;
    }

    // Without a reference: the input, delayed by the latency.
    if (report.check (setLayout (instance, false), "layout without side-chain accepted"))
    {
        // The sequence is layout, prepare, settle, then the latency is read; settle lets a notice
        // about a changed latency arrive before the host's value is compared.
        instance.prepareToPlay (sampleRate, blockSize);
        settle();
        report.equal (instance.getLatencySamples(), expectedLatency, "latency");
        const auto out = render (instance, mic, {});
        double worst = 0.0;
        for (int n = expectedLatency; n < total; ++n)
            worst = juce::jmax (worst, (double) std::abs (out[(size_t) n] - mic[(size_t) (n - expectedLatency)]));
        double head = 0.0;
        for (int n = 0; n < expectedLatency; ++n)
            head = juce::jmax (head, (double) std::abs (out[(size_t) n]));
        report.figure ("largest deviation from the input delayed by 1024", juce::String (worst, 8));
        // The limits are about -80 dB of full scale for the deviation and -120 dB for the samples
        // before the latency, where silence is expected.
        report.check (worst < 1.0e-4 && head < 1.0e-6, "without a reference the output is the input delayed by 1024 samples");
        instance.releaseResources();
    }

    // With the hi-hat's close mic on the side-chain, the bleed comes down.
    if (report.check (setLayout (instance, true), "\"Reference\" bus can be enabled"))
    {
        // The new layout changes the channel count, so the instance is prepared again after the
        // release in the case before.
        instance.prepareToPlay (sampleRate, blockSize);
        settle();
        report.equal (instance.getLatencySamples(), expectedLatency, "latency with side-chain");
        report.equal (instance.getTotalNumInputChannels(), 4, "four input channels with side-chain");
        // The reference is the hi-hat at full level and without delay, while the mic hears it
        // later and quieter, so the plug-in has to find both differences itself.
        const auto out = render (instance, mic, drums.hihat);

        std::vector<float> residual ((size_t) total, 0.0f), delayedBleed ((size_t) total, 0.0f);
        for (int n = expectedLatency; n < total; ++n)
        {
            // What is left after the snare is taken out, lined up by the latency. Both arrays stay
            // zero before it, which lies well ahead of the measured range.
            residual[(size_t) n] = out[(size_t) n] - drums.snare[(size_t) (n - expectedLatency)];
            delayedBleed[(size_t) n] = bleed[(size_t) (n - expectedLatency)];
        }

        // After two seconds of adaptation.
        const auto reduction = reductionDb (delayedBleed, residual, (int) (2 * sampleRate), total);
        report.figure ("bleed reduction (hi-hat in snare mic, last 6 s)", juce::String (reduction, 2) + " dB");
        report.check (reduction > 6.0, "with a reference the bleed comes down by more than 6 dB");
        instance.releaseResources();
    }
}

// Hosts hand over blocks of any length, and some more than they announced.
void checkBlockSizes (juce::AudioPluginInstance& instance, CheckReport& report)
{
    report.section ("odd block sizes and blocks larger than announced (512)");
    // One cycle is 6896 samples long. The sizes lie just below, at and just above the announced
    // 512, and go up to eight times that; small ones next to large ones move the block borders
    // against any internal framing.
    const std::vector<int> blocks { 1, 7, 100, 129, 511, 512, 513, 1024, 4096, 3 };
    const auto m = makeLeakyMic (sampleRate, (int) (6.0 * sampleRate));

    if (report.check (setLayout (instance, false), "layout without side-chain accepted"))
    {
        instance.prepareToPlay (sampleRate, blockSize);
        // The pair arrives as the deviation first and the head second. The limits are those used
        // for fixed blocks, so the way the input is cut up may not change the sound beyond them.
        const auto [worst, head] = delayedDeviation (renderBlocks (instance, m.mic, {}, blocks), m.mic, expectedLatency);
        report.figure ("largest deviation from the delayed input", juce::String (worst, 8));
        report.check (worst < 1.0e-4 && head < 1.0e-6, "blocks of 1 to 4096 samples: the output is the input delayed by 1024");
        instance.releaseResources();
    }

    if (report.check (setLayout (instance, true), "layout with side-chain accepted"))
    {
        instance.prepareToPlay (sampleRate, blockSize);
        const auto out = renderBlocks (instance, m.mic, m.drums.hihat, blocks);
        const auto reduction = bleedReduction (m, out, expectedLatency, sampleRate);
        report.figure ("bleed reduction with odd blocks", juce::String (reduction, 2) + " dB");
        // The finite test goes along with the reduction, so a good average cannot hide single
        // broken or very loud samples.
        report.check (allFinite (out, 4.0f) && reduction > 6.0, "blocks of 1 to 4096 samples with a reference: the bleed comes down");
        instance.releaseResources();
    }
}

// A mono track with a mono reference, as hosts lay out a mono insert.
void checkMono (const juce::File& bundle, CheckReport& report)
{
    report.section ("mono buses");
    // Uses its own instance, so the mono layout does not carry over to the checks that share one.
    auto instance = load (bundle, report);
    if (instance == nullptr)
        return;

    auto layout = instance->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::mono();

    if (! report.check (instance->setBusesLayout (layout), "mono in, mono out, mono reference accepted"))
        return;

    // One main channel and one reference channel. renderBlocks then puts the mic signal on channel
    // 0 and the hi-hat on channel 1.
    report.equal (instance->getTotalNumInputChannels(), 2, "two input channels (main and reference)");
    const auto m = makeLeakyMic (sampleRate, (int) (6.0 * sampleRate));
    instance->prepareToPlay (sampleRate, blockSize);
    const auto out = render (*instance, m.mic, m.drums.hihat);
    const auto reduction = bleedReduction (m, out, expectedLatency, sampleRate);
    report.figure ("bleed reduction in mono", juce::String (reduction, 2) + " dB");
    report.check (allFinite (out, 4.0f) && reduction > 6.0, "mono: with a reference the bleed comes down by more than 6 dB");
    instance->releaseResources();
}

// The window doubles above 60 kHz, and so does the latency.
void checkSampleRates (const juce::File& bundle, CheckReport& report)
{
    report.section ("sample rates from 8 to 384 kHz");

    for (const double rate : { 8000.0, 22050.0, 44100.0, 88200.0, 192000.0, 384000.0 })
    {
        const auto khz = juce::String (rate / 1000.0, 2) + " kHz";
        auto instance = load (bundle, report, rate);
        // A rate that fails to load has been reported already; the remaining rates are still
        // tried.
        if (instance == nullptr)
            continue;

        // The comparison is strict, so 60 kHz itself would keep the shorter value. Among the rates
        // above, 44.1 kHz expects 1024 and 88.2 kHz expects 2048.
        const int latency = rate > 60000.0 ? 2 * expectedLatency : expectedLatency;
        // One second of sound remains after the latency, for example 1024 + 8000 samples at 8 kHz.
        // That is too short for bleedReduction, which starts at two seconds, so the case with a
        // reference tests just for finite and bounded output.
        const auto m = makeLeakyMic (rate, latency + (int) rate);

        if (report.check (setLayout (*instance, false), "layout without side-chain at " + khz))
        {
            instance->prepareToPlay (rate, blockSize);
            report.equal (instance->getLatencySamples(), latency, "latency at " + khz);
            const auto [worst, head] = delayedDeviation (render (*instance, m.mic, {}), m.mic, latency);
            report.check (worst < 1.0e-4 && head < 1.0e-6, "the output is the input delayed by the latency at " + khz);
            instance->releaseResources();
        }

        if (report.check (setLayout (*instance, true), "layout with side-chain at " + khz))
        {
            instance->prepareToPlay (rate, blockSize);
            report.check (allFinite (render (*instance, m.mic, m.drums.hihat), 4.0f),
                          "with a reference every output sample is finite and bounded at " + khz);
            instance->releaseResources();
        }
    }
}

void checkState (juce::AudioPluginInstance& first, const juce::File& bundle, CheckReport& report)
{
    report.section ("state");
    // Taken before anything is changed: the checks that ran on this instance earlier set no
    // parameters, so the defaults have to be in it.
    const auto fresh = ourBlock (first);
    const auto freshXml = parseBlock (fresh);

    if (! report.check (freshXml != nullptr && freshXml->hasTagName ("QVPLUGIN"), "state block holds QVPLUGIN"))
        return;

    const auto length = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (fresh.getData(), 4));
    // The parsed XML above proves that the block has more than nine bytes, so the subtraction
    // cannot wrap around.
    report.check (length == fresh.getSize() - 9 && static_cast<const char*> (fresh.getData())[fresh.getSize() - 1] == 0,
                  "length field is the block's size minus 9, last byte 0");
    report.figure ("state text", freshXml->toString (juce::XmlElement::TextFormat().singleLine()).substring (0, 400));
    report.check (freshXml->hasAttribute ("ui") && freshXml->getStringAttribute ("ui").isEmpty()
                      && ! freshXml->hasAttribute ("winScale") && freshXml->hasAttribute ("eng"),
                  "never shown: empty ui, no winScale, engine text present");

    // Values travel normalised through VST3, so they come back within float rounding.
    auto near = [] (const juce::String& text, double value) { return std::abs (text.getDoubleValue() - value) < 1.0e-4; };
    report.check (near (paramValue (*freshXml, "strength"), 120.0) && near (paramValue (*freshXml, "reduction"), 18.0)
                      && near (paramValue (*freshXml, "bypass"), 0.0),
                  "default values 120, 18, 0 in the block");

    juce::StringArray order;
    for (auto* child : freshXml->getChildWithTagNameIterator ("PARAM"))
        order.add (child->getStringAttribute ("id"));
    // Comparing the joined list tests order, number and spelling at once; a missing, extra or
    // repeated child changes the text.
    report.equal (order.joinIntoString (","), juce::String ("strength,reduction,bypass"), "PARAM children in host order");

    // Values set through the host, page text and scale through a block.
    auto params = first.getParameters();
    // Both values differ from the defaults 120 and 18, so a save that ignored the host would be
    // noticed.
    params[0]->setValueNotifyingHost (0.75f);   // 150 %
    params[1]->setValueNotifyingHost (0.4f);    // 24 dB
    auto edited = parseBlock (ourBlock (first));
    // Quotes, angle brackets and an ampersand have to be escaped in an XML attribute, so the round
    // trip also tests that.
    edited->setAttribute ("ui", "{\"page\":\"night\",\"note\":\"<&>\"}");
    edited->setAttribute ("winScale", 1.25);
    // A learned bleed path, as the engine writes it: "qvbleed1" and 96 values.
    juce::String learned ("qvbleed1");
    // The values rise from -30 to -6.25 in steps of 0.25 and are all different, so a lost or
    // swapped one changes the text.
    for (int b = 0; b < 96; ++b)
        learned << " " << juce::String (-30.0 + 0.25 * b, 6);
    edited->setAttribute ("eng", learned);
    applyBlock (first, makeBlock (*edited));

    const auto saved = ourBlock (first);
    const auto savedXml = parseBlock (saved);
    report.check (savedXml != nullptr && near (paramValue (*savedXml, "strength"), 150.0)
                      && near (paramValue (*savedXml, "reduction"), 24.0),
                  "host-set values 150 and 24 reach the block");
    // Compared as text, so the engine has to write the numbers back in the same format with six
    // decimals.
    report.equal (savedXml != nullptr ? savedXml->getStringAttribute ("eng") : juce::String(), learned,
                  "the engine keeps the learned path it was given");

    // A separate instance, since the first one holds the edited values already and could not show
    // whether loading had any effect.
    auto second = load (bundle, report);
    if (second == nullptr || savedXml == nullptr)
        return;

    applyBlock (*second, saved);
    const auto again = ourBlock (*second);
    const auto againXml = parseBlock (again);

    if (! report.check (againXml != nullptr, "fresh instance saves a block after loading"))
        return;

    // Both texts were saved by the plug-in, so they have to match exactly, without the tolerance
    // used for values set by the host.
    for (auto id : { "strength", "reduction", "bypass" })
        report.equal (paramValue (*againXml, id), paramValue (*savedXml, id), juce::String ("round trip keeps ") + id);
    report.equal (againXml->getStringAttribute ("ui"), savedXml->getStringAttribute ("ui"), "round trip keeps the page text");
    report.equal (againXml->getStringAttribute ("winScale"), juce::String ("1.25"), "round trip keeps the window scale");
    report.equal (againXml->getStringAttribute ("eng"), savedXml->getStringAttribute ("eng"), "round trip keeps the engine text");
    // Reads the normalised value on the host's side, which shows that loading updated the
    // parameter the host sees and not just the state saved later.
    report.check (std::abs (second->getParameters()[0]->getValue() - 0.75f) < 1e-6f, "host sees strength 150 after loading");

    // Malformed blocks change nothing: the next save is byte for byte the same.
    report.section ("malformed state blocks");
    const auto* bytes = static_cast<const char*> (again.getData());
    // Returns a copy with the four length bytes at offset 4 replaced, little-endian; magic, text
    // and closing zero stay as they were, so the length alone can cause a refusal.
    auto withLength = [&] (juce::uint32 value) {
        juce::MemoryBlock b (again);
        auto le = juce::ByteOrder::swapIfBigEndian (value);
        b.copyFrom (&le, 4, 4);
        return b;
    };

    // A well-formed block with correct framing, so the root tag is the sole reason to refuse it.
    // If it were taken, its ui text would show in the next save.
    juce::XmlElement foreign ("OTHERPLUGIN");
    foreign.setAttribute ("ui", "foreign");
    juce::MemoryBlock wrongMagic (again);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    juce::MemoryBlock notXml;
    {
        // Framed by hand as header, length 11, eleven characters and a zero, so the refusal has to
        // come from the XML parser. The inner scope ends the stream, which trims the memory block
        // to the 20 bytes written.
        juce::MemoryOutputStream out (notXml, false);
        out.writeInt (0x21324356);
        out.writeInt (11);
        out.write ("hello world", 11);
        out.writeByte (0);
    }

    // The cut case keeps the full length field but just half the text: a block of 509 bytes has
    // 500 of text and is cut to 258. The top-bit case turns negative when the length is read as a
    // signed number.
    const std::pair<const char*, juce::MemoryBlock> malformed[] = {
        { "4 bytes", juce::MemoryBlock (bytes, 4) },
        { "8 bytes (header only)", juce::MemoryBlock (bytes, 8) },
        { "wrong magic", wrongMagic },
        { "length 0", withLength (0) },
        { "length with top bit set", withLength (0x80000000u | (juce::uint32) (again.getSize() - 9)) },
        { "XML cut short", juce::MemoryBlock (bytes, 8 + (again.getSize() - 9) / 2) },
        { "another root tag", makeBlock (foreign) },
        { "text that is not XML", notXml },
    };

    for (auto& [what, block] : malformed)
    {
        applyBlock (*second, block);
        // The whole saved block is compared, so a partial change to one value, the page text or
        // the engine text is caught. The instance is not reset in between, so a block that does
        // get through also fails the cases after it.
        report.check (ourBlock (*second) == again, juce::String (what) + " changes nothing");
    }

    // A length beyond the data is read up to the end of the data.
    auto longer = parseBlock (again);
    // The text differs from what the instance holds, so a block that was ignored would leave the
    // old ui and fail the check.
    longer->setAttribute ("ui", "read to the end");
    auto cut = makeBlock (*longer);
    cut.setSize (cut.getSize() - 1);   // drop the zero; the length now exceeds the data
    applyBlock (*second, cut);
    const auto afterCut = parseBlock (ourBlock (*second));
    report.check (afterCut != nullptr && afterCut->getStringAttribute ("ui") == "read to the end",
                  "length larger than the data: the bytes present are read");
}
} // namespace

void runHostedChecks (const juce::File& bundle, CheckReport& report)
{
    report.section ("JUCE VST3 hosting");
    auto instance = load (bundle, report);

    if (instance == nullptr)
        return;

    report.equal (instance->getName(), juce::String ("Orlent Tarvelo Lite"), "instance name");
    report.equal (instance->getPluginDescription().manufacturerName, juce::String ("Qivara"), "description vendor");
    report.equal (instance->getPluginDescription().version, juce::String ("0.2.0"), "description version");
    report.equal (instance->getPluginDescription().category, juce::String ("Fx|Restoration"), "description category");

    // The editor itself is checked on Linux by its own tests, under a display.
    if (! ModulePlatform::hasEditor())
        report.check (! instance->hasEditor(), "no editor: the host shows its own controls");

    // The order matters on the shared instance: default texts are read first, and checkState comes
    // after the sound checks because it leaves changed parameters and a learned path behind. The
    // two checks after it load instances of their own.
    checkParameters (*instance, report);
    checkLatencyAtActivation (bundle, report);
    checkSound (*instance, report);
    checkBlockSizes (*instance, report);
    checkState (*instance, bundle, report);
    checkMono (bundle, report);
    checkSampleRates (bundle, report);
}

bool renderFile (const juce::File& bundle, const juce::File& input, const juce::File& output, CheckReport& report)
{
    juce::MemoryBlock data;
    // A frame takes eight bytes, one float32 for each signal. A size that is not a multiple of
    // eight cannot be split evenly, and an empty file is refused as well.
    if (! report.check (input.loadFileAsData (data) && data.getSize() % 8 == 0 && data.getSize() > 0,
                        "read " + input.getFileName() + " (main, then side, float32)"))
        return false;

    const size_t n = data.getSize() / 8;
    const auto* samples = static_cast<const float*> (data.getData());
    // The signals lie one after the other, not interleaved: 16 bytes give n = 2, with samples 0
    // and 1 as main and 2 and 3 as side.
    const std::vector<float> main (samples, samples + n), side (samples + n, samples + 2 * n);

    auto instance = load (bundle, report);
    if (instance == nullptr || ! report.check (setLayout (*instance, true), "layout with side-chain accepted"))
        return false;

    instance->prepareToPlay (sampleRate, blockSize);
    // The result has as many samples as main and is not shifted back by the latency, so it starts
    // with the plug-in's delay and the end of the input is missing by the same amount.
    const auto out = render (*instance, main, side);
    instance->releaseResources();

    // appendData adds to an existing file, so an earlier result has to go first.
    output.deleteFile();
    return report.check (output.appendData (out.data(), out.size() * sizeof (float)), "write " + output.getFileName());
}

} // namespace qv::hostcheck
