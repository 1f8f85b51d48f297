/*
 * Walks the embedded page table entry by entry, checking each name against a fixed order and each
 * content against the file of that name in the page folder, so adding, removing or reordering a
 * page file means changing the list here too.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include "tarvelo/PageResources.h"

// The embedded table must be exactly the assembled page folder, in the order
// the editor searches it, so an edited page file is what gets served.
TEST (PageResources, TableHoldsTheEighteenAssembledFilesByteForByte)
{
    const char* expected[] = { "index.html", "qv-lite.css", "tarvelo-lite.css", "qv-window.js", "qv-host.js",
                               "orlent.js", "orlent-audio.js", "orlent-worklet.js", "tarvelo-dsp.js", "qv-lite.js",
                               "tarvelo-model.js", "tarvelo-scene.js", "tarvelo-player.js", "tarvelo-lite.js",
                               "Italiana-n400.woff2", "Montserrat-n400.woff2", "Montserrat-n500.woff2",
                               "Montserrat-n600.woff2" };

    const auto table = tarvelo::pageResources();
    // Fatal, because the loop indexes the expected names by the table's own count.
    ASSERT_EQ (table.count, 18);
    ASSERT_NE (table.entries, nullptr);

    for (int i = 0; i < table.count; ++i)
    {
        const auto& entry = table.entries[i];
        SCOPED_TRACE (entry.fileName);
        EXPECT_STREQ (entry.fileName, expected[i]);

        juce::MemoryBlock onDisk;
        ASSERT_TRUE (juce::File (QV_PAGE_DIR).getChildFile (entry.fileName).loadFileAsData (onDisk));
        // The sizes must agree first, since the comparison below reads the disk file's length from
        // both buffers.
        ASSERT_EQ ((size_t) entry.size, onDisk.getSize());
        EXPECT_EQ (0, std::memcmp (entry.data, onDisk.getData(), onDisk.getSize()));

        if (juce::String (entry.fileName).endsWith (".woff2"))
        {
            // Matching bytes would not show a damaged font on disk, so the WOFF2 signature is
            // checked as well.
            EXPECT_EQ (0, std::memcmp (entry.data, "wOF2", 4));
        }
    }
}
