// --auto's whole-file path: what the first pass records comes back block by
// block, the lead ahead, whether the changes were kept in a temporary file
// (several pages of them here) or in memory.
#include <array>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include "FakeEngine.h"
#include "PathTimeline.h"
#include "RenderFixture.h"
#include "SampleReader.h"

namespace tarvelo::render::test
{
namespace
{

/** Reports a new path after every block, its level telling which block
    (-50 dB + 0.01 dB per block, the same in every band); keeps the paths
    handed to it. */
class PathEngine : public FakeEngine
{
public:
    PathEngine() : FakeEngine (0) {}

    void process (juce::AudioBuffer<float>& buffer, const float* params, const qv::HostInfo& host) override
    {
        FakeEngine::process (buffer, params, host);
        ++blocks;
    }

    bool takeWindowFigures (WindowFigures& f) override
    {
        FakeEngine::takeWindowFigures (f);
        f.reference = true;
        for (int b = 0; b < f.numBands; ++b)
            f.pathDb[b] = -50.0f + 0.01f * (float) blocks;
        return true;
    }

    void receive (const juce::var& m) override
    {
        if (m["type"] != "profile")
            return;
        const auto* ratio = m["ratio"].getArray();
        ASSERT_NE (ratio, nullptr);
        ASSERT_EQ (ratio->size(), PathTimeline::bands);
        for (const auto& v : *ratio)
            ASSERT_EQ ((double) v, (double) (*ratio)[0]);
        // Back to the block that reported it.
        handed.push_back ((int) std::lround ((10.0 * std::log10 ((double) (*ratio)[0]) + 50.0) / 0.01));
    }

    int blocks = 0;
    std::vector<int> handed;
};

int openDescriptors()
{
    int n = 0;
    if (auto* d = ::opendir ("/proc/self/fd"))
    {
        while (::readdir (d) != nullptr)
            ++n;
        ::closedir (d);
    }
    return n;
}

using Timeline = RenderFixture;

TEST_F (Timeline, HandsOverThePathMeasuredJustAheadFromAFileOrFromMemory)
{
    constexpr int blocks = 2600;                    // changes over three pages
    const std::vector<float> silence ((size_t) blocks * 512, 0.0f);
    writeAudio (path ("in.wav"), { silence }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EngineKit kit = makeFakeKit (0);
    kit.make = [] { return std::make_unique<PathEngine>(); };

    const char* tmp = std::getenv ("TMPDIR");
    const std::string before = tmp != nullptr ? tmp : "";
    std::vector<int> firstRun;
    int descriptors = 0;
    for (const auto& folder : { dir.getFullPathName().toStdString(), path ("missing") })
    {
        SCOPED_TRACE (folder);
        // A folder that is not there leaves the changes in memory.
        ::setenv ("TMPDIR", folder.c_str(), 1);
        std::string error;
        auto channel = SampleReader::open (path ("in.wav"), false, error);
        auto reference = SampleReader::open (path ("in.wav"), false, error);
        ASSERT_NE (channel, nullptr) << error;
        auto timeline = PathTimeline::measure (kit, kit.defaults, *channel, *reference);
        ::setenv ("TMPDIR", before.c_str(), 1);
        ASSERT_EQ (timeline.changes(), (std::size_t) blocks);
        // The file's run holds one descriptor more: its temporary file.
        if (descriptors == 0)
            descriptors = openDescriptors();
        else
            EXPECT_EQ (openDescriptors(), descriptors - 1);

        // Block j plays with the mean, in dB, of the paths the first pass
        // had at the ends of the blocks holding j's end + 0.25, 0.5 and
        // 0.75 s (12000 samples apart), the last one past the end; a path
        // is handed over whenever those three blocks change.
        const auto heard = [] (std::int64_t t) { return (int) std::min<std::int64_t> (blocks, t / 512); };
        std::vector<int> expected;
        std::array<int, 3> last { -1, -1, -1 };
        for (int j = 0; j < blocks; ++j)
        {
            const std::int64_t ahead = (std::int64_t) (j + 1) * 512 + 24000;
            const std::array<int, 3> b { heard (ahead - 12000), heard (ahead), heard (ahead + 12000) };
            if (b != last)
                expected.push_back ((int) std::lround ((b[0] + b[1] + b[2]) / 3.0));
            last = b;
        }
        PathEngine render;
        for (int j = 0; j < blocks; ++j)
            timeline.feed (render, (std::int64_t) j * 512, 512, 48000.0);
        ASSERT_EQ (render.handed, expected);

        // Played again from the start: the first page is read again.
        timeline.feed (render, 0, 512, 48000.0);
        EXPECT_EQ (render.handed.back(), expected.front());
        EXPECT_EQ (timeline.failure(), "");
        if (firstRun.empty())
            firstRun = render.handed;
        else
            EXPECT_EQ (render.handed, firstRun);
    }
}

} // namespace
} // namespace tarvelo::render::test
