// Failure drills for the editor and its web helper, on a virtual X display:
// the editor opened and closed many times, a page that never says "ready",
// and a helper that hangs or dies just as the editor closes. Nothing may be
// left behind (processes, descriptors, threads) and nothing may stall the
// message thread, which in a host is the host's own.

#include "DrillSupport.h"
#include <csignal>

using namespace qv;
using namespace qv::drill;

namespace
{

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
    for (int i = 0; i < 12; ++i)
    {
        auto& editor = rig.open();
        if (i % 3 == 0)
            EXPECT_TRUE (rig.waitForReady()) << "opening " << i;
        else
            runFor (i % 3 == 1 ? 0 : 150);   // closed while the page is still loading
        EXPECT_NE (editor.getBrowser(), nullptr);
        slowestClose = juce::jmax (slowestClose, rig.close());
    }
    EXPECT_LT (slowestClose, 1000u) << "closing the editor took too long";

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

    runFor (3000);
    EXPECT_FALSE (editor.isPageReady());
    EXPECT_EQ (editor.getPushCount(), 0) << "a state went to a page that never said ready";
    ::testing::Test::RecordProperty ("longest_gap_ms", (int) gaps.longest);
    EXPECT_LT (gaps.longest, 500u) << "the message thread stalled";
    EXPECT_EQ (editor.getBrowser()->getHelperStarts(), 1) << "a page that is only quiet is not a failed helper";

    const int helper = editor.getBrowser()->getHelperProcessId();
    EXPECT_LT (rig.close(), 1000u);
    EXPECT_TRUE (runUntil ([&] { return processGone (helper); }, 3000));
}

TEST (EditorDrills, ClosingWhileTheHelperHangsNeitherWaitsNorLeavesItBehind)
{
    TestPage page (true);
    EditorRig rig (page.table());
    rig.open();
    ASSERT_TRUE (rig.waitForReady());
    const int helper = rig.editor->getBrowser()->getHelperProcessId();
    ASSERT_GT (helper, 0);

    ::kill (helper, SIGSTOP);
    runFor (100);
    const auto closeMs = rig.close();
    ::testing::Test::RecordProperty ("close_with_hung_helper_ms", (int) closeMs);
    EXPECT_LT (closeMs, 1000u) << "closing waited for a hung helper";
    EXPECT_TRUE (runUntil ([&] { return processGone (helper); }, 3000)) << "the hung helper was left behind";
}

TEST (EditorDrills, AHelperThatDiesAsTheEditorClosesIsReaped)
{
    TestPage page (true);
    EditorRig rig (page.table());
    for (const int delayMs : { 0, 20, 200 })
    {
        SCOPED_TRACE (delayMs);
        rig.open();
        ASSERT_TRUE (rig.waitForReady());
        const int helper = rig.editor->getBrowser()->getHelperProcessId();
        ::kill (helper, SIGKILL);
        runFor (delayMs);
        EXPECT_LT (rig.close(), 1000u);
        EXPECT_TRUE (runUntil ([&] { return processGone (helper) && countChildProcesses() == 0; }, 3000));
    }
    // The processor is untouched by all this.
    juce::MemoryBlock state;
    rig.processor->getStateInformation (state);
    EXPECT_GT (state.getSize(), 9u);
}

QV_DRILL_MAIN
