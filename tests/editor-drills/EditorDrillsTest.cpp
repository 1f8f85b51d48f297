// Failure drills for the editor and its web helper, on a virtual X display:
// the editor opened and closed many times, a page that never says "ready",
// a helper that hangs or dies just as the editor closes, helpers killed in
// quick succession, and one killed while the window is hidden. Nothing may
// be left behind (processes, descriptors, threads), the face comes back by
// itself, and nothing may stall the message thread, which in a host is the
// host's own.

#include "DrillSupport.h"
#include <algorithm>
#include <csignal>
#include <vector>

using namespace qv;
using namespace qv::drill;

namespace
{

// Stricter than processEnded: a zombie keeps its /proc entry, so this turns true only once the
// process has been reaped.
bool processGone (int pid)
{
    return ! juce::File ("/proc/" + juce::String (pid)).exists();
}

// Resources come back to what they were once the editor's first opening
// started what JUCE keeps for the process (its timer thread, X connection).
Resources baselineAfterOneOpening (EditorRig& rig)
{
    rig.open();
    EXPECT_TRUE (rig.waitForReady());
    rig.close();
    // The result is not checked here. A child that is still alive shows in the returned counts,
    // and the caller asserts that there are none.
    runUntil ([] { return countChildProcesses() == 0; }, 5000);
    runFor (300);
    return Resources::now();
}

} // namespace

TEST (EditorDrills, OpeningAndClosingManyTimesLeavesNothingBehind)
{
    TestPage page (true);
    EditorRig rig (page.table());
    const auto before = baselineAfterOneOpening (rig);
    ASSERT_EQ (before.children, 0);

    juce::uint32 slowestClose = 0;
    std::vector<int> started; // the helpers and WebKit's processes, every one of them
    for (int i = 0; i < 12; ++i)
    {
        auto& editor = rig.open();
        if (i % 3 == 0)
        {
            EXPECT_TRUE (rig.waitForReady()) << "opening " << i;
            // Closed while the embedded window's answer to a resize is still
            // on its way: JUCE's XEmbed queues a callback to itself for it.
            editor.setSize (editor.getWidth() + 8 + i, editor.getHeight() + 4);
            runFor (i / 3);
        }
        else
            runFor (i % 3 == 1 ? 0 : 150);   // closed while the page is still loading
        EXPECT_NE (editor.getBrowser(), nullptr);
        for (int pid : descendantsOf (::getpid()))
            started.push_back (pid);
        slowestClose = juce::jmax (slowestClose, rig.close());
    }
    EXPECT_LT (slowestClose, 250u) << "closing the editor waited";
    EXPECT_TRUE (runUntil ([&] { return std::all_of (started.begin(), started.end(), processEnded); }, 5000))
        << "a helper or one of WebKit's processes outlived its editor";

    Resources after;
    runUntil ([&] { after = Resources::now(); return after.children == 0 && after.descriptors <= before.descriptors
                                                     && after.threads <= before.threads; }, 5000);
    ::testing::Test::RecordProperty ("slowest_close_ms", (int) slowestClose);
    ::testing::Test::RecordProperty ("descriptors_before_after", std::to_string (before.descriptors) + " " + std::to_string (after.descriptors));
    ::testing::Test::RecordProperty ("threads_before_after", std::to_string (before.threads) + " " + std::to_string (after.threads));
    EXPECT_EQ (after.children, 0) << "before: " << before << "; after: " << after;
    EXPECT_LE (after.descriptors, before.descriptors) << "before: " << before << "; after: " << after;
    EXPECT_LE (after.threads, before.threads) << "before: " << before << "; after: " << after;
}

TEST (EditorDrills, APageThatNeverSaysReadyGetsNoStateAndClosesCleanly)
{
    TestPage page (false);
    EditorRig rig (page.table());
    GapMeter gaps;
    auto& editor = rig.open();
    ASSERT_TRUE (runUntil ([&] { return editor.getBrowser()->getHelperProcessId() > 0; }, 5000));

    // This page's script never emits "ready", so for three seconds the editor must neither count
    // it as ready nor push a state to it.
    runFor (3000);
    EXPECT_FALSE (editor.isPageReady());
    EXPECT_EQ (editor.getPushCount(), 0) << "a state went to a page that never said ready";
    ::testing::Test::RecordProperty ("longest_gap_ms", (int) gaps.longest);
    // The meter was started before the editor was opened, so the limit also covers creating the
    // window and launching the helper.
    EXPECT_LT (gaps.longest, 500u) << "the message thread stalled";
    EXPECT_EQ (editor.getBrowser()->getHelperStarts(), 1) << "a page that is only quiet is not a failed helper";

    // Read now, because closing destroys the editor and the browser that knows the id.
    const int helper = editor.getBrowser()->getHelperProcessId();
    EXPECT_LT (rig.close(), 1000u);
    EXPECT_TRUE (runUntil ([&] { return processGone (helper); }, 3000));
}

TEST (EditorDrills, ClosingWhileTheHelperHangsNeitherWaitsNorLeavesItBehind)
{
    TestPage page (true);
    EditorRig rig (page.table());
    juce::uint32 slowest = 0;
    for (const bool beforeHello : { true, false })
    {
        SCOPED_TRACE (beforeHello ? "hung before it said hello" : "hung with its page up");
        auto& editor = rig.open();
        int helper = 0;
        ASSERT_TRUE (runUntil ([&] { helper = editor.getBrowser()->getHelperProcessId(); return helper > 0; }, 5000));
        if (! beforeHello)
            ASSERT_TRUE (rig.waitForReady());
        ::kill (helper, SIGSTOP);
        // A stopped process cannot act on SIGTERM, which stays pending until it is continued, but
        // SIGKILL ends it even while stopped. A helper that only gets a polite request would still
        // be there below.
        runFor (100);
        const auto closeMs = rig.close();
        slowest = juce::jmax (slowest, closeMs);
        // Two separate limits: close must return within 250 ms, while the reaping may take up to 3
        // s with the message loop running.
        EXPECT_LT (closeMs, 250u) << "closing waited for a hung helper";
        EXPECT_TRUE (runUntil ([&] { return processGone (helper); }, 3000)) << "the hung helper was left behind";
    }
    ::testing::Test::RecordProperty ("close_with_hung_helper_ms", (int) slowest);
}

TEST (EditorDrills, FourQuickHelperKillsAndTheFaceComesBackByItself)
{
    TestPage page (true);
    EditorRig rig (page.table());
    auto& editor = rig.open();
    ASSERT_TRUE (runUntil ([&] { return rig.pageLoads() >= 1; }, 20000));

    // Each new helper is killed as soon as it exists, before its page loads.
    GapMeter gaps;
    // Both times count from here, so the time until the face is back includes the four kills.
    const auto first = juce::Time::getMillisecondCounter();
    std::vector<int> killed;
    for (int i = 0; i < 4; ++i)
    {
        int pid = 0;
        // The browser may still report the helper just killed, so a round waits for an id that
        // differs from the last one. The first round takes any id above 0.
        ASSERT_TRUE (runUntil ([&] { pid = editor.getBrowser()->getHelperProcessId();
                                     return pid > 0 && (killed.empty() || pid != killed.back()); }, 5000))
            << "no new helper after " << i << " kills";
        ::kill (pid, SIGKILL);
        killed.push_back (pid);
    }
    const auto killSpan = juce::Time::getMillisecondCounter() - first;
    // Taken after the last kill, so that only a page loaded by a later helper counts as the face
    // coming back.
    const int loads = rig.pageLoads();
    const bool back = runUntil ([&] { return rig.pageLoads() > loads; }, 10000);
    const auto backAfter = juce::Time::getMillisecondCounter() - first;
    ::testing::Test::RecordProperty ("four_kills_within_ms", (int) killSpan);
    ::testing::Test::RecordProperty ("face_back_after_ms", (int) backAfter);
    ::testing::Test::RecordProperty ("longest_gap_ms", (int) gaps.longest);
    EXPECT_TRUE (back) << "the face did not come back within 10 s of the last kill";
    EXPECT_LT (killSpan, 3000u) << "restarts after a kill were slow";
    EXPECT_LT (gaps.longest, 250u) << "the message thread stalled";
    const int pushes = editor.getPushCount();
    // More than ten further pushes are needed, so a single state sent when the page says ready is
    // not enough.
    EXPECT_TRUE (runUntil ([&] { return editor.getPushCount() > pushes + 10; }, 3000)) << "the states did not resume";
    EXPECT_TRUE (std::all_of (killed.begin(), killed.end(), processEnded));
}

TEST (EditorDrills, AHelperThatDiesWhileTheWindowIsHiddenIsReplacedWhenItShows)
{
    TestPage page (true);
    EditorRig rig (page.table());
    auto& editor = rig.open();
    ASSERT_TRUE (runUntil ([&] { return rig.pageLoads() >= 1; }, 20000));
    rig.window->setVisible (false);
    // The kill must wait until the browser itself counts as hidden, or a replacement could rightly
    // start and spoil the check.
    ASSERT_TRUE (runUntil ([&] { return ! editor.getBrowser()->isBrowserVisible(); }, 3000));

    const int starts = editor.getBrowser()->getHelperStarts();
    ::kill (editor.getBrowser()->getHelperProcessId(), SIGKILL);
    // Long enough for an unwanted restart to show in the start count. The id must also read -1,
    // which means that the death was noticed.
    runFor (1500);
    EXPECT_EQ (editor.getBrowser()->getHelperStarts(), starts) << "a helper started for a hidden window";
    EXPECT_EQ (editor.getBrowser()->getHelperProcessId(), -1);

    const int loads = rig.pageLoads();
    rig.window->setVisible (true);
    EXPECT_TRUE (runUntil ([&] { return rig.pageLoads() > loads; }, 10000)) << "the face did not come back when shown";
    // Exactly one start more: showing the window brings one replacement, not one for each attempt.
    EXPECT_EQ (editor.getBrowser()->getHelperStarts(), starts + 1);
}

TEST (EditorDrills, AHelperThatDiesAsTheEditorClosesIsReaped)
{
    TestPage page (true);
    EditorRig rig (page.table());
    // The delay moves the close from straight after the death to 200 ms later, when a replacement
    // may already be starting.
    for (const int delayMs : { 0, 20, 200 })
    {
        SCOPED_TRACE (delayMs);
        rig.open();
        ASSERT_TRUE (rig.waitForReady());
        const int helper = rig.editor->getBrowser()->getHelperProcessId();
        ::kill (helper, SIGKILL);
        runFor (delayMs);
        EXPECT_LT (rig.close(), 1000u);
        // The first condition covers the killed helper, the child count any replacement started
        // before the close.
        EXPECT_TRUE (runUntil ([&] { return processGone (helper) && countChildProcesses() == 0; }, 3000));
    }
    // The processor is untouched by all this.
    juce::MemoryBlock state;
    // One processor served all three editors and must still be able to write its state.
    rig.processor->getStateInformation (state);
    EXPECT_GT (state.getSize(), 9u);
}

// The main defined here shuts JUCE down before it deletes the isolated home folder.
QV_DRILL_MAIN
