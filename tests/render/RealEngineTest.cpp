// The renderer over the real spectral engine: the demo, alignment, learning
// and the reduction it reports.
#include "RenderFixture.h"
#include "tarvelo/SnareDemo.h"
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvelo::render::test
{
namespace
{

struct ProgramResult
{
    int exitCode = -1;      // -1 when it did not exit normally
    juce::String output;    // standard output and standard error together
};

/** Runs a program to its end and reaps it ourselves: juce::ChildProcess can
    report 0 for a child it saw end before it read the status. */
ProgramResult runProgram (std::vector<std::string> args)
{
    ProgramResult result;
    int fds[2];
    if (pipe (fds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 2);
    posix_spawn_file_actions_addclose (&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    close (fds[1]);
    if (rc == 0)
    {
        char buffer[4096];
        for (ssize_t n; (n = read (fds[0], buffer, sizeof (buffer))) != 0;)
        {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            result.output += juce::String::fromUTF8 (buffer, (int) n);
        }
        int status = 0;
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        if (WIFEXITED (status))
            result.exitCode = WEXITSTATUS (status);
    }
    close (fds[0]);
    return result;
}

class RealEngine : public RenderFixture
{
protected:
    const EngineKit kit = makeTarveloKit();

    /** The demo's channel and reference, once round the loop, as files. */
    void writeDemo (const juce::File& channel, const juce::File& reference, int bits)
    {
        const auto demo = makeSnareDemo (48000.0);
        writeAudio (channel, { demo.main }, 48000.0, bits);
        writeAudio (reference, { demo.side }, 48000.0, bits);
    }

    static void expectSameSamples (const Audio& a, const Audio& b)
    {
        ASSERT_EQ (a.channels.size(), b.channels.size());
        for (size_t c = 0; c < a.channels.size(); ++c)
            EXPECT_TRUE (a.channels[c] == b.channels[c]) << "channel " << c << " differs";
    }
};

TEST_F (RealEngine, DemoWritesTheSameFourFilesEveryTime)
{
    ASSERT_EQ (run (kit, { "--demo-dir", file ("a").getFullPathName() }), 0) << stdErr;
    const auto firstOut = stdOut;
    ASSERT_EQ (run (kit, { "--demo-dir", file ("b").getFullPathName() }), 0) << stdErr;
    EXPECT_NE (firstOut.find (file ("a").getFullPathName().toStdString()), std::string::npos) << firstOut;

    for (auto name : { "channel.wav", "reference.wav", "cleaned.wav", "removed.wav" })
    {
        SCOPED_TRACE (name);
        const auto a = file ("a").getChildFile (name), b = file ("b").getChildFile (name);
        ASSERT_TRUE (a.existsAsFile());
        EXPECT_TRUE (a.hasIdenticalContentTo (b));
    }

    // The channel and reference are the generator's loop twice, as 32-bit float.
    const auto demo = makeSnareDemo (48000.0);
    const auto channel = readAudio (file ("a/channel.wav"));
    const auto reference = readAudio (file ("a/reference.wav"));
    EXPECT_EQ (channel.bits, 32);
    ASSERT_EQ (channel.length(), 2 * (juce::int64) demo.main.size());
    for (size_t i = 0; i < demo.main.size(); ++i)
    {
        ASSERT_EQ (channel.channels[0][i], demo.main[i]);
        ASSERT_EQ (channel.channels[0][i + demo.main.size()], demo.main[i]);
        ASSERT_EQ (reference.channels[0][i + demo.side.size()], demo.side[i]);
    }
    EXPECT_EQ (listing().size(), 10);   // two folders of four files, nothing left over
}

TEST_F (RealEngine, DemoReductionIsWhatTheEngineReportsAndWhatTheFilesShow)
{
    ASSERT_EQ (run (kit, { "--demo-dir", dir.getFullPathName(), "--report", file ("r.json").getFullPathName() }), 0) << stdErr;
    const auto json = juce::JSON::parse (file ("r.json"));
    const double bleedRemoved = json["bleedRemoved"], reduction = json["reduction"];
    EXPECT_NE (stdOut.find (("Removed " + juce::String (bleedRemoved, 1) + " dB of bleed").toStdString()), std::string::npos) << stdOut;
    EXPECT_NE (stdOut.find (("is " + juce::String (reduction, 1) + " dB quieter").toStdString()), std::string::npos) << stdOut;
    EXPECT_GT (bleedRemoved, 3.0);
    EXPECT_GT (reduction, 0.0);
    EXPECT_EQ ((int) json["latency"], 1024);
    EXPECT_GT ((juce::int64) json["windows"], 895);     // every second window of 9.6 s at hop 256

    const auto demo = makeSnareDemo (48000.0);
    const auto channel = readAudio (file ("channel.wav")).channels[0];
    const auto cleaned = readAudio (file ("cleaned.wav")).channels[0];
    const auto removed = readAudio (file ("removed.wav")).channels[0];
    ASSERT_EQ (cleaned.size(), 2 * demo.snare.size());

    // Measured on the files, independently of the reports: the whole
    // channel's energy over the cleaned energy ...
    EXPECT_NEAR (reduction, 10.0 * std::log10 (energy (channel) / energy (cleaned)), 1.0);

    // ... and over the samples far (a window or more) from any snare hit,
    // where the channel is bleed only.
    double bleedIn = 0.0, bleedOut = 0.0, bleedTotal = 0.0, residual = 0.0;
    const size_t loop = demo.snare.size();
    for (size_t i = 0; i < channel.size(); ++i)
    {
        bool quiet = true;
        for (int d = -1024; d <= 1024 && quiet; d += 64)
            quiet = demo.snare[(i + loop + (size_t) d) % loop] == 0.0f;
        if (quiet)
        {
            bleedIn += (double) channel[i] * channel[i];
            bleedOut += (double) cleaned[i] * cleaned[i];
        }
        const double bleed = channel[i] - demo.snare[i % loop], left = cleaned[i] - demo.snare[i % loop];
        bleedTotal += bleed * bleed;
        residual += left * left;
    }
    EXPECT_NEAR (bleedRemoved, 10.0 * std::log10 (bleedIn / bleedOut), 1.5);

    // Against the clean snare: less hi-hat is left than leaked in, as printed.
    const double nearer = 10.0 * std::log10 (bleedTotal / residual);
    EXPECT_GT (nearer, 1.0);
    EXPECT_NEAR ((double) json["nearerToSnare"], nearer, 0.01);
    EXPECT_NE (stdOut.find (("cleaned channel is " + juce::String (nearer, 1) + " dB nearer").toStdString()), std::string::npos) << stdOut;

    // What was taken away is the channel minus the cleaned channel.
    for (size_t i = 0; i < channel.size(); ++i)
        ASSERT_NEAR (removed[i], channel[i] - cleaned[i], 1e-5) << i;
}

TEST_F (RealEngine, MixZeroAndNoReferenceGiveTheInputBack)
{
    writeAudio (file ("in24.wav"), { noise (30011, 0.5, 1), noise (30011, 0.5, 2) }, 44100.0, 24);
    writeAudio (file ("in32.wav"), { noise (30011, 0.5, 1), noise (30011, 0.5, 2) }, 96000.0, 32);
    writeAudio (file ("ref.wav"), { noise (30011, 0.5, 3) }, 44100.0, 24);
    const auto in24 = readAudio (file ("in24.wav"));
    const auto in32 = readAudio (file ("in32.wav"));

    // Mix 0: the delayed dry signal, realigned: bit for bit, at every quality.
    for (auto quality : { "fast", "normal", "high" })
    {
        SCOPED_TRACE (quality);
        ASSERT_EQ (run (kit, { file ("in24.wav").getFullPathName(), "--reference", file ("ref.wav").getFullPathName(),
                               "--mix", "0", "--quality", quality, "-o", file ("mix0.wav").getFullPathName() }), 0) << stdErr;
        expectSameSamples (readAudio (file ("mix0.wav")), in24);
    }

    // No reference, default settings: nothing is removed, the windows sum
    // back to the input to rounding (96 kHz: windows of 2048).
    ASSERT_EQ (run (kit, { file ("in32.wav").getFullPathName(), "-o", file ("plain.wav").getFullPathName() }), 0) << stdErr;
    EXPECT_NE (stdErr.find ("no --reference"), std::string::npos);
    const auto plain = readAudio (file ("plain.wav"));
    ASSERT_EQ (plain.length(), in32.length());
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < in32.channels[c].size(); ++i)
            ASSERT_NEAR (plain.channels[c][i], in32.channels[c][i], 1e-6) << c << " " << i;
}

TEST_F (RealEngine, LearningInOneRunEqualsLearningThenLoadingTheProfile)
{
    writeDemo (file ("ch.wav"), file ("ref.wav"), 32);
    const auto ch = file ("ch.wav").getFullPathName(), ref = file ("ref.wav").getFullPathName();

    // 0 .. 0.55 s: the hi-hat only, before the first snare hit.
    ASSERT_EQ (run (kit, { ch, "--reference", ref, "--learn", "0:0.55", "-o", file ("learned.wav").getFullPathName(),
                           "--profile-out", file ("p.txt").getFullPathName() }), 0) << stdErr;
    const auto profile = file ("p.txt").loadFileAsString();
    EXPECT_TRUE (profile.startsWith ("qvbleed1 "));
    EXPECT_EQ (juce::StringArray::fromTokens (profile.trim(), " ", "").size(), 97);

    ASSERT_EQ (run (kit, { ch, "--reference", ref, "--profile-in", file ("p.txt").getFullPathName(),
                           "-o", file ("loaded.wav").getFullPathName() }), 0) << stdErr;
    ASSERT_EQ (run (kit, { ch, "--reference", ref, "-o", file ("adaptive.wav").getFullPathName() }), 0) << stdErr;

    const auto learned = readAudio (file ("learned.wav"));
    expectSameSamples (learned, readAudio (file ("loaded.wav")));
    EXPECT_FALSE (learned.channels[0] == readAudio (file ("adaptive.wav")).channels[0]);   // the learned path is in use
}

TEST_F (RealEngine, LearningOnASilentReferenceFailsWithoutOutput)
{
    const auto demo = makeSnareDemo (48000.0);
    std::vector<float> silentStart = demo.side;
    std::fill (silentStart.begin(), silentStart.begin() + 48000, 0.0f);
    writeAudio (file ("ch.wav"), { demo.main }, 48000.0, 16);
    writeAudio (file ("ref.wav"), { silentStart }, 48000.0, 16);

    EXPECT_EQ (run (kit, { file ("ch.wav").getFullPathName(), "--reference", file ("ref.wav").getFullPathName(),
                           "--learn", "0:1", "-o", file ("out.wav").getFullPathName(),
                           "--profile-out", file ("p.txt").getFullPathName() }), 1);
    EXPECT_NE (stdErr.find ("no bleed path could be learned"), std::string::npos) << stdErr;
    EXPECT_EQ (listing(), juce::StringArray ({ "ch.wav", "ref.wav" }));
}

TEST_F (RealEngine, ListenWritesWhatIsTakenAway)
{
    writeDemo (file ("ch.wav"), file ("ref.wav"), 32);
    const auto ch = file ("ch.wav").getFullPathName(), ref = file ("ref.wav").getFullPathName();
    ASSERT_EQ (run (kit, { ch, "--reference", ref, "-o", file ("clean.wav").getFullPathName() }), 0) << stdErr;
    ASSERT_EQ (run (kit, { ch, "--reference", ref, "--listen" }), 0) << stdErr;

    const auto input = readAudio (file ("ch.wav")).channels[0];
    const auto clean = readAudio (file ("clean.wav")).channels[0];
    const auto removed = readAudio (file ("ch-removed.wav")).channels[0];
    ASSERT_EQ (removed.size(), input.size());
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (removed[i], input[i] - clean[i], 1e-5) << i;
}

TEST_F (RealEngine, TheProgramRunsTheDemoAndRefusesBadOptions)
{
    const auto bad = runProgram ({ TARVELO_RENDER_BINARY, "--frobnicate" });
    EXPECT_EQ (bad.exitCode, 2);
    EXPECT_TRUE (bad.output.contains ("unknown option --frobnicate")) << bad.output;

    const auto demo = runProgram ({ TARVELO_RENDER_BINARY, "--demo-dir", file ("demo").getFullPathName().toStdString() });
    EXPECT_EQ (demo.exitCode, 0) << demo.output;
    EXPECT_TRUE (demo.output.contains ("dB of bleed")) << demo.output;
    EXPECT_TRUE (file ("demo/cleaned.wav").existsAsFile());
}

} // namespace
} // namespace tarvelo::render::test
