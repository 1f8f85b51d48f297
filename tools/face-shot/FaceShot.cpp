// The product's real editor, web view and page in a window of its own, with
// the real processor playing the built-in snare demo (hi-hat on the
// side-chain), so the face shows live meters, the reference and the engine's
// bands. Once the page is ready and has run for the settle time it prints the
// editor's screen bounds ("x y w h") for a screenshot, then holds the picture.
// Usage: face-shot [settle-ms] [hold-ms] [quiet]   ("quiet": no sound flows)
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdio>
#include <cstdlib>

// Xlib's own header clashes with JUCE's names; only this one call is needed.
extern "C" int (*XSetErrorHandler (int (*handler) (void*, void*))) (void*, void*);

#include "Shared/vst3/ShellEditor.h"
#include "Shared/vst3/ShellProcessor.h"
#include "DemoFeeder.h"

namespace
{
void runFor (int ms, const std::function<bool()>& done = {})
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end && ! (done && done()))
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}
} // namespace

int main (int argc, char** argv)
{
    const int settleMs = argc > 1 ? std::atoi (argv[1]) : 2500;
    const int holdMs = argc > 2 ? std::atoi (argv[2]) : 3000;
    const bool quiet = argc > 3 && juce::String (argv[3]) == "quiet";
    // A bare X server without a window manager lacks atoms JUCE asks for.
    XSetErrorHandler ([] (void*, void*) { return 0; });
    juce::ScopedJuceInitialiser_GUI gui;

    const double rate = 48000.0;
    const int blockSize = 256;
    qv::ShellProcessor processor;
    auto layout = processor.getBusesLayout();
    if (layout.inputBuses.size() > 1)
    {
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        processor.setBusesLayout (layout);
    }
    processor.prepareToPlay (rate, blockSize);

    juce::DocumentWindow window ("Orlent Tarvelo Lite", juce::Colours::black, 0);
    window.setTitleBarHeight (0);
    auto* editor = dynamic_cast<qv::ShellEditor*> (processor.createEditor());
    if (editor == nullptr)
    {
        std::fprintf (stderr, "face-shot: the processor made no editor\n");
        return 1;
    }
    window.setContentOwned (editor, true);
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);

    std::unique_ptr<qv::DemoFeeder> feeder;
    if (! quiet)
        feeder = std::make_unique<qv::DemoFeeder> (processor, rate, blockSize);
    runFor (20000, [editor] { return editor->isPageReady(); });
    if (! editor->isPageReady())
    {
        std::fprintf (stderr, "face-shot: the page never said \"ready\"\n");
        return 1;
    }
    runFor (settleMs);
    const auto b = editor->getScreenBounds();
    std::printf ("%d %d %d %d\n", b.getX(), b.getY(), b.getWidth(), b.getHeight());
    std::fflush (stdout);
    runFor (holdMs);
    processor.releaseResources();
    return 0;
}
