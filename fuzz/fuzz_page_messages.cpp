// Page messages as the web view delivers them (event "qv"): the bytes go
// through the same untrusted-JSON reader as the web view's events, then to
// the editor's page bridge, which applies "set", "grab", "ui" and "msg" and
// tells the editor about "ready" and "zoom". Each line is one message; after
// each, the bridge writes the state the editor would push.
//
// Properties: no crash, leak or undefined behaviour; parameters stay inside
// their ranges; the pushed state is always valid JSON that carries the
// page's text back unchanged; gestures never nest and all end.

#include "FuzzSupport.h"
#include "JsonMutator.h"
#include "Shared/vst3/PageBridge.h"
#include "Shared/vst3/ShellProcessor.h"
#include "Shared/vst3/webview/WebBrowserComponent.h"
#include <cmath>

namespace
{

struct Fixture
{
    Fixture()
    {
        qv::fuzz::initialiseJuce();
        processor = std::make_unique<qv::ShellProcessor>();
        processor->prepareToPlay (48000.0, 256);
        bridge = std::make_unique<qv::PageBridge> (*processor);
        processor->getStateInformation (defaults);
    }

    std::unique_ptr<qv::ShellProcessor> processor;
    std::unique_ptr<qv::PageBridge> bridge;
    juce::MemoryBlock defaults;
};

Fixture& fixture()
{
    static auto* f = new Fixture();
    return *f;
}

void checkState (const std::string& json, const qv::ShellProcessor& p)
{
    juce::var state;
    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (json.data(), (int) json.size()), state);
    QV_FUZZ_CHECK (parsed.wasOk() && state.isObject());
    QV_FUZZ_CHECK (state.getProperty ("ui", {}).toString() == p.getUiText());
    QV_FUZZ_CHECK (juce::CharPointer_UTF8::isValidString (json.data(), (int) json.size()));

    const auto* params = state.getProperty ("p", {}).getDynamicObject();
    QV_FUZZ_CHECK (params != nullptr);
    for (const auto& spec : p.product.paramSpecs)
    {
        const double v = params->getProperty (spec.id);
        QV_FUZZ_CHECK (std::isfinite (v) && v >= spec.min && v <= spec.max);
    }
}

} // namespace

// Lines that nest thousands deep, or as long as a page message may be (1 MiB).
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return qv::fuzz::mutateJsonLines (data, size, maxSize, seed, "{\"t\":\"msg\",\"v\":", 32,
                                      (size_t) qv::WebBrowserComponent::maxJsonMembers);
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& f = fixture();
    auto& p = *f.processor;
    p.setStateInformation (f.defaults.getData(), (int) f.defaults.getSize());

    const auto* text = reinterpret_cast<const char*> (data);
    size_t start = 0;
    while (start <= size)
    {
        size_t end = start;
        while (end < size && text[end] != '\n')
            ++end;
        const auto message = qv::WebBrowserComponent::parseUntrustedJson (text + start, end - start, 1 << 20, 32);
        qv::fuzz::noteReach (message.isVoid() ? 0 : 1, message.isVoid() ? "line refused" : "line read", end - start);
        const auto request = f.bridge->handle (message);
        if (request.kind == qv::PageBridge::Request::Kind::zoom)
            QV_FUZZ_CHECK (! message.isVoid());
        // Every state is written; the costly full check follows a new page
        // text and the last message.
        const auto& json = f.bridge->writeState (true, 1.0);
        if (end >= size || message.getProperty ("t", {}).toString() == "ui")
            checkState (json, p);

        juce::StringArray unique (f.bridge->getGrabbedIds());
        unique.removeDuplicates (false);
        QV_FUZZ_CHECK (unique.size() == f.bridge->getGrabbedIds().size());
        start = end + 1;
    }
    f.bridge->endAllGestures();
    QV_FUZZ_CHECK (f.bridge->getGrabbedIds().isEmpty());
    qv::fuzz::dispatchMessagesNowAndThen();
    return 0;
}
