// The real program as a shell runs it: file names as bytes, standard input
// and output, usage, and signals that stop it half-way.
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include "ProgramRunner.h"
#include "RenderFixture.h"
#include "tarvelo/SnareDemo.h"

namespace tarvelo::render::test
{
namespace
{

using RenderProgram = RenderFixture;

// GCC names a sanitizer build with a macro, Clang with a feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// __has_feature is asked in an #if of its own: a compiler without it could not parse the call,
// even behind a defined() test on the same line.
constexpr bool sanitized = true;
 #else
constexpr bool sanitized = false;
 #endif
#else
constexpr bool sanitized = false;
#endif
// The build has to define this macro as the path of the program to start. The pipe cases below put
// the path between single quotes in a shell command, so it must hold no single quote itself.
const std::string binary = TARVELO_RENDER_BINARY;

// Keeps two kinds of ending apart: a wrong command gives exit code 2 with its message on standard
// error, a question that can be answered gives 0 with the answer on standard output.
TEST_F (RenderProgram, UsageVersionAndBadOptions)
{
    const auto none = runProgram ({ binary });
    EXPECT_EQ (none.exitCode, 2);
    EXPECT_NE (none.err.find ("Usage: tarvelo-render"), std::string::npos) << none.err;
    EXPECT_TRUE (none.out.empty());
    EXPECT_FALSE (file ("tarvelo-demo").exists());

    const auto version = runProgram ({ binary, "--version" });
    EXPECT_EQ (version.exitCode, 0);
    // rfind with position 0 can match at the very start alone, so this is a test for a prefix, not
    // for the words somewhere in the output.
    EXPECT_EQ (version.out.rfind ("tarvelo-render ", 0), 0u) << version.out;

    const auto bad = runProgram ({ binary, "--frobnicate" });
    EXPECT_EQ (bad.exitCode, 2);
    EXPECT_NE (bad.err.find ("unknown option --frobnicate"), std::string::npos) << bad.err;
}

TEST_F (RenderProgram, AnyNameTheFileSystemAllows)
{
    // Non-ASCII, spaces at either end, quotes, a leading dash, and bytes
    // that are no UTF-8 at all: each reaches the file system as it was typed.
    const auto dirPath = dir.getFullPathName().toStdString() + "/";
    // Folders and files here are made from plain byte strings, not through file() or path(): those
    // go through juce::String, which holds Unicode text and could not carry a lone 0xE9 byte
    // unchanged.
    ASSERT_EQ (::mkdir ((dirPath + "Café Session").c_str(), 0777), 0);
    struct Case { std::string input, reference, output, report; };
    const Case cases[] = {
        { "Café Session/Snare é.wav", "Café Session/Hat ü.wav", "Café Session/sortie-é.wav", "Café Session/rapport é.json" },
        { " leading space.wav", "trailing space .wav", "  two.wav", "\"quoted\".json" },
        { "it's \"quoted\".wav", "'single'.wav", "\"out\".wav", "r'.json" },
        { "-dash.wav", "--ref.wav", "-out.wav", "-report.json" },
        { "latin1 \xE9.wav", "ref \xFC.wav", "out \xE9\xFF.wav", "r \xE9.json" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        writeAudio (dirPath + c.input, { noise (4800, 0.5, 1) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        writeAudio (dirPath + c.reference, { noise (4800, 0.5, 2) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        // The names are joined to a full path that begins with "/", so the dashes of the fourth
        // case do not open an argument here. The relative names further down put a dash in first
        // place.
        const auto result = runProgram ({ binary, "--reference", dirPath + c.reference, "-o", dirPath + c.output,
                                          "--report", dirPath + c.report, "--", dirPath + c.input });
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_NE (result.out.find ("Wrote " + dirPath + c.output + " ("), std::string::npos) << result.out;
        EXPECT_EQ (readAudio (dirPath + c.output).length(), 4800);
        EXPECT_EQ (::access ((dirPath + c.report).c_str(), R_OK), 0) << "the report under its own name";
    }

    // A leading dash needs no "--" when it is an option's value, and an empty
    // -o never takes the next option as its name.
    const auto dashed = runProgram ({ binary, "./-dash.wav", "--reference", "--ref.wav", "-o", "-x.wav" }, {}, {}, dir.getFullPathName().toStdString());
    // This run has the test folder as its working directory, so "--ref.wav" and "-x.wav" reach the
    // program with the dash in front. Both follow an option that takes a value; the input, which
    // follows none, is written as "./-dash.wav".
    EXPECT_EQ (dashed.exitCode, 0) << dashed.err;
    EXPECT_EQ (readAudio (path ("-x.wav")).length(), 4800);
    const auto empty = runProgram ({ binary, path ("-dash.wav"), "-o", "", "--mix", "50" });
    // Had the empty value been skipped, "--mix" would have become the output's name and the run
    // would have ended differently. The input exists from the fourth case above, so the empty name
    // is the one thing wrong with it.
    EXPECT_EQ (empty.exitCode, 2);
    EXPECT_NE (empty.err.find ("-o needs a file name"), std::string::npos) << empty.err;
}

// One WAV, given as its bytes, and the start of the refusal it must meet. The message is compared
// after the input's name and "is damaged: ", so it has to begin exactly where the program's reason
// begins.
struct OpenDataCase
{
    const char* what;
    std::string bytes;
    const char* message;        // "" : rendered as it stands
};

TEST_F (RenderProgram, DataChunksThatDoNotStateTheirAudioAreTreatedAlikeFromAFileAndAPipe)
{
    // 12500 frames of 16-bit stereo after the data chunk's header.
    auto le32 = [] (std::uint32_t v) { std::string s; for (int i = 0; i < 4; ++i) s += (char) ((v >> (8 * i)) & 0xFF); return s; };
    // riffWav makes 4 bytes per frame, so 12500 frames are 50000 bytes whatever the header states.
    // The last case has the right length and 12 bytes of another chunk behind it; counted as
    // audio, they would add 3 frames to the 12500.
    const OpenDataCase cases[] = {
        { "stated 0, as a recorder that crashed leaves it", riffWav (12500, 16, 4, 0, SIZE_MAX),
          "its data chunk states 0 bytes but 50000 bytes of audio follow it (a recorder that stopped before completing its header?); --salvage renders all of it" },
        { "stated less than follows", riffWav (12500, 16, 4, 4000, SIZE_MAX), "its data chunk states 4000 bytes but 50000 bytes of audio follow it" },
        { "all ones", riffWav (12500, 16, 4, 0xFFFFFFFFu, SIZE_MAX), "its data chunk states no length (all ones" },
        { "whole, with a chunk after the data", riffWav (12500, 16, 4, 50000, SIZE_MAX) + "LIST" + le32 (4) + "INFO", "" },
    };

    for (const auto& c : cases)
    {
        // Written once for both ways in, so the file and the pipe deliver the same bytes and a
        // difference in the result can come only from how they are read.
        ASSERT_TRUE (file ("in.wav").replaceWithData (c.bytes.data(), c.bytes.size()));
        for (bool fromPipe : { false, true })
        {
            SCOPED_TRACE (std::string (c.what) + (fromPipe ? ", through a pipe" : ", from the file"));
            // Renders in.wav by the way under test. The old output goes first, so that an out.wav
            // found afterwards was written by this call and not by the one before it.
            auto render = [&] (const char* extra)
            {
                file ("out.wav").deleteFile();
                if (! fromPipe)
                {
                    // An empty extra must not be pushed as an argument, since the program would
                    // receive it as an empty name. In the shell command below it vanishes without
                    // such a check, because it stands there unquoted.
                    std::vector<std::string> args { binary, path ("in.wav"), "--no-reference", "-o", path ("out.wav") };
                    if (*extra != 0)
                        args.push_back (extra);
                    return runProgram (args);
                }
                // A shell pipeline ends with the exit code of its last command, so the code
                // checked below is the renderer's and not that of cat.
                return runProgram ({ "/bin/sh", "-c", "cat '" + path ("in.wav") + "' | '" + binary + "' - --no-reference -o '" + path ("out.wav") + "' " + extra });
            };
            const auto name = fromPipe ? std::string ("standard input") : path ("in.wav");

            if (*c.message == 0)
            {
                const auto plain = render ("");
                ASSERT_EQ (plain.exitCode, 0) << plain.err;
                EXPECT_EQ (plain.err.find ("warning"), std::string::npos) << plain.err;
                EXPECT_EQ (readAudio (path ("out.wav")).length(), 12500);
                continue;
            }

            const auto refused = render ("");
            // Exit code 1 stands for a file that cannot be rendered, as against 2 for a wrong
            // command. The same command with --salvage added must then succeed.
            EXPECT_EQ (refused.exitCode, 1);
            EXPECT_NE (refused.err.find (name + " is damaged: " + c.message), std::string::npos) << refused.err;
            EXPECT_FALSE (file ("out.wav").exists());

            const auto salvaged = render ("--salvage");
            ASSERT_EQ (salvaged.exitCode, 0) << salvaged.err;
            EXPECT_NE (salvaged.err.find ("warning: " + name + ": its data chunk states"), std::string::npos) << salvaged.err;
            // 50000 bytes / 4 bytes per frame = 12500 frames, and 12500 / 44100 Hz = 0.283 s,
            // shown as 0.28. The three damaged cases share these figures because they hold the
            // same audio behind different headers.
            EXPECT_NE (salvaged.err.find ("rendered all 50000 bytes of audio that follow it (0.28 s)"), std::string::npos) << salvaged.err;
            EXPECT_EQ (readAudio (path ("out.wav")).length(), 12500);
        }
    }
}

TEST_F (RenderProgram, StandardInputToStandardOutput)
{
    const auto input = noise (9000, 0.5, 3);
    writeAudio (path ("in.flac"), { input }, 44100.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    writeAudio (path ("ref.wav"), { noise (9000, 0.5, 4) }, 44100.0);

    // "-" in, "-" out: a WAV on standard output, every message on standard error.
    const auto piped = runProgram ({ binary, "-", "--reference", path ("ref.wav"), "--mix", "0", "-o", "-" }, path ("in.flac"), path ("out.wav"));
    ASSERT_EQ (piped.exitCode, 0) << piped.err;
    EXPECT_NE (piped.err.find ("Wrote standard output"), std::string::npos) << piped.err;
    const auto out = readAudio (path ("out.wav"));
    // The 24 bits are those of the FLAC input; the reference is a float file and has no say in it.
    EXPECT_EQ (out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // At --mix 0 the output has to be the input bit for bit. The comparison can be exact because
    // noise() yields 24-bit values, which FLAC and WAV at 24 bits both hold; a shift by a single
    // sample would fail it.
    EXPECT_EQ (out.channels[0], input);

    // --format names another one.
    const auto flac = runProgram ({ binary, "-", "--reference", path ("ref.wav"), "-o", "-", "--format", "flac" }, path ("in.flac"), path ("out.flac"));
    ASSERT_EQ (flac.exitCode, 0) << flac.err;
    EXPECT_EQ (readAudio (path ("out.flac")).format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);

    // A named pipe (what a shell's <(...) gives) is read like standard input;
    // a target that is no regular file is written into, not replaced.
    ASSERT_EQ (::mkfifo (path ("pipe").c_str(), 0600), 0);
    // Opening a named pipe for writing blocks until a reader opens the other end. In this thread
    // the wait would come before the program is started and never end, so the feeding has a thread
    // of its own.
    std::thread feeder ([this]
    {
        juce::MemoryBlock bytes;
        file ("in.flac").loadFileAsData (bytes);
        const int fd = ::open (path ("pipe").c_str(), O_WRONLY);
        if (fd >= 0)
        {
            (void) ::write (fd, bytes.getData(), bytes.getSize());
            ::close (fd);
        }
    });
    const auto fifo = runProgram ({ binary, path ("pipe"), "--reference", path ("ref.wav"), "-o", "/dev/null" });
    feeder.join();
    EXPECT_EQ (fifo.exitCode, 0) << fifo.err;
    // 9000 / 44100 Hz = 0.204 s, shown as 0.2. The device's name has no extension to choose a
    // format by, and the one expected is the input's.
    EXPECT_NE (fifo.out.find ("Wrote /dev/null (0.2 s, mono, 44100 Hz, FLAC, 24-bit"), std::string::npos) << fifo.out;
    struct stat devNull {};
    ASSERT_EQ (::stat ("/dev/null", &devNull), 0);
    // Had the program renamed a finished temporary over its target, as one may for a regular file,
    // /dev/null would now be a regular file.
    EXPECT_TRUE (S_ISCHR (devNull.st_mode));

    // Nothing on standard input is refused, not rendered as silence.
    const auto nothing = runProgram ({ binary, "-", "--no-reference", "-o", path ("x.wav") });
    EXPECT_EQ (nothing.exitCode, 1);
    EXPECT_NE (nothing.err.find ("standard input is empty"), std::string::npos) << nothing.err;
    EXPECT_FALSE (file ("x.wav").exists());
}

/** The largest file with no name (a temporary not yet linked into place)
    in folder that process pid has open; 0 when none. */
std::int64_t unnamedBytes (pid_t pid, const std::string& folder)
{
    std::int64_t most = 0;
    const auto fds = "/proc/" + std::to_string (pid) + "/fd";
    // The entries of /proc/PID/fd are links, one per open descriptor. A process that has already
    // ended has no such folder, which leaves the loop without entries and the result at 0.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (fds), false, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        const auto link = entry.getFile().getFullPathName().toStdString();
        char target[4096];
        // readlink does not end the text with a zero, so the string below is built with the length
        // it returns. A descriptor closed since the listing makes one of the two calls fail and is
        // passed over.
        const auto n = ::readlink (link.c_str(), target, sizeof (target) - 1);
        struct stat st {};
        if (n <= 0 || ::stat (link.c_str(), &st) != 0)
            continue;
        const std::string to (target, (size_t) n);
        // Linux adds " (deleted)" to the link of an open file that has no name. The slash after
        // the folder keeps out a neighbour whose name merely begins the same way.
        if (to.rfind (folder + "/", 0) == 0 && to.find (" (deleted)") != std::string::npos)
            most = std::max<std::int64_t> (most, st.st_size);
    }
    return most;
}

TEST_F (RenderProgram, AutoOnAStereoStreamStaysInSmallMemory)
{
    if (sanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory is not the program's";
    // 130 s of the demo (more than --auto's first two minutes) as a stereo
    // channel with a mono reference: the analysis' stretch alone is 66 MiB
    // as floats, so it must be read from the files, not held.
    const double rate = 48000.0;
    const auto demo = tarvelo::makeSnareDemo (rate);
    // Writes the demo over and over until 130 s are full, the last round cut to fit: 130 x 48000 =
    // 6240000 frames. An ASSERT in a lambda leaves the lambda alone, not the test.
    auto write = [&] (const std::string& name, bool stereo)
    {
        SF_INFO info {};
        info.samplerate = (int) rate;
        info.channels = stereo ? 2 : 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open (name.c_str(), SFM_WRITE, &info);
        ASSERT_NE (f, nullptr);
        std::vector<float> frames;
        for (size_t i = 0; i < demo.main.size(); ++i)
        {
            frames.push_back (stereo ? demo.main[i] : demo.side[i]);
            if (stereo)
                frames.push_back (0.8f * demo.main[i]);
        }
        const auto loop = (sf_count_t) demo.main.size();
        for (sf_count_t done = 0, total = (sf_count_t) (130.0 * rate); done < total; done += loop)
            ASSERT_EQ (sf_writef_float (f, frames.data(), std::min (loop, total - done)), std::min (loop, total - done));
        sf_close (f);
    };
    write (path ("channel.wav"), true);
    write (path ("reference.wav"), false);

    const auto r = runProgram ({ binary, "-", "--reference", path ("reference.wav"), "--auto", "-o", path ("out.wav") }, path ("channel.wav"));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE ((r.out + r.err).find ("the bleed path taken from the whole file"), std::string::npos) << r.out << r.err;
    // Two channels and a reference of 120 s at 48000 Hz are 3 x 5760000 floats, or 65.9 MiB. The
    // limit of 64 MiB lies just below that, so a program that held the stretch in memory could not
    // pass.
    EXPECT_LT (r.peakKilobytes, 64 * 1024) << "KiB at the peak";
}

TEST_F (RenderProgram, SignalsStopTheRenderAndLeaveNothingBehind)
{
    // Long enough that every signal arrives while it renders (about 100x real time).
    writeAudio (path ("long.wav"), { noise (48000 * 120, 0.3, 5) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeAudio (path ("ref.wav"), { noise (48000 * 120, 0.3, 6) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    file ("out.wav").replaceWithText ("earlier");

    // SIGKILL gives the program no chance to clean up: its temporaries have no name.
    const struct { int signal; int code; const char* message; } cases[] = {
        { SIGINT, 130, "interrupted (SIGINT)" }, { SIGTERM, 143, "stopped (SIGTERM)" }, { SIGHUP, 129, "hung up (SIGHUP)" },
        { SIGKILL, -1, "" } };
    // The codes follow the shell's rule of 128 plus the signal's number: 2 gives 130, 15 gives
    // 143, 1 gives 129. For SIGKILL the expected message is empty, and a search for an empty text
    // succeeds whatever was printed.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.signal);
        const auto before = listing();
        Program program ({ binary, path ("long.wav"), "--reference", path ("ref.wav"), "-o", path ("out.wav"), "--report", path ("r.json") });
        ASSERT_GT (program.id(), 0);

        // Wait for the output's temporary to grow: the render is under way.
        bool seen = false;
        // Polls for at most 2000 x 5 ms, about 10 s. The temporary counts from its first byte on,
        // and it has to be unnamed, so the test needs a temporary folder whose file system offers
        // files without a name.
        for (int i = 0; i < 2000 && ! seen; ++i)
        {
            seen = unnamedBytes (program.id(), dir.getFullPathName().toStdString()) > 0;
            if (! seen)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        ASSERT_TRUE (seen) << "no temporary output appeared";
        ASSERT_EQ (listing(), before) << "the temporary has no name";
        ASSERT_EQ (::kill (program.id(), c.signal), 0);
        const auto result = program.finish();

        EXPECT_EQ (result.exitCode, c.code);
        EXPECT_NE (result.err.find (c.message), std::string::npos) << result.err;
        // Neither a half-written output nor the report r.json may have appeared. The next check
        // shows the earlier output unreplaced, which also gives the following signal the same
        // starting point.
        EXPECT_EQ (listing(), before);
        EXPECT_EQ (file ("out.wav").loadFileAsString(), "earlier");
    }
}

TEST_F (RenderProgram, HiddenTemporariesOfProcessesThatAreGoneAreRemoved)
{
    // What a killed render leaves where files cannot be made without a name:
    // ".NAME.PID.XXXXXX.part". A process that has ended, and one that runs (this one).
    pid_t gone = -1;
    const char* argv[] = { "/bin/true", nullptr };
    ASSERT_EQ (::posix_spawn (&gone, "/bin/true", nullptr, nullptr, const_cast<char**> (argv), environ), 0);
    // The wait is needed for more than order: until its parent has collected it, an ended process
    // still holds its number and would pass for one that exists.
    ASSERT_EQ (::waitpid (gone, nullptr, 0), gone);
    // The three names differ in one thing at a time: the stale one has this target and a dead
    // process, the next a live process, the last another target. Just the first may be removed.
    const auto stale = ".out.wav." + std::to_string (gone) + ".a1b2c3.part";
    const auto running = ".out.wav." + std::to_string (::getpid()) + ".a1b2c3.part";
    const auto other = ".other.wav." + std::to_string (gone) + ".a1b2c3.part";
    for (const auto& name : { stale, running, other })
        file (name).replaceWithText ("half a render");

    writeAudio (path ("in.wav"), { noise (4800, 0.3, 5) }, 48000.0);
    const auto rendered = runProgram ({ binary, path ("in.wav"), "--no-reference", "-o", path ("out.wav") });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.err;
    EXPECT_FALSE (file (stale).exists());
    EXPECT_TRUE (file (running).exists());
    EXPECT_TRUE (file (other).exists()) << "another target's are left to a render of it";
}

TEST_F (RenderProgram, DemoReplacesOnlyTheFilesItWrote)
{
    const auto demo = runProgram ({ binary, "--demo", path ("demo") });
    EXPECT_EQ (demo.exitCode, 0) << demo.err;
    EXPECT_NE (demo.out.find ("dB where the reference sounded"), std::string::npos) << demo.out;
    EXPECT_TRUE (file ("demo/cleaned.wav").existsAsFile());

    // Its own files it renders again; a file of the user's of one of its
    // names, new or put in place of one of its own, it leaves alone, and
    // writes nothing.
    EXPECT_EQ (runProgram ({ binary, "--demo", path ("demo") }).exitCode, 0);
    // Gives the fourth case a demo folder of its own, so that the file exchanged in "demo" by the
    // third case does not cause its refusal.
    EXPECT_EQ (runProgram ({ binary, "--demo", path ("demo2") }).exitCode, 0);
    const struct { const char* what; const char* folder; const char* name; } cases[] = {
        { "the user's channel in a folder of their own", "mine", "channel.wav" },
        { "the user's reference", "mine2", "reference.wav" },
        { "a cleaned file put where the demo's was", "demo", "cleaned.wav" },
        { "a removed file put where the demo's was", "demo2", "removed.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = file (c.folder), users = folder.getChildFile (c.name);
        ASSERT_TRUE (folder.createDirectory());
        // deleteFile also returns true when there is nothing to delete, so one line serves the new
        // folders and those in which the demo's own file is replaced.
        ASSERT_TRUE (users.deleteFile() && users.replaceWithText ("the user's own"));
        const auto before = listing();
        const auto refused = runProgram ({ binary, "--demo", folder.getFullPathName().toStdString() });
        EXPECT_EQ (refused.exitCode, 1);
        EXPECT_NE (refused.err.find (users.getFullPathName().toStdString() + " is not a file the demo wrote; --demo leaves it as it is"),
                   std::string::npos) << refused.err;
        EXPECT_EQ (users.loadFileAsString(), "the user's own");
        // In "mine" and "mine2" one of the demo's names is taken and the others are free. An
        // unchanged listing shows that the check comes before the first file is written.
        EXPECT_EQ (listing(), before);

        const auto noClobber = runProgram ({ binary, "--demo", folder.getFullPathName().toStdString(), "--no-clobber" });
        EXPECT_EQ (noClobber.exitCode, 1);
        EXPECT_EQ (listing(), before);
    }

    // Told to, it replaces them.
    const auto told = runProgram ({ binary, "--demo", path ("mine"), "--overwrite" });
    EXPECT_EQ (told.exitCode, 0) << told.err;
    EXPECT_GT (readAudio (path ("mine/channel.wav")).length(), 0);
    // The input exists and the reference is settled, so the exit code 2 comes from --overwrite
    // being given without --demo.
    EXPECT_EQ (runProgram ({ binary, path ("mine/channel.wav"), "--no-reference", "--overwrite" }).exitCode, 2);
}

} // namespace
} // namespace tarvelo::render::test
