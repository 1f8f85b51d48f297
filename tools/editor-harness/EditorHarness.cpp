// Opens the product's real editor for a real processor in a window and plays
// the built-in snare demo through it in real time (the hi-hat's close mic on
// the side-chain) so the face has the engine's real display data to draw.
// Prints "ready X Y W H" (the editor's screen bounds) once the page has said
// ready and drawn for a moment, then keeps running for --seconds (default
// 10). Used for screenshots and the editor's CPU benchmark under Xvfb; run
// with --help for its options.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <cmath>
#include <cstdio>
#include <thread>

#include "Shared/vst3/ShellEditor.h"
#include "Shared/vst3/webview/WebBrowserComponent.h"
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

const char* const usage =
    "usage: editor-harness [options]\n"
    "Opens the real editor over a real processor playing the built-in snare demo\n"
    "(the hi-hat's close mic on the side-chain) in real time.\n"
    "  --seconds N       run for N seconds (default 10)\n"
    "  --zoom Z          the face's zoom, e.g. 1.25\n"
    "  --strength P      Strength in % (0 to 200; default the plug-in's 120)\n"
    "  --reduction DB    Reduction in dB (0 = Off, up to 60; default 18)\n"
    "  --bypass          start bypassed\n"
    "  --print           each second print the engine's figures the face shows: the\n"
    "                    reading (\"Shadows cleared\", the bleed taken away over the last\n"
    "                    seconds), the Cleared meter's share and the output's rms level\n"
    "  --frozen          the page told it is not shown (as a host's hidden view), the\n"
    "                    window still mapped: nothing is drawn, and the face tells\n"
    "                    the editor so, which then sends no states\n"
    "  --no-audio        no sound: the open editor at rest\n"
    "  --no-editor       an empty window of the editor's size (the cost of a JUCE\n"
    "                    window alone, the benchmark's baseline)\n"
    "  --help            this text\n";

/** Sets a setting of the processor by its id, in its own unit; false when
    there is no such setting or the value is not a number in its range. */
bool setSetting (qv::ShellProcessor& processor, const char* id, double value)
{
    auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.parameters.getParameter (id));
    if (p == nullptr || ! std::isfinite (value))
        return false;
    const auto range = p->getNormalisableRange();
    if (value < range.start || value > range.end)
        return false;
    p->setValueNotifyingHost (p->convertTo0to1 ((float) value));
    return true;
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
/** --print: once a second, what the face shows from the engine's own
    figures, read as plain numbers (nothing the editor's reports take). */
class FigurePrinter : public juce::Timer
{
public:
    FigurePrinter (qv::ShellProcessor& p, std::function<double()> clock) : processor (p), elapsed (std::move (clock))
    {
        startTimer (1000);
    }

    ~FigurePrinter() override { stopTimer(); }

    void timerCallback() override
    {
        if (processor.engine == nullptr)
            return;
        const auto r = processor.engine->removal();
        const double cleared = juce::jlimit (0.0, 1.0, r.recentDb / 30.0);    // the Cleared meter's 30 dB scale
        auto db = [] (double x) { return x > 1e-6 ? 20.0 * std::log10 (x) : -120.0; };
        std::printf ("t %.1f s  reading %.1f dB  cleared %.2f  output rms %.1f dB\n", elapsed(), r.recentDb, cleared,
                     db (processor.rms.load()));
        std::fflush (stdout);
    }

private:
    qv::ShellProcessor& processor;
    std::function<double()> elapsed;
};

} // namespace

int main (int argc, char** argv)
{
    if (flag (argc, argv, "--help") || flag (argc, argv, "-h"))
    {
        std::fputs (usage, stdout);
        return 0;
    }
    static const char* const known[] = { "--seconds", "--zoom", "--strength", "--reduction" };
    static const char* const switches[] = { "--bypass", "--print", "--frozen", "--no-audio", "--no-editor" };
    for (int i = 1; i < argc; ++i)
    {
        const auto is = [&] (const char* const* names, int n)
        { return std::any_of (names, names + n, [&] (const char* k) { return std::strcmp (argv[i], k) == 0; }); };
        if (is (known, 4) && i + 1 < argc)
            ++i;
        else if (! is (switches, 5))
        {
            std::fprintf (stderr, "editor-harness: unknown option %s\n%s", argv[i], usage);
            return 2;
        }
    }
    const double seconds = argument (argc, argv, "--seconds", 10.0);
    const double zoom = argument (argc, argv, "--zoom", 0.0);

    // As a host would: without a window manager some of JUCE's property
    // reads fail, which Xlib's default handler turns into an exit.
    XSetErrorHandler ([] (void*, void*) { return 0; });

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<qv::ShellProcessor>();
    for (const auto* id : { "strength", "reduction" })
    {
        const auto option = std::string ("--") + id;
        const double v = argument (argc, argv, option.c_str(), NAN);
        if (! std::isnan (v) && ! setSetting (*processor, id, v))
        {
            std::fprintf (stderr, "editor-harness: %s %g is out of its range\n", option.c_str(), v);
            return 2;
        }
    }
    if (flag (argc, argv, "--bypass"))
        setSetting (*processor, "bypass", 1.0);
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
        if (flag (argc, argv, "--frozen"))
            for (auto* child : editor->getChildren())
                if (auto* browser = dynamic_cast<qv::WebBrowserComponent*> (child))
                {
                    auto* visible = new juce::DynamicObject();
                    visible->setProperty ("visible", false);
                    browser->emitEventIfBrowserIsVisible ("qvVisible", juce::var (visible));
                }
    }
    mm->runDispatchLoopUntil (2000); // fonts, first states, the scene settling

    const auto b = content->getScreenBounds();
    std::printf ("ready %d %d %d %d\n", b.getX(), b.getY(), b.getWidth(), b.getHeight());
    std::fflush (stdout);

    // JUCE's runDispatchLoopUntil sleeps 1 ms at a time when idle on Linux:
    // the real loop blocks, as an application's does, so the CPU the
    // benchmark reads is the editor's.
    juce::Timer::callAfterDelay ((int) juce::jlimit (0.0, 2.0e9, (seconds - elapsed()) * 1000.0), [mm] { mm->stopDispatchLoop(); });
    std::unique_ptr<juce::Timer> printer;
    if (flag (argc, argv, "--print"))
        printer = std::make_unique<FigurePrinter> (*processor, elapsed);
    mm->runDispatchLoop();
    printer.reset();

    window.reset();
    player.reset();
    processor.reset();
    return 0;
}
