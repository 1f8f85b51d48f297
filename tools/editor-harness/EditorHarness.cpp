// Opens the product's real editor for a real processor in a window and plays
// the built-in snare demo through it in real time (the hi-hat's close mic on
// the side-chain) so the face has the engine's real display data to draw.
// Prints "ready X Y W H" (the editor's screen bounds) once the page has said
// ready and drawn for a moment, then keeps running for --seconds (default
// 10). Used for screenshots and the editor's CPU benchmark under Xvfb.
//
//   editor-harness [--seconds N] [--zoom Z] [--no-audio] [--no-editor]
//
// --no-editor shows an empty window of the editor's size instead: the cost
// of a JUCE window alone, for the benchmark's baseline.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "Shared/vst3/ShellEditor.h"
#include "Shared/vst3/ShellProcessor.h"
#include "tarvelo/SnareDemo.h"

// Xlib's own header defines macros that clash with JUCE's names.
extern "C" int (*XSetErrorHandler (int (*handler) (void*, void*))) (void*, void*);

namespace
{
double argument (int argc, char** argv, const char* name, double fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], name) == 0)
            return std::atof (argv[i + 1]);
    return fallback;
}

bool flag (int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], name) == 0)
            return true;
    return false;
}

/** Real-time-paced audio: the snare demo, looped, the snare mic with the
    hat's bleed on the main input and the hat's close mic on the side-chain. */
class Player
{
public:
    explicit Player (qv::ShellProcessor& p) : processor (p)
    {
        processor.enableAllBuses();
        processor.prepareToPlay (sampleRate, block);
        worker = std::thread ([this] { run(); });
    }

    ~Player()
    {
        running = false;
        worker.join();
    }

private:
    void run()
    {
        const auto demo = tarvelo::makeSnareDemo (sampleRate);
        juce::AudioBuffer<float> buffer (4, block);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        size_t t = 0;
        while (running)
        {
            for (int i = 0; i < block; ++i, t = (t + 1) % demo.main.size())
                for (int c = 0; c < 2; ++c)
                {
                    buffer.setSample (c, i, demo.main[t]);
                    buffer.setSample (2 + c, i, demo.side[t]);
                }
            processor.processBlock (buffer, midi);
            next += std::chrono::microseconds ((long) (1e6 * block / sampleRate));
            std::this_thread::sleep_until (next);
        }
    }

    static constexpr double sampleRate = 48000.0;
    static constexpr int block = 480;
    qv::ShellProcessor& processor;
    std::atomic<bool> running { true };
    std::thread worker;
};
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argument (argc, argv, "--seconds", 10.0);
    const double zoom = argument (argc, argv, "--zoom", 0.0);

    // As a host would: without a window manager some of JUCE's property
    // reads fail, which Xlib's default handler turns into an exit.
    XSetErrorHandler ([] (void*, void*) { return 0; });

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<qv::ShellProcessor>();
    std::unique_ptr<Player> player;
    if (! flag (argc, argv, "--no-audio"))
        player = std::make_unique<Player> (*processor);

    auto window = std::make_unique<juce::DocumentWindow> ("Orlent Tarvelo Lite", juce::Colours::black, 0);
    auto* mm = juce::MessageManager::getInstance();
    const auto start = juce::Time::getMillisecondCounter();
    auto elapsed = [&] { return (juce::Time::getMillisecondCounter() - start) / 1000.0; };
    juce::Component* content = nullptr;

    if (flag (argc, argv, "--no-editor"))
    {
        content = new juce::Component();
        content->setSize (900, 560);
        window->setContentOwned (content, true);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);
    }
    else
    {
        auto* editor = dynamic_cast<qv::ShellEditor*> (processor->createEditor());
        if (editor == nullptr)
            return 1;
        content = editor;
        window->setContentOwned (editor, true);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);

        while (! editor->isPageReady() && elapsed() < 30.0)
            mm->runDispatchLoopUntil (10);
        if (! editor->isPageReady())
        {
            std::fprintf (stderr, "editor-harness: the page never said ready\n");
            return 2;
        }
        if (zoom > 0.0)
            editor->zoomTo (zoom);
    }
    mm->runDispatchLoopUntil (2000); // fonts, first states, the scene settling

    const auto b = content->getScreenBounds();
    std::printf ("ready %d %d %d %d\n", b.getX(), b.getY(), b.getWidth(), b.getHeight());
    std::fflush (stdout);

    // JUCE's runDispatchLoopUntil sleeps 1 ms at a time when idle on Linux:
    // the real loop blocks, as an application's does, so the CPU the
    // benchmark reads is the editor's.
    juce::Timer::callAfterDelay ((int) juce::jlimit (0.0, 2.0e9, (seconds - elapsed()) * 1000.0), [mm] { mm->stopDispatchLoop(); });
    mm->runDispatchLoop();

    window.reset();
    player.reset();
    processor.reset();
    return 0;
}
