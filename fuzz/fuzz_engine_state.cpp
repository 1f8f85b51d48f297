// The engine's own state text, as it comes back inside a project: any text.
//
// Properties: a text is taken exactly when it is "qvbleed1" and 96 finite
// numbers separated by single spaces, and refused whole otherwise; whatever is
// stored saves as well-formed text that loads back to itself; with the loaded
// path in use the output stays finite and is never silenced (the reduction
// limit keeps the mask at or above -18 dB).

#include "EngineHarness.h"
#include <cfloat>

namespace
{

qv::fuzz::EngineHarness& harness()
{
    static auto* h = [] {
        qv::fuzz::initialiseJuce();
        return new qv::fuzz::EngineHarness();
    }();
    return *h;
}

// The rule a saved state has to meet, written out independently.
bool wellFormed (const juce::String& text)
{
    juce::StringArray pieces;
    pieces.addTokens (text, " ", "");
    if (text.isEmpty() || pieces.size() != 97 || pieces[0] != "qvbleed1")
        return false;
    for (int i = 1; i < 97; ++i)
    {
        const double v = pieces[i].getDoubleValue();
        if (! std::isfinite (v) || std::abs (v) > (double) FLT_MAX)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& h = harness();
    h.engine.receive (juce::JSON::parse (R"({"type":"profile","clear":true})"));
    QV_FUZZ_CHECK (h.engine.saveState().isEmpty());

    const juce::String text = qv::fuzz::textFrom (data, size);
    h.engine.loadState (text);
    const juce::String saved = h.engine.saveState();

    QV_FUZZ_CHECK (saved.isEmpty() != wellFormed (text));
    if (saved.isEmpty())
        return 0;
    QV_FUZZ_CHECK (wellFormed (saved));

    h.engine.loadState (saved);
    QV_FUZZ_CHECK (h.engine.saveState() == saved);

    // The loaded path in use (Learned path, position 12) from the next block
    // on. Input RMS 0.177; the mask cannot go below 10^(-18/20) = 0.126.
    h.settings[12] = 1.0f;
    h.engine.loadState (saved);
    const double rms = h.run (2);
    QV_FUZZ_CHECK (rms > 0.005);
    h.settings[12] = 0.0f;
    return 0;
}
