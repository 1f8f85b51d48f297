// Text that a user types into a host's parameter field, and the host's own
// conversions both ways, for every kind of setting the shell can expose; plus
// the text repair that names and units pass through.
//
// Properties: a typed text always gives a legal normalised value in [0, 1];
// the text shown for a value reads back as that value within the shown
// precision; repairText and isValidUtf8 stay inside their input.

#include "FuzzSupport.h"
#include "Shared/dsp/FxProcessor.h"
#include "Shared/vst3/ShellProcessor.h"
#include <fuzzer/FuzzedDataProvider.h>
#include <cmath>
#include <memory>
#include <vector>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = processor();
    FuzzedDataProvider in (data, size);
    const auto& specs = p.product.paramSpecs;
    const size_t index = in.ConsumeIntegralInRange<size_t> (0, specs.size() - 1);
    const float position = in.ConsumeProbability<float>();
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    auto* param = p.parameters.getParameter (specs[index].id);
    QV_FUZZ_CHECK (param != nullptr);
    checkParameter (*param, specs[index], qv::fuzz::textFrom (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size()), position);

    // The repair runs on names and units; any text must come back whole.
    const juce::String repaired = qv::repairText (qv::fuzz::textFrom (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size()));
    QV_FUZZ_CHECK (repaired.length() <= (int) bytes.size());

    // A copy of exactly the input's size, so reading past the count is caught.
    std::vector<unsigned char> raw (bytes.begin(), bytes.end());
    const bool valid = qv::isValidUtf8 (raw.data(), (int) raw.size());
    juce::ignoreUnused (valid);
    qv::fuzz::dispatchMessagesNowAndThen();
    return 0;
}
