// The plug-in state block as a host hands it back: any bytes at all.
//
// Properties: setStateInformation never crashes or leaks; whatever it kept,
// the block saved afterwards loads again into the very same state (saving
// twice in a row gives the same bytes), so a project is never lost on its
// next save; a block that is refused leaves stateVersion alone; a block of
// audio after the load stays finite.

#include "FuzzSupport.h"
#include "Shared/vst3/ShellProcessor.h"
#include <cmath>
#include <cstdio>

namespace
{

struct Fixture
{
    Fixture()
    {
        qv::fuzz::initialiseJuce();
        processor = std::make_unique<qv::ShellProcessor>();
        processor->prepareToPlay (48000.0, 256);
        processor->getStateInformation (defaults);
        buffer.setSize (2, 256);
    }

    // Back to the state of a fresh processor, the learned path included, so
    // each input is judged on its own.
    void reset()
    {
        processor->engine->receive (juce::JSON::parse (R"({"type":"profile","clear":true})"));
        processor->winScale = 0.0;
        processor->setStateInformation (defaults.getData(), (int) defaults.getSize());
    }

    std::unique_ptr<qv::ShellProcessor> processor;
    juce::MemoryBlock defaults;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

Fixture& fixture()
{
    static auto* f = new Fixture();
    return *f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& f = fixture();
    auto& p = *f.processor;
    f.reset();

    const int versionBefore = p.stateVersion.load();
    p.setStateInformation (data, (int) size);
    const bool applied = p.stateVersion.load() != versionBefore;
    QV_FUZZ_CHECK (p.getUiText().length() <= qv::ShellProcessor::maxUiTextLength);

    juce::MemoryBlock first, second;
    p.getStateInformation (first);
    QV_FUZZ_CHECK (first.getSize() > 9);
    if (! applied)
        QV_FUZZ_CHECK (first == f.defaults);

    p.setStateInformation (first.getData(), (int) first.getSize());
    p.getStateInformation (second);
    if (first != second)
        std::fprintf (stderr, "saved:\n%.*s\nsaved again:\n%.*s\n", (int) first.getSize() - 9,
                      static_cast<const char*> (first.getData()) + 8, (int) second.getSize() - 9,
                      static_cast<const char*> (second.getData()) + 8);
    QV_FUZZ_CHECK (first == second);

    // A refused block changed nothing, so only an applied one needs audio.
    if (! applied)
    {
        qv::fuzz::dispatchMessagesNowAndThen();
        return 0;
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < f.buffer.getNumSamples(); ++i)
            f.buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) (i + 97 * ch)));
    p.processBlock (f.buffer, f.midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < f.buffer.getNumSamples(); ++i)
            QV_FUZZ_CHECK (std::isfinite (f.buffer.getSample (ch, i)));
    qv::fuzz::dispatchMessagesNowAndThen();
    return 0;
}
