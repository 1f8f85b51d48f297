// The helper's process and socket, with stand-in helpers made of sh, so the
// failure paths run without a display: missing, exiting, babbling, hung.
#include "tests/support/DesktopSession.h"
#include <gtest/gtest.h>
#include <csignal>
#include "Shared/vst3/webview/HelperProcess.h"
#include "Shared/vst3/webview/HelperProtocol.h"
#include "Shared/vst3/webview/WebBrowserComponent.h"

using qv::HelperProcess;

namespace
{
using qv::test::runUntil;

/** A stand-in helper: a shell script with our socket on fd 3. */
struct Script
{
    HelperProcess process;
    std::vector<HelperProcess::Frame> frames;
    bool ended = false;

    bool start (const char* script)
    {
        return process.start ("/bin/sh", { "-c", script },
                              [this] (HelperProcess::Frame& f) { frames.push_back (f); },
                              [this] { ended = true; });
    }
};

// printf text for a header: type, id, arg, two lengths (little-endian).
const char* const pong7 = "printf '\\004\\000\\000\\000\\007\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000' >&3";
} // namespace

TEST (HelperProcess, FramesArriveOnTheMessageThreadAndTheEndIsReported)
{
    Script s;
    ASSERT_TRUE (s.start ((std::string (pong7) + "; exec sleep 30 <&-").c_str()));
    ASSERT_TRUE (runUntil ([&] { return ! s.frames.empty(); }, 5000));
    EXPECT_EQ (s.frames[0].type, (uint32_t) qvPong);
    EXPECT_EQ (s.frames[0].id, 7u);
    EXPECT_FALSE (s.ended);

    ::kill (s.process.getProcessId(), SIGKILL);
    ASSERT_TRUE (runUntil ([&] { return s.ended; }, 5000));
    s.process.stop();
    EXPECT_FALSE (s.process.isRunning());
}

TEST (HelperProcess, MissingExitingAndBabblingHelpers)
{
    HelperProcess missing;
    EXPECT_FALSE (missing.start ("/nonexistent/qv-webview-helper", {}, {}, {}));
    EXPECT_FALSE (missing.isRunning());
    EXPECT_FALSE (missing.send (qvPing, 1, 0, nullptr, 0));

    Script exiting;
    ASSERT_TRUE (exiting.start ("exit 3"));
    EXPECT_TRUE (runUntil ([&] { return exiting.ended; }, 5000));

    // A frame type we never accept ends the link at once, not after the sleep.
    Script babbling;
    ASSERT_TRUE (babbling.start ("printf '\\143\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000' >&3; exec sleep 30"));
    EXPECT_TRUE (runUntil ([&] { return babbling.ended; }, 5000));
    EXPECT_TRUE (babbling.frames.empty());

    // So does a frame that announces more than a page message may hold.
    Script oversized;
    ASSERT_TRUE (oversized.start ("printf '\\003\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\177\\000\\000\\000\\000' >&3; exec sleep 30"));
    EXPECT_TRUE (runUntil ([&] { return oversized.ended; }, 5000));
}

TEST (HelperProcess, AHelperThatStopsReadingNeverBlocksTheSender)
{
    Script hung;
    ASSERT_TRUE (hung.start ("exec sleep 30"));
    std::vector<char> chunk (1 << 20, 'x');
    int accepted = 0;
    for (int i = 0; i < 64; ++i)
        accepted += hung.process.send (qvEvaluate, 0, 0, chunk.data(), chunk.size()) ? 1 : 0;
    // The ceiling holds over everything not yet written, taken by the I/O
    // thread or not, however early that thread took its first batch.
    EXPECT_LT (accepted, 64);
    EXPECT_GT (hung.process.queuedBytes(), HelperProcess::maxOutbox / 2);
    EXPECT_LE (hung.process.queuedBytes(), HelperProcess::maxOutbox + chunk.size() + sizeof (QvFrameHeader));
    hung.process.stop(); // and closing still returns
    EXPECT_FALSE (hung.process.isRunning());
    EXPECT_FALSE (hung.ended); // a stop we asked for is not reported as an end
}

TEST (HelperProcess, AViewThatIsNeverOnTheScreenStartsNoHelper)
{
    // As a host probing for an editor does: create, load, send, destroy.
    for (const bool keepLoaded : { true, false })
    {
        auto options = qv::WebBrowserComponent::Options {};
        if (keepLoaded)
            options = options.withKeepPageLoadedWhenBrowserIsHidden();
        qv::WebBrowserComponent view (options);
        view.setSize (300, 200); // in no window (and without X: making it visible would open the display)
        view.goToURL (qv::WebBrowserComponent::getResourceProviderRoot());
        runUntil ([] { return false; }, 300);
        view.emitEventIfBrowserIsVisible ("qvState", juce::var (1)); // dropped, harmless
        EXPECT_EQ (view.getHelperStarts(), 0);
        EXPECT_EQ (view.getHelperProcessId(), -1);
        EXPECT_FALSE (view.isBrowserVisible());
    }
}
