// The web helper missing from the bundle (a broken installation): the editor
// opens without a page, tries again after growing pauses, never stalls the
// message thread, and closes cleanly; the processor works on. Built into a folder of
// its own, where no helper lies beside the program.

#include "DrillSupport.h"

using namespace qv;
using namespace qv::drill;

TEST (EditorDrills, AHelperMissingFromTheBundleIsRetriedQuietlyAfterGrowingPauses)
{
    ASSERT_FALSE (WebBrowserComponent::findHelperProgram().existsAsFile())
        << "this drill needs a program with no helper beside it";

    TestPage page (true);
    EditorRig rig (page.table());
    GapMeter gaps;
    auto& editor = rig.open();
    runFor (3000);

    EXPECT_FALSE (editor.isPageReady());
    EXPECT_EQ (editor.getPushCount(), 0);
    // Pauses of 0.1, 0.25, 0.5, 1 and 2 s: five or six tries in three seconds, not hundreds.
    EXPECT_GE (editor.getBrowser()->getHelperStarts(), 3) << "gave up on the helper";
    EXPECT_LE (editor.getBrowser()->getHelperStarts(), 6) << "tried again without pausing";
    ::testing::Test::RecordProperty ("helper_starts", editor.getBrowser()->getHelperStarts());
    ::testing::Test::RecordProperty ("longest_gap_ms", (int) gaps.longest);
    EXPECT_LT (gaps.longest, 500u) << "the message thread stalled";
    EXPECT_EQ (countChildProcesses(), 0);

    // The area says why there is no face instead of staying blank: the
    // message names the missing program and is drawn.
    auto* browser = editor.getBrowser();
    EXPECT_TRUE (browser->getHelperProblem().contains ("qv-webview-helper")) << browser->getHelperProblem();
    const auto shot = browser->createComponentSnapshot (browser->getLocalBounds());
    const auto background = shot.getPixelAt (0, 0);
    int drawn = 0;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            drawn += shot.getPixelAt (x, y) != background ? 1 : 0;
    EXPECT_GT (drawn, 300) << "no message drawn where the face should be";

    // The window still follows the host and the page's size rules.
    rig.window->setSize (1125, 700);
    runFor (100);
    EXPECT_LT (rig.close(), 1000u);

    // The plug-in itself is unaffected: its state saves and loads.
    juce::MemoryBlock state;
    rig.processor->setUiText ("kept");
    rig.processor->getStateInformation (state);
    ShellProcessor other (test::makeTestProduct (page.table()));
    other.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (other.getUiText(), "kept");
}

QV_DRILL_MAIN
