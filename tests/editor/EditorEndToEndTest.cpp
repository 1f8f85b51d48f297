// The real editor in a window on an X display, its page served through our
// web view and helper process. Run on a virtual display (see CMakeLists.txt).
#include "tests/support/DesktopSession.h"
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Xlib's own header defines macros that clash with JUCE's names.
extern "C" int (*XSetErrorHandler (int (*handler) (void*, void*))) (void*, void*);
extern "C" void* XOpenDisplay (const char*);
extern "C" int XCloseDisplay (void*);
extern "C" int XUnmapWindow (void*, unsigned long);
extern "C" int XMapWindow (void*, unsigned long);
extern "C" int XSync (void*, int);

#include "Shared/vst3/ShellEditor.h"
#include "Shared/vst3/webview/VBlankPacer.h"
#include "TestProduct.h"
#include "VirtualDisplay.h"
#include "tarvelo/PageResources.h"

using namespace qv;

namespace
{
// X errors the host's handler sees: our web view must trap its own.
struct XErrorRecord { int type; void* display; unsigned long resource, serial; unsigned char errorCode, requestCode, minorCode; };
std::atomic<int> badWindowErrors { 0 };
int hostErrorHandler (void*, void* event)
{
    if (static_cast<XErrorRecord*> (event)->errorCode == 3) // BadWindow
        ++badWindowErrors;
    return 0;
}

// A page of the test's own: it answers "ready", counts states and carries
// out commands sent as "test" events, reporting back through "msg".
const char* const testPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script src="/test.js?v=1"></script></head>
<body style="background:#050506"></body></html>)HTML";

const char* const testScript = R"JS(
(function () {
  var B = window.__JUCE__.backend, states = 0, fulls = 0, last = null, first = null, seen = [];
  function say (v) { B.emitEvent('qv', { t: 'msg', v: v }); }
  B.addEventListener('qvState', function (d) { states++; if ('ui' in d) fulls++; last = d; if (!first) first = d; });
  B.addEventListener('qvVisible', function (d) { seen.push(d.visible); });
  B.addEventListener('test', function (c) {
    if (c.do === 'send') B.emitEvent('qv', c.msg);
    if (c.do === 'report')
      say ({ type: 'probe', tag: c.tag, states: states, fulls: fulls, keys: last ? Object.keys(last) : [],
             firstKeys: first ? Object.keys(first) : [], p: last ? last.p : null,
             href: location.href, x: last ? Object.keys(last.x) : [], iw: innerWidth, ih: innerHeight,
             seen: seen, visibility: document.visibilityState });
    if (c.do === 'escape') {
      var w = window.open(c.url); say ({ type: 'opened', value: w === null });
      fetch(c.url).then(function () { say ({ type: 'fetch', ok: true }); },
                        function () { say ({ type: 'fetch', ok: false }); });
      var img = new Image(); img.src = c.url;
      setTimeout(function () { location.href = c.url; }, 50);
    }
    if (c.do === 'store') { localStorage.setItem('qvwin2.test', c.value); say ({ type: 'stored' }); }
    if (c.do === 'recall') say ({ type: 'recalled', value: localStorage.getItem('qvwin2.test') });
    if (c.do === 'get')
      fetch(c.path).then(function (r) { return r.ok ? r.text() : 'status ' + r.status; })
                   .then(function (t) { say ({ type: 'got', path: c.path, text: t }); },
                         function () { say ({ type: 'got', path: c.path, text: 'failed' }); });
  });
  B.emitEvent('qv', { t: 'ready' });
})();
)JS";

const ResourceEntry testEntries[] = {
    { "index.html", reinterpret_cast<const unsigned char*> (testPage), (int) std::strlen (testPage) },
    { "test.js", reinterpret_cast<const unsigned char*> (testScript), (int) std::strlen (testScript) },
};
const ResourceTable testTable { testEntries, 2 };

using qv::test::runUntil;

// JUCE's repaint clock for each window (its vblank callbacks), counted.
int vblanksIn (juce::Component& c, int ms)
{
    int n = 0;
    const juce::VBlankAttachment counting (&c, [&n] { ++n; });
    runUntil ([] { return false; }, ms);
    return n;
}

/** Whether the window's repaint clock ticks n times within ms. A starved
    machine (a sanitizer build under load) only delays ticks, so a rate is
    shown to be fast by reaching a count in time, never by a count in a
    fixed window; the slowed clock (4 Hz) cannot reach it. */
bool ticksWithin (juce::Component& c, int n, int ms)
{
    int count = 0;
    const juce::VBlankAttachment counting (&c, [&count] { ++count; });
    return runUntil ([&count, n] { return count >= n; }, ms);
}

/** Notes the longest gap between ticks of a 10 ms timer on the message thread. */
struct GapMeter : juce::Timer
{
    juce::uint32 last = 0, longest = 0;
    GapMeter() { last = juce::Time::getMillisecondCounter(); startTimer (10); }
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();
        longest = juce::jmax (longest, now - last);
        last = now;
    }
};

/** Sockets of this process that are not local (AF_UNIX) ones. */
int countNetworkSockets()
{
    std::set<std::string> inodes;
    if (auto* dir = ::opendir ("/proc/self/fd"))
    {
        while (auto* entry = ::readdir (dir))
        {
            char target[256] = {};
            const auto path = std::string ("/proc/self/fd/") + entry->d_name;
            if (::readlink (path.c_str(), target, sizeof target - 1) > 0 && std::strncmp (target, "socket:[", 8) == 0)
                inodes.insert (std::string (target + 8, std::strcspn (target + 8, "]")));
        }
        ::closedir (dir);
    }
    int count = 0;
    for (auto* table : { "/proc/self/net/tcp", "/proc/self/net/tcp6", "/proc/self/net/udp", "/proc/self/net/udp6" })
    {
        std::ifstream in (table);
        std::string line;
        std::getline (in, line);
        while (std::getline (in, line))
        {
            std::istringstream fields (line);
            std::string field;
            for (int i = 0; i <= 9 && (fields >> field); ++i) {}
            if (inodes.count (field) > 0)
                ++count;
        }
    }
    return count;
}

struct EditorWindow : ::testing::Test
{
    std::unique_ptr<ShellProcessor> processor;
    std::unique_ptr<juce::DocumentWindow> window;
    ShellEditor* editor = nullptr;
    test::GestureLog gestures;

    /** Opens an editor; for the same processor again when reopen is set. */
    void open (ResourceTable table = testTable, bool reopen = false)
    {
        if (! reopen)
        {
            if (processor != nullptr)
                processor->removeListener (&gestures);
            processor = std::make_unique<ShellProcessor> (test::makeTestProduct (table));
            processor->addListener (&gestures);
        }
        window = std::make_unique<juce::DocumentWindow> ("editor", juce::Colours::black, 0);
        editor = dynamic_cast<ShellEditor*> (processor->createEditor());
        ASSERT_NE (editor, nullptr);
        window->setContentOwned (editor, true);
        window->setTopLeftPosition (40, 40);
        window->setVisible (true);
    }

    void close()
    {
        window.reset();
        editor = nullptr;
    }

    void TearDown() override
    {
        close();
        EXPECT_EQ (badWindowErrors.exchange (0), 0) << "X errors for the helper's window reached the host";
        if (processor != nullptr)
            processor->removeListener (&gestures);
        processor.reset();
    }

    test::FakeEngine& engine() { return test::fakeEngine (*processor); }

    void command (juce::DynamicObject::Ptr c)
    {
        editor->getBrowser()->emitEventIfBrowserIsVisible ("test", juce::var (c.get()));
    }

    void send (const juce::String& json)
    {
        juce::DynamicObject::Ptr c (new juce::DynamicObject());
        c->setProperty ("do", "send");
        c->setProperty ("msg", juce::JSON::parse (json));
        command (c);
    }

    /** The first message of the given type the page sent after index from. */
    juce::var waitForPageMessage (const juce::String& type, int from, int timeoutMs = 15000)
    {
        juce::var found;
        runUntil ([&]
        {
            for (int i = from; i < engine().received.size(); ++i)
                if (engine().received[i]["type"].toString() == type)
                {
                    found = engine().received[i];
                    return true;
                }
            return false;
        }, timeoutMs);
        return found;
    }

    // Generous: a page starved of CPU answers late, and a healthy one at once.
    juce::var probe (int timeoutMs = 15000)
    {
        const int from = engine().received.size();
        juce::DynamicObject::Ptr c (new juce::DynamicObject());
        c->setProperty ("do", "report");
        command (c);
        return waitForPageMessage ("probe", from, timeoutMs);
    }

    bool waitForReady (int timeoutMs = 20000)
    {
        return runUntil ([&] { return editor->isPageReady(); }, timeoutMs);
    }
};
} // namespace

TEST_F (EditorWindow, PageComesUpSaysReadyAndReceivesStatesThirtyTimesASecond)
{
    open();
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 560);
    ASSERT_TRUE (waitForReady()) << "the page never said ready";
    runUntil ([] { return false; }, 300); // a few ticks after the full state of "ready"

    const auto a = probe();
    ASSERT_TRUE (a.isObject());
    EXPECT_EQ (a["href"].toString(), "juce://juce.backend/");
    // The first state was a full one; the later ones are not.
    for (auto* key : { "p", "x", "peak", "rms", "clip", "bpm", "playing", "ppq", "hasPos", "ui", "sr", "standalone" })
        EXPECT_TRUE (a["firstKeys"].indexOf (key) >= 0) << key;
    EXPECT_EQ (a["keys"].indexOf ("ui"), -1);
    EXPECT_TRUE (a["x"].indexOf ("inDb") >= 0);
    EXPECT_DOUBLE_EQ ((double) a["p"]["reduction"], 18.0);

    const auto t0 = juce::Time::getMillisecondCounter();
    runUntil ([] { return false; }, 2000);
    const auto b = probe();
    const double seconds = (juce::Time::getMillisecondCounter() - t0) / 1000.0;
    const double rate = ((int) b["states"] - (int) a["states"]) / seconds;
    EXPECT_GT (rate, 12.0); // a 33 ms timer: about thirty, fewer on a loaded machine
    EXPECT_LT (rate, 45.0); // a catch-up after a slow moment may bunch a few
}

TEST_F (EditorWindow, AStateThePageHasIsSentOnceASecondAndEveryTickAfterAChange)
{
    open();
    ASSERT_TRUE (waitForReady());
    engine().fullDisplay = false; // the same report on every tick from now on
    runUntil ([] { return false; }, 800);

    const auto pushesOver = [this] (int ms)
    {
        const int from = editor->getPushCount();
        runUntil ([] { return false; }, ms);
        return editor->getPushCount() - from;
    };
    const int quiet = pushesOver (2000);
    EXPECT_GE (quiet, 1) << "the page must still hear from the plug-in";
    EXPECT_LE (quiet, 4) << "an unchanged state was sent again and again";

    // A change from the host goes out at once and is followed by every tick
    // for a while; so is a page's own message.
    processor->parameters.getParameter ("reduction")->setValueNotifyingHost (0.5f);
    EXPECT_GE (pushesOver (400), 6);
    ASSERT_TRUE (runUntil ([&] { auto p = probe (300); return p.isObject() && (double) p["p"]["reduction"] == 30.0; }, 10000));
    runUntil ([] { return false; }, 800);
    send (R"({ "t": "msg", "v": { "type": "nothing" } })");
    EXPECT_GE (pushesOver (400), 6);
}

TEST_F (EditorWindow, NoStatesWhileThePageDrawsNothingAndTheyResumeWhenItDraws)
{
    open();
    ASSERT_TRUE (waitForReady());
    runUntil ([] { return false; }, 300);

    const int fullsBefore = (int) probe()["fulls"];
    send (R"({ "t": "view", "v": false })");
    runUntil ([] { return false; }, 100);
    const int paused = editor->getPushCount();
    // A host's change and a loaded state while paused: neither is sent yet.
    processor->parameters.getParameter ("reduction")->setValueNotifyingHost (0.5f);
    ++processor->stateVersion;
    runUntil ([] { return false; }, 1500);
    EXPECT_EQ (editor->getPushCount(), paused) << "states were built for a face that draws nothing";

    send (R"({ "t": "view", "v": true })");
    ASSERT_TRUE (runUntil ([&] { return editor->getPushCount() > paused; }, 1000)) << "no state after the face drew again";
    const auto a = probe();
    ASSERT_TRUE (a.isObject());
    EXPECT_DOUBLE_EQ ((double) a["p"]["reduction"], 30.0);
    EXPECT_EQ ((int) a["fulls"], fullsBefore + 1) << "the full state owed from the load was not sent, or sent twice";
    EXPECT_TRUE (runUntil ([&] { return editor->getPushCount() >= paused + 8; }, 10000)) << "states did not resume";

    // A page that reloads while paused starts the stream again with "ready".
    send (R"({ "t": "view", "v": false })");
    runUntil ([] { return false; }, 100);
    send (R"({ "t": "ready" })");
    const int readied = editor->getPushCount();
    EXPECT_TRUE (runUntil ([&] { return editor->getPushCount() >= readied + 5; }, 10000));
}

TEST_F (EditorWindow, SetAndGrabReachTheHostAndClosingEndsTheGesture)
{
    open();
    ASSERT_TRUE (waitForReady());

    send (R"({"t":"grab","id":"strength","v":true})");
    send (R"({"t":"set","id":"strength","v":150})");
    send (R"({"t":"set","id":"bypass","v":true})");
    send (R"({"t":"set","id":"strength","v":"175"})"); // ignored
    ASSERT_TRUE (runUntil ([&] { return processor->parameters.getRawParameterValue ("bypass")->load() > 0.5f; }, 10000));
    EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue ("strength")->load(), 150.0f);
    EXPECT_EQ (gestures.events, juce::StringArray ({ "begin 0" }));

    // The next states carry the value back to the page.
    ASSERT_TRUE (runUntil ([&] { auto p = probe (300); return p.isObject() && (double) p["p"]["strength"] == 150.0; }, 10000));

    // Window sizes on the page's request, limited to the fit scale.
    const double fit = editor->fitScale();
    send (R"({"t":"zoom","v":10})");
    ASSERT_TRUE (runUntil ([&] { return editor->getWidth() == (int) std::lround (900 * fit); }, 10000));
    send (R"({"t":"zoom","v":1.25})");
    ASSERT_TRUE (runUntil ([&] { return editor->getWidth() == 1125; }, 10000));
    EXPECT_EQ (editor->getHeight(), 700);
    EXPECT_DOUBLE_EQ (processor->winScale.load(), 1.25);
    // The page inside follows the window.
    EXPECT_TRUE (runUntil ([&] { auto p = probe (300); return (int) p["iw"] == 1125 && (int) p["ih"] == 700; }, 10000));
    send (R"({"t":"zoom","v":"0.5"})");
    runUntil ([] { return false; }, 300);
    EXPECT_EQ (editor->getWidth(), 1125);

    close(); // the page never let go
    EXPECT_EQ (gestures.events, juce::StringArray ({ "begin 0", "end 0" }));

    // The next editor of this processor opens at the stored scale.
    open (testTable, true);
    EXPECT_EQ (editor->getWidth(), 1125);
}

TEST_F (EditorWindow, LocalStorageOutlivesTheEditor)
{
    auto ask = [this] (const char* what, const juce::String& value = {})
    {
        const int from = engine().received.size();
        juce::DynamicObject::Ptr c (new juce::DynamicObject());
        c->setProperty ("do", what);
        c->setProperty ("value", value);
        command (c);
        return waitForPageMessage (juce::String (what) == "store" ? "stored" : "recalled", from);
    };

    const auto token = juce::Uuid().toString();
    open();
    ASSERT_TRUE (waitForReady());
    ASSERT_TRUE (ask ("store", token).isObject());
    close();

    open (testTable, true);
    ASSERT_TRUE (waitForReady());
    EXPECT_EQ (ask ("recall")["value"].toString(), token); // the page's window-size choice lives here
}

TEST_F (EditorWindow, NoStatesWhileHiddenOrBeforeReady)
{
    open();
    ASSERT_TRUE (waitForReady());
    runUntil ([] { return false; }, 300);
    const auto a = probe();
    ASSERT_TRUE (a.isObject());
    EXPECT_EQ (a["seen"].size(), 0);

    // A window unmapped behind JUCE's back (as a host may do) and a hidden one.
    const auto xWindow = (unsigned long) reinterpret_cast<juce::pointer_sized_uint> (window->getPeer()->getNativeHandle());
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    for (const bool unmapOnly : { true, false })
    {
        SCOPED_TRACE (unmapOnly ? "unmapped" : "hidden");
        if (unmapOnly)
            XUnmapWindow (display, xWindow), XSync (display, 0);
        else
            window->setVisible (false);
        ASSERT_TRUE (runUntil ([&] { return ! editor->getBrowser()->isBrowserVisible(); }, 10000));
        const int pushed = editor->getPushCount();
        EXPECT_LE (vblanksIn (*editor, 700), 5) << "JUCE's repaint clock kept its pace for a hidden window";
        EXPECT_EQ (editor->getPushCount(), pushed) << "states were built for a face nobody sees";
        if (unmapOnly)
            XMapWindow (display, xWindow), XSync (display, 0);
        else
            window->setVisible (true);
        ASSERT_TRUE (runUntil ([&] { return editor->getBrowser()->isBrowserVisible(); }, 10000)) << "not shown again";
    }
    XCloseDisplay (display);
    const auto b = probe();
    ASSERT_TRUE (b.isObject());
    EXPECT_LE ((int) b["states"] - (int) a["states"], 5) << "states reached a hidden page";
    EXPECT_EQ (juce::JSON::toString (b["seen"], true), "[false, true, false, true]");
    EXPECT_EQ (b["visibility"].toString(), "visible");
    EXPECT_TRUE (ticksWithin (*editor, 25, 5000)) << "JUCE's repaint clock did not come back";
    const int pushed = editor->getPushCount();
    EXPECT_TRUE (runUntil ([&] { return editor->getPushCount() >= pushed + 5; }, 10000)) << "states did not resume";

    // A page that never says "ready" is never sent a state.
    static const char silent[] = "<!doctype html><body>silent</body>";
    static const ResourceEntry silentEntries[] = { { "index.html", reinterpret_cast<const unsigned char*> (silent), (int) sizeof silent - 1 } };
    close();
    open ({ silentEntries, 1 });
    runUntil ([] { return false; }, 2500);
    EXPECT_FALSE (editor->isPageReady());
    EXPECT_EQ (editor->getPushCount(), 0);
}

TEST_F (EditorWindow, PageCannotLeaveItsResourcesOrReachTheNetwork)
{
    // A listening socket that the page tries to reach in every way it can.
    const int listener = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof address), 0);
    ASSERT_EQ (::listen (listener, 8), 0);
    ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
    const auto url = "http://127.0.0.1:" + juce::String (ntohs (address.sin_port)) + "/";

    open();
    ASSERT_TRUE (waitForReady());
    EXPECT_EQ (countNetworkSockets(), 1); // ours only: the editor opened none

    int from = engine().received.size();
    juce::DynamicObject::Ptr c (new juce::DynamicObject());
    c->setProperty ("do", "escape");
    c->setProperty ("url", url);
    command (c);
    EXPECT_TRUE ((bool) waitForPageMessage ("opened", from)["value"]); // no new window
    EXPECT_FALSE ((bool) waitForPageMessage ("fetch", from)["ok"]);
    runUntil ([] { return false; }, 500);
    EXPECT_EQ (probe()["href"].toString(), "juce://juce.backend/"); // still on our page
    EXPECT_LT (::accept (listener, nullptr, nullptr), 0) << "the page reached the network";
    ::close (listener);

    // Files come from the table, by exact name only.
    struct Case { const char* path; const char* text; };
    for (auto& k : { Case { "/test.js?v=3", "(function" }, Case { "/INDEX.HTML", "failed" },
                     Case { "/etc/passwd", "failed" }, Case { "/../../etc/passwd", "failed" } })
    {
        from = engine().received.size();
        juce::DynamicObject::Ptr g (new juce::DynamicObject());
        g->setProperty ("do", "get");
        g->setProperty ("path", k.path);
        command (g);
        const auto got = waitForPageMessage ("got", from);
        EXPECT_TRUE (got["text"].toString().trim().startsWith (k.text)) << k.path << ": " << got["text"].toString();
    }
    EXPECT_EQ (countNetworkSockets(), 0);
}

TEST_F (EditorWindow, AKilledOrHungHelperIsReplacedWithoutStallingTheEditor)
{
    open();
    ASSERT_TRUE (waitForReady());
    auto* browser = editor->getBrowser();

    GapMeter gaps;
    const int errorsBefore = badWindowErrors.load();
    const int first = browser->getHelperProcessId();
    ASSERT_GT (first, 0);
    ::kill (first, SIGKILL);
    ASSERT_TRUE (runUntil ([&] { auto p = browser->getHelperProcessId(); return p > 0 && p != first; }, 10000));
    // The new page comes back and gets states again.
    ASSERT_TRUE (runUntil ([&] { auto p = probe (300); return p.isObject() && (int) p["states"] > 0; }, 20000));
    EXPECT_LT (gaps.longest, 1000u) << "the message thread stalled";
    EXPECT_EQ (badWindowErrors.load(), errorsBefore) << "X errors for the dead helper's window reached the host";

    // A helper that stops answering: the editor carries on, the watchdog replaces it.
    const int second = browser->getHelperProcessId();
    gaps.longest = 0;
    ::kill (second, SIGSTOP);
    for (int i = 0; i < 20; ++i)
        send (R"({"t":"ui","v":"lost while hung"})");
    ASSERT_TRUE (runUntil ([&] { auto p = browser->getHelperProcessId(); return p > 0 && p != second; }, 10000));
    EXPECT_LT (gaps.longest, 1000u) << "a hung helper stalled the message thread";
    ASSERT_TRUE (runUntil ([&] { auto p = probe (300); return p.isObject() && (int) p["states"] > 0; }, 20000));
    EXPECT_EQ (processor->getUiText(), ""); // the hung page's messages never arrived
    EXPECT_EQ (::kill (second, 0), -1);     // the hung one is gone, not left behind
}

TEST_F (EditorWindow, TheProductsOwnPageLoadsAndSaysReady)
{
    const auto table = tarvelo::pageResources();
    if (table.count == 0)
        GTEST_SKIP() << "no product page in this build";
    open (table);
    ASSERT_TRUE (waitForReady()) << "the product page never said ready";
    EXPECT_TRUE (runUntil ([&] { return editor->getPushCount() > 10; }, 10000));
    // Every file the page asked for, fonts included, came from the table.
    EXPECT_GE (editor->getBrowser()->getRequestCount(), table.count - 4);
    EXPECT_EQ (editor->getBrowser()->getMissingRequestCount(), 0);
}

TEST (VBlankPacer, SlowsJucesWindowsOnlyWhileNoneCanBeSeen)
{
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    juce::Component a, b;
    for (auto* c : { &a, &b })
    {
        c->setBounds (100, 100, 200, 100);
        c->addToDesktop (0);
        c->setVisible (true);
    }
    auto xWindow = [] (juce::Component& c) { return (unsigned long) reinterpret_cast<juce::pointer_sized_uint> (c.getPeer()->getNativeHandle()); };
    auto show = [&] (juce::Component& c, bool on)
    {
        (on ? XMapWindow : XUnmapWindow) (display, xWindow (c));
        XSync (display, 0);
        runUntil ([] { return false; }, 50);
    };
    // Xvfb gives no refresh rate: JUCE's own is 100 Hz, about 20 in 200 ms;
    // slowed, 4 Hz: at most 21 in the 5 s that fast is given to reach 25.
    constexpr int fast = 25, slow = 3, fastWithinMs = 5000;
    {
        VBlankPacer pacer;
        // As the web view does on its ticks.
        auto settle = [&]
        {
            for (int tick = 0; tick < 2; ++tick)
                pacer.update(), runUntil ([] { return false; }, 100);
        };
        settle();
        EXPECT_FALSE (VBlankPacer::isSlow());
        EXPECT_TRUE (ticksWithin (a, fast, fastWithinMs));

        show (a, false); // b is still seen: nothing slows, not even a
        settle();
        EXPECT_FALSE (VBlankPacer::isSlow());
        EXPECT_TRUE (ticksWithin (a, fast, fastWithinMs));

        show (b, false);
        settle();
        EXPECT_TRUE (VBlankPacer::isSlow());
        EXPECT_LE (vblanksIn (a, 200), slow);
        EXPECT_LE (vblanksIn (b, 200), slow);

        show (a, true); // one seen again: every window back at the true rate
        settle();
        EXPECT_FALSE (VBlankPacer::isSlow());
        EXPECT_TRUE (ticksWithin (a, fast, fastWithinMs));
        EXPECT_TRUE (ticksWithin (b, fast, fastWithinMs));

        show (a, false);
        settle();
        ASSERT_TRUE (VBlankPacer::isSlow());
    }
    // The last pacer gone, the true rate is back for windows still hidden.
    EXPECT_FALSE (VBlankPacer::isSlow());
    runUntil ([] { return false; }, 100);
    EXPECT_TRUE (ticksWithin (a, fast, fastWithinMs));
    XCloseDisplay (display);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    VirtualDisplay display;
    if (! display.startUnlessGiven())
        return 1;

    const auto home = qv::test::isolateHome ("qv-editor-e2e");

    // A plug-in runs under its host's X error handler; JUCE installs one only
    // in its own applications. Without a window manager some of JUCE's
    // property reads fail, which Xlib's default handler turns into an exit.
    XSetErrorHandler (hostErrorHandler);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
