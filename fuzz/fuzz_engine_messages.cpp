// Engine messages as the page sends them: each line of the input (up to 32)
// is parsed as JSON as the editor reads the page's (anything that reader
// gives, objects or not; JsonMutator.h grows deep and long lines) and handed to
// receive, with blocks of audio, the timer's idle and reports in between, in
// Reference mode with the adaptive or the learned path or in Gate mode.
//
// Properties: no crash, leak or undefined behaviour; the output stays finite;
// every report's "post" holds only well-formed profile messages; a stored
// path always saves as well-formed state text.

#include "EngineHarness.h"
#include "JsonMutator.h"
#include "Shared/vst3/webview/WebBrowserComponent.h"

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

void checkReport (const juce::DynamicObject& report)
{
    const auto post = report.getProperty ("post");
    if (post.isVoid())
        return;
    QV_FUZZ_CHECK (post.isArray() && post.size() > 0);
    for (const auto& m : *post.getArray())
    {
        QV_FUZZ_CHECK (m.getProperty ("type", {}).toString() == "profile");
        const auto ratio = m.getProperty ("ratio", {});
        if (! ratio.isVoid())
        {
            QV_FUZZ_CHECK (ratio.isArray() && ratio.size() == 96);
            for (const auto& r : *ratio.getArray())
                QV_FUZZ_CHECK (std::isfinite ((double) r));
        }
    }
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return qv::fuzz::mutateJsonLines (data, size, maxSize, seed, "{\"type\":\"profile\",\"ratio\":", 32,
                                      (size_t) qv::WebBrowserComponent::maxJsonMembers);
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& h = harness();
    h.engine.receive (juce::JSON::parse (R"({"type":"profile","clear":true})"));
    h.engine.receive (juce::JSON::parse (R"({"type":"set","k":"learn","v":false})"));
    h.engine.receive (juce::JSON::parse (R"({"type":"set","k":"listen","v":false})"));
    const int mode = (int) (size % 3);
    h.settings[11] = mode == 2 ? 1.0f : 0.0f;   // Gate
    h.settings[12] = mode == 1 ? 1.0f : 0.0f;   // Learned path

    // Messages arrive between blocks; a block at the middle and one at the
    // end let the audio side take over what they handed in (more blocks only
    // slow the fuzzer down: the engine's own paths have tests of their own).
    juce::StringArray lines;
    lines.addLines (qv::fuzz::textFrom (data, size));
    const int count = juce::jmin (lines.size(), 32);
    for (int i = 0; i < count; ++i)
    {
        // Read as the page's messages are (the editor's untrusted-JSON
        // reader, with its size and depth bounds), not by JUCE's parser bare.
        const auto message = qv::WebBrowserComponent::parseUntrustedJson (lines[i].toRawUTF8(), lines[i].getNumBytesAsUTF8(), 1 << 20, 32);
        qv::fuzz::noteReach (message.isVoid() ? 0 : 1, message.isVoid() ? "line refused" : "line read", lines[i].getNumBytesAsUTF8());
        h.engine.receive (message);
        if (i == count / 2 || i == count - 1)
        {
            h.run (1);
            h.engine.idle (h.settings.data());
            juce::DynamicObject report;
            h.engine.report (report);
            checkReport (report);
        }
    }

    const juce::String saved = h.engine.saveState();
    if (saved.isNotEmpty())
    {
        juce::StringArray pieces;
        pieces.addTokens (saved, " ", "");
        QV_FUZZ_CHECK (pieces.size() == 97 && pieces[0] == "qvbleed1");
    }
    return 0;
}
