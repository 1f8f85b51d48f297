// The product's own face in the real editor and web view, with the real
// processor playing the snare demo: the face shows, a drag of the Reduction
// knob with the X pointer moves the host parameter inside one gesture, the
// shadows show the engine's real bleed estimate and shrink as Reduction goes
// from Off to 60 dB, and the face rests when nothing plays. And from its
// first frame on, the editor's area is dark and then the hosted face.
// Run on a virtual display of its own (see CMakeLists.txt); uses xdotool and ImageMagick.
#include "tests/support/DesktopSession.h"
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

extern "C" int (*XSetErrorHandler (int (*handler) (void*, void*))) (void*, void*);

#include "ScreenSampler.h"
#include "Shared/vst3/ShellEditor.h"
#include "Shared/vst3/ShellProcessor.h"
#include "tools/face-shot/DemoFeeder.h"

using namespace qv;

namespace
{
using qv::test::runUntil;

/** Runs a program to its end while the message loop goes on. */
bool run (const juce::StringArray& args)
{
    juce::ChildProcess child;
    if (! child.start (args, 0))
        return false;
    runUntil ([&] { return ! child.isRunning(); }, 20000);
    return child.getExitCode() == 0;
}

struct Gestures : juce::AudioProcessorListener
{
    juce::StringArray log;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { log.add ("begin " + juce::String (i)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { log.add ("end " + juce::String (i)); }
};

struct FaceInEditor : ::testing::Test
{
    std::unique_ptr<ShellProcessor> processor;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<DemoFeeder> feeder;
    ShellEditor* editor = nullptr;
    Gestures gestures;
    juce::File shots = juce::File::createTempFile ("face-editor");

    void SetUp() override
    {
        shots.createDirectory();
        processor = std::make_unique<ShellProcessor>();
        auto layout = processor->getBusesLayout();
        ASSERT_GT (layout.inputBuses.size(), 1);
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        ASSERT_TRUE (processor->setBusesLayout (layout));
        processor->prepareToPlay (48000.0, 256);
        processor->addListener (&gestures);
        window = std::make_unique<juce::DocumentWindow> ("Orlent Tarvelo Lite", juce::Colours::black, 0);
        window->setTitleBarHeight (0);
        editor = dynamic_cast<ShellEditor*> (processor->createEditor());
        ASSERT_NE (editor, nullptr);
        window->setContentOwned (editor, true);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);
        feeder = std::make_unique<DemoFeeder> (*processor, 48000.0, 256);
        ASSERT_TRUE (runUntil ([this] { return editor->isPageReady(); }, 20000)) << "the page never said ready";
    }

    void TearDown() override
    {
        feeder.reset();
        window.reset();
        if (processor != nullptr)
            processor->removeListener (&gestures);
        processor.reset();
        shots.deleteRecursively();
    }

    /** A screen point of the face, given in face pixels (the editor opens at 900 x 560). */
    juce::Point<int> at (double x, double y) const
    {
        const auto b = editor->getScreenBounds();
        return { b.getX() + juce::roundToInt (x * b.getWidth() / 900.0), b.getY() + juce::roundToInt (y * b.getHeight() / 560.0) };
    }

    juce::Image capture (const juce::String& name)
    {
        const auto file = shots.getChildFile (name + ".png");
        EXPECT_TRUE (run ({ "import", "-window", "root", file.getFullPathName() }));
        return juce::ImageFileFormat::loadFrom (file);
    }

    /** Mean red, green, blue and brightness (0..255) of a rectangle of the face, in face pixels. */
    std::array<double, 4> mean (const juce::Image& img, juce::Rectangle<int> faceArea) const
    {
        const auto a = at (faceArea.getX(), faceArea.getY()), b = at (faceArea.getRight(), faceArea.getBottom());
        std::array<double, 4> sum {};
        int n = 0;
        for (int y = a.y; y < b.y; ++y)
            for (int x = a.x; x < b.x; ++x, ++n)
            {
                const auto c = img.getPixelAt (x, y);
                sum[0] += c.getRed();
                sum[1] += c.getGreen();
                sum[2] += c.getBlue();
                sum[3] += c.getPerceivedBrightness() * 255.0;
            }
        for (auto& v : sum)
            v /= juce::jmax (1, n);
        return sum;
    }

    float value (const char* id) const { return processor->parameters.getRawParameterValue (id)->load(); }

    /** Lets the demo play on until at least `seconds` more of it went through
        the processor and the editor sent the page `states` more states. Counts
        what was done, not the time: a busy machine only makes it take longer. */
    bool playFor (double seconds, int states)
    {
        const auto fed = feeder->done + (juce::int64) (seconds * 48000.0);
        const int pushed = editor->getPushCount() + states;
        return runUntil ([&] { return feeder->done >= fed && editor->getPushCount() >= pushed; }, 60000);
    }
};

TEST_F (FaceInEditor, ShowsTheFaceAndADragMovesTheHostParameter)
{
    ASSERT_TRUE (playFor (2.5, 75));
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 560);
    const auto img = capture ("face");
    ASSERT_TRUE (img.isValid());
    const auto badge = img.getPixelAt (at (36, 27).x, at (36, 27).y);     // the maker's gold badge
    EXPECT_GT (badge.getRed(), 150);
    EXPECT_GT (badge.getRed(), badge.getBlue() + 60);
    const auto dusk = mean (img, { 60, 150, 150, 60 });    // sky and trunks left of the lantern: violet, dark
    EXPECT_GT (dusk[2], dusk[1] + 8);
    EXPECT_LT (dusk[3], 110);

    // Reduction's knob centre in the face; 36 face pixels upward is 18 -> 30 dB.
    ASSERT_FLOAT_EQ (value ("reduction"), 18.0f);
    const auto k = at (652, 436.5);
    const auto s = [] (int v) { return juce::String (v); };
    ASSERT_TRUE (run ({ "xdotool", "mousemove", s (k.x), s (k.y), "mousedown", "1", "sleep", "0.15",
                        "mousemove", s (k.x), s (k.y - 12), "sleep", "0.1", "mousemove", s (k.x), s (k.y - 24), "sleep", "0.1",
                        "mousemove", s (k.x), s (k.y - 36), "sleep", "0.15", "mouseup", "1" }));
    EXPECT_TRUE (runUntil ([this] { return std::abs (value ("reduction") - 30.0f) < 0.05f; }, 3000))
        << "reduction is " << value ("reduction");
    const int index = processor->findParameterIndex ("reduction");
    runUntil ([this] { return gestures.log.size() >= 2; }, 2000);
    EXPECT_EQ (gestures.log.joinIntoString (", "), "begin " + juce::String (index) + ", end " + juce::String (index));
}

TEST_F (FaceInEditor, ShadowsShowTheRealBleedShrinkWithReductionAndRestWhenNothingPlays)
{
    // The hat's shadows (upper bands, near the front) fall across the lower
    // left of the clearing, away from the lantern's pool of light: darker
    // there is more shadow.
    const juce::Rectangle<int> front (24, 336, 156, 26);
    // The estimate swings with each hat hit (every 0.3 s) and the snare's
    // hits keep the mask open for a moment: read the screen many times over
    // ten hits and average that. Counts what was done, not the time.
    ScreenSampler screen;
    ASSERT_TRUE (screen.isOpen());
    const auto a = at (front.getX(), front.getY()), b = at (front.getRight(), front.getBottom());
    const auto average = [&] (bool playing)
    {
        // Playing: 3 s of the demo and 90 states. Resting, the states repeat
        // and are mostly not sent again: 3 s.
        const auto fed = playing ? feeder->done + (juce::int64) (3.0 * 48000.0) : 0;
        const int pushed = editor->getPushCount() + (playing ? 90 : 0);
        const auto until = juce::Time::getMillisecondCounter() + (playing ? 0u : 3000u);
        double sum = 0;
        int n = 0;
        runUntil ([&]
        {
            const double m = screen.meanBrightness (a.x, a.y, b.x - a.x, b.y - a.y);
            if (m >= 0) { sum += m; ++n; }
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            return n >= 60 && (! playing || feeder->done >= fed) && editor->getPushCount() >= pushed
                && juce::Time::getMillisecondCounter() >= until;
        }, 60000);
        EXPECT_GE (n, 60);
        return sum / juce::jmax (1, n);
    };
    const auto reduceBy = [&] (float dB)
    {
        processor->parameters.getParameter ("reduction")->setValueNotifyingHost (dB / 60.0f);
        EXPECT_TRUE (playFor (2.0, 60));
        return average (true);
    };

    ASSERT_TRUE (playFor (2.5, 75));
    const double at18 = average (true);
    const double off = reduceBy (0.0f);
    const double at60 = reduceBy (60.0f);

    // Nothing plays: after 0.6 s without live reports the face rests.
    feeder.reset();
    runUntil ([] { return false; }, 1500);
    const double resting = average (false);

    ::testing::Test::RecordProperty ("brightness_off_18_60_rest",
                                     (juce::String (off, 1) + " " + juce::String (at18, 1) + " " + juce::String (at60, 1) + " "
                                      + juce::String (resting, 1)).toStdString());
    // The whole bleed darkens the ground; 60 dB clears it: expected about half as bright at Off.
    EXPECT_LT (off, at60 * 0.8) << "off " << off << ", 60 dB " << at60;
    EXPECT_LT (off, at18 * 0.93) << "off " << off << ", 18 dB " << at18;
    EXPECT_LT (at18, at60) << "18 dB " << at18 << ", 60 dB " << at60;
    // Playing with nothing taken away is not the resting picture.
    EXPECT_LT (off, resting * 0.9) << "off " << off << ", resting " << resting;
}

// From the window's first map on, the editor's area shows the face's dark
// colour and then the finished hosted face: never GTK's light window colour,
// never the page's browser layout (centred, with its preview player), which
// differs from the hosted face almost everywhere. The screen is read on a
// thread of its own, as fast as the server gives it (one grab every 5-15 ms).
TEST (FaceOpening, TheEditorAreaIsDarkAndThenTheHostedFace)
{
    ShellProcessor processor;
    ScreenSampler screen;
    ASSERT_TRUE (screen.isOpen());

    struct Shot { ScreenSampler::Grid grid; double ms; };
    std::vector<Shot> shots;
    std::mutex lock;
    std::atomic<unsigned long> peerWindow { 0 };
    std::atomic<bool> sampling { true };
    juce::Rectangle<int> area;
    constexpr int columns = 30, rows = 20;
    std::thread sampler ([&]
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        while (sampling)
        {
            const auto w = peerWindow.load();
            if (w == 0 || ! screen.isViewable (w))
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                continue;
            }
            Shot shot;
            if (screen.grab (area.getX(), area.getY(), area.getWidth(), area.getHeight(), columns, rows, shot.grid))
            {
                shot.ms = juce::Time::getMillisecondCounterHiRes() - start;
                std::lock_guard<std::mutex> g (lock);
                shots.push_back (std::move (shot));
            }
        }
    });

    auto window = std::make_unique<juce::DocumentWindow> ("Orlent Tarvelo Lite", juce::Colours::black, 0);
    window->setTitleBarHeight (0);
    auto* editor = dynamic_cast<ShellEditor*> (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    window->setContentOwned (editor, true);
    window->setTopLeftPosition (0, 0);
    window->addToDesktop(); // the X window exists, not yet mapped
    area = editor->getScreenBounds();
    peerWindow = (unsigned long) reinterpret_cast<juce::pointer_sized_uint> (window->getPeer()->getNativeHandle());
    window->setVisible (true);
    const bool ready = runUntil ([&] { return editor->isPageReady(); }, 20000);
    runUntil ([] { return false; }, 2500); // fonts, first states, the face settled
    sampling = false;
    sampler.join();
    window.reset();
    ASSERT_TRUE (ready) << "the page never said ready";

    std::lock_guard<std::mutex> g (lock);
    ASSERT_GT (shots.size(), 50u);
    const auto& final = shots.back().grid;
    const auto cells = (size_t) (columns * rows);
    const auto darkShare = [&] (const ScreenSampler::Grid& grid)
    {
        size_t n = 0;
        for (size_t c = 0; c < cells; ++c)
            n += std::max ({ grid.rgb[c * 3], grid.rgb[c * 3 + 1], grid.rgb[c * 3 + 2] }) <= 24.0f ? 1 : 0;
        return (double) n / (double) cells;
    };
    const auto unlikeFinal = [&] (const ScreenSampler::Grid& grid)
    {
        size_t n = 0;
        for (size_t c = 0; c < cells; ++c)
        {
            float d = 0;
            for (size_t k = 0; k < 3; ++k)
                d += std::abs (grid.rgb[c * 3 + k] - final.rgb[c * 3 + k]);
            n += d / 3.0f > 15.0f ? 1 : 0; // the face is dark: small differences count
        }
        return (double) n / (double) cells;
    };
    ASSERT_LT (darkShare (final), 0.5) << "the face never showed";

    int light = 0, neither = 0;
    double firstFace = -1;
    juce::String seen;
    for (auto& shot : shots)
    {
        const bool dark = darkShare (shot.grid) >= 0.97;
        const double unlike = unlikeFinal (shot.grid);
        if (shot.grid.lightShare > 0.5)
            ++light;
        if (! dark && unlike > 0.15)
            ++neither;
        if (! dark && unlike <= 0.15 && firstFace < 0)
            firstFace = shot.ms;
        if ((shot.grid.lightShare > 0.5 || (! dark && unlike > 0.15)) && seen.length() < 600)
            seen << (int) shot.ms << " ms: light " << juce::String (shot.grid.lightShare, 2)
                 << ", unlike the face " << juce::String (unlike, 2) << "\n";
    }
    ::testing::Test::RecordProperty ("frames", (int) shots.size());
    ::testing::Test::RecordProperty ("face_after_ms", (int) firstFace);
    EXPECT_EQ (light, 0) << "frames mostly light (GTK's window colour?):\n" << seen;
    EXPECT_EQ (neither, 0) << "frames neither dark nor the hosted face (the browser layout?):\n" << seen;
}

} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const auto home = qv::test::isolateHome ("face-editor-home");
    XSetErrorHandler ([] (void*, void*) { return 0; });
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
