// Text that a user types into a host's parameter field, and the host's own
// conversions both ways, for every kind of setting the shell can expose; plus
// the text repair that names and units pass through.
//
// Input: byte 0 picks the setting, bytes 1-4 the position the host shows
// (a 32-bit fraction of the range), the rest is the typed text, up to 4096
// bytes. The custom mutator fills the text with long runs of what the value
// parser reads (digits, signs, points, separators, units, multi-byte and
// broken characters), up to the whole room.
//
// Properties: a typed text always gives a legal normalised value in [0, 1];
// the text shown for a value reads back as that value within the shown
// precision; repairText and isValidUtf8 stay inside their input.

#include "FuzzSupport.h"
#include "Shared/dsp/FxProcessor.h"
#include "Shared/vst3/ShellProcessor.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

namespace
{

class SilentEngine final : public qv::fx::Processor
{
public:
    SilentEngine() : qv::fx::Processor (0, -1, -1, -1) {}
    void run (double*, double*, int) override {}
};

qv::ParamSpec number (const char* id, float min, float max, float def, const char* unit, int taper)
{
    return qv::numberSpec (id, id, min, max, def, unit, taper);
}

// One setting of every taper and unit rule the value parser knows.
qv::ProductInfo fuzzProduct()
{
    qv::ProductInfo info;
    info.paramSpecs = {
        number ("strength", 0.0f, 200.0f, 120.0f, "%", qv::ParamSpec::linear),
        number ("reduction", 0.0f, 60.0f, 18.0f, "dB", qv::ParamSpec::decibel),
        number ("threshold", -60.0f, 0.0f, -18.0f, "dB", qv::ParamSpec::fromUnit),
        number ("low", 20.0f, 20000.0f, 20.0f, "Hz", qv::ParamSpec::logarithmic),
        number ("attack", 0.5f, 200.0f, 2.0f, "ms", qv::ParamSpec::time),
        number ("hold", 0.0f, 1000.0f, 60.0f, "ms", qv::ParamSpec::time),
        number ("length", 0.01f, 4.0f, 1.0f, " S ", qv::ParamSpec::fromUnit),
    };
    qv::ParamSpec mode;
    mode.id = "mode";
    mode.name = "Mode";
    mode.kind = qv::ParamSpec::choice;
    mode.max = 2.0f;
    mode.options = { "Fast", "Normal", "High" };
    info.paramSpecs.push_back (mode);
    qv::ParamSpec bypass;
    bypass.id = "bypass";
    bypass.name = "Bypass";
    bypass.kind = qv::ParamSpec::toggle;
    info.paramSpecs.push_back (bypass);
    info.makeEngine = [] { return std::unique_ptr<qv::Engine> (std::make_unique<SilentEngine>()); };
    return info;
}

qv::ShellProcessor& processor()
{
    static auto* p = [] {
        qv::fuzz::initialiseJuce();
        return new qv::ShellProcessor (fuzzProduct());
    }();
    return *p;
}

void checkParameter (juce::RangedAudioParameter& param, const qv::ParamSpec& spec,
                     const juce::String& text, float position)
{
    // Typed text: a legal value whatever was typed.
    const float typed = param.getValueForText (text);
    QV_FUZZ_CHECK (std::isfinite (typed) && typed >= 0.0f && typed <= 1.0f);
    const float typedValue = param.convertFrom0to1 (typed);
    QV_FUZZ_CHECK (std::isfinite (typedValue));
    if (spec.kind == qv::ParamSpec::number)
        QV_FUZZ_CHECK (typedValue >= spec.min && typedValue <= spec.max);

    // Shown text reads back as the same value, within what the text shows:
    // two decimals below 10, one below 100, whole numbers above.
    const juce::String shown = param.getText (position, 1024);
    const float back = param.getValueForText (shown);
    QV_FUZZ_CHECK (std::isfinite (back) && back >= 0.0f && back <= 1.0f);
    if (spec.kind == qv::ParamSpec::number)
    {
        const double value = param.convertFrom0to1 (position);
        const double readBack = param.convertFrom0to1 (back);
        const double magnitude = std::abs (value);
        const double shownStep = magnitude >= 99.5 ? 1.0 : magnitude >= 9.95 ? 0.1 : 0.01;
        // A little more than half a step: the range's float rounding on top.
        QV_FUZZ_CHECK (std::abs (readBack - value) <= shownStep * 0.5 + 1e-4 * (1.0 + magnitude));
    }
}

constexpr size_t headerBytes = 5;

// What the value parser reads or trims, and characters that are not plain
// ASCII: spaces spelled otherwise, units' signs, broken and overlong bytes.
const char* const atoms[] {
    "9", "0", "1", " ", "\t", "+", "-", ".", ",", "e", "e-", "k", "K", "s", "ms", "sec", "dB", "%", "Hz",
    "inf", "nan", "Fast", "high", "on", "\xc2\xa0", "\xc2\xb0", "\xc2\xb5", "\xe2\x80\xaf", "\xe3\x80\x80",
    "\xc0\xa0", "\xc0\xae", "\xff", "\xed\xa0\x80", "\xf0\x9f\x8e\x9a",
};

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand rng (seed | 1u);
    if (rng() % 4 != 0 || size < headerBytes || maxSize <= size)
        return LLVMFuzzerMutate (data, size, maxSize);

    std::string text (reinterpret_cast<const char*> (data) + headerBytes, size - headerBytes);
    const size_t room = maxSize - headerBytes;
    if (rng() % 4 == 0)
        text.clear();

    // One atom repeated, filling the room or some of it, at a random place.
    const std::string atom = atoms[rng() % std::size (atoms)];
    const size_t left = room > text.size() ? room - text.size() : 0;
    const size_t want = rng() % 2 ? left : rng() % (left + 1);
    std::string run;
    while (run.size() + atom.size() <= want)
        run += atom;
    text.insert (text.empty() ? 0 : rng() % (text.size() + 1), run);
    text.resize (std::min (text.size(), room));

    std::memcpy (data + headerBytes, text.data(), text.size());
    return headerBytes + text.size();
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < headerBytes)
        return 0;
    auto& p = processor();
    const auto& specs = p.product.paramSpecs;
    const auto& spec = specs[data[0] % specs.size()];
    uint32_t fraction;
    std::memcpy (&fraction, data + 1, 4);
    const float position = std::min (1.0f, (float) ((double) fraction / 4294967295.0));
    const std::string bytes (reinterpret_cast<const char*> (data) + headerBytes, size - headerBytes);
    static const char* const kinds[] { "number", "choice", "toggle" };
    qv::fuzz::noteReach ((int) spec.kind, kinds[(int) spec.kind % 3], bytes.size());

    auto* param = p.parameters.getParameter (spec.id);
    QV_FUZZ_CHECK (param != nullptr);
    const juce::String text = qv::fuzz::textFrom (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size());
    checkParameter (*param, spec, text, position);

    // The repair runs on names and units; any text must come back whole.
    const juce::String repaired = qv::repairText (text);
    QV_FUZZ_CHECK (repaired.length() <= (int) bytes.size());

    // A copy of exactly the input's size, so reading past the count is caught.
    std::vector<unsigned char> raw (bytes.begin(), bytes.end());
    const bool valid = qv::isValidUtf8 (raw.data(), (int) raw.size());
    juce::ignoreUnused (valid);
    qv::fuzz::dispatchMessagesNowAndThen();
    return 0;
}
