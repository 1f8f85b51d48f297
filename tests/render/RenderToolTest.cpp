// The tool's file handling, alignment, arguments and sessions, driven with a
// stand-in engine of known delay (the real engine's behaviour is tested in
// RealEngineTest.cpp, the program itself in RenderProgramTest.cpp).
#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "FakeEngine.h"
#include "RenderFixture.h"
#include "SampleReader.h"

namespace tarvelo::render::test
{
namespace
{

using RenderTool = RenderFixture;

// Input and output are compared sample by sample at the same index. With a delay of 1024 samples,
// the last 1024 of the 5000 leave the engine only after the input has ended, so this also covers
// the flush at the end.
TEST_F (RenderTool, FullMixIsTheEngineOutputWithItsDelayTakenOut)
{
    const auto kit = makeFakeKit (1024);
    const auto input = noise (5000, 0.5, 3);
    writeAudio (path ("in.wav"), { input }, 48000.0);
    writeAudio (path ("ref.wav"), { noise (5000, 0.5, 4) }, 48000.0);

    ASSERT_EQ (run (kit, { path ("in.wav"), "--reference", path ("ref.wav") }), 0) << stdErr;

    // Default name next to the input; the stand-in halves the signal.
    const auto out = readAudio (path ("in-cleaned.wav"));
    ASSERT_EQ (out.length(), (std::int64_t) input.size());
    // The comparison may be exact: both files are float WAVs, and halving a float of this size
    // changes its exponent and no digit of it. A delay wrong by one sample would fail at the first
    // index or soon after.
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (out.channels[0][i], input[i] * 0.5f) << i;
}

// The reference covers 2400 of the 4800 frames. The render must go on to the end of the input,
// with a warning and exit code 0, rather than stop where the reference does.
TEST_F (RenderTool, ShortReferenceIsContinuedWithSilenceAndSaysSo)
{
    const auto kit = makeFakeKit (64);
    const auto input = noise (4800, 0.5, 3);
    writeAudio (path ("in.wav"), { input }, 48000.0);
    writeAudio (path ("ref.wav"), { noise (2400, 0.5, 4) }, 48000.0);

    ASSERT_EQ (run (kit, { path ("in.wav"), "--reference", path ("ref.wav"), "-o", path ("out.wav") }), 0) << stdErr;
    EXPECT_NE (stdErr.find ("shorter than the input; it is continued with silence"), std::string::npos) << stdErr;

    const auto out = readAudio (path ("out.wav"));
    ASSERT_EQ (out.length(), 4800);
    // Past the reference's end the side-chain is still connected (silence), so the whole file is halved.
    EXPECT_EQ (out.channels[0][4000], input[4000] * 0.5f);
}

TEST_F (RenderTool, ReportCarriesTheFiguresOfTheRenderAsNumbers)
{
    const auto kit = makeFakeKit (512);
    writeAudio (path ("in.wav"), { noise (48000, 0.5, 1), noise (48000, 0.5, 2) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeAudio (path ("ref.wav"), { noise (48000, 0.5, 4) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24);

    ASSERT_EQ (run (kit, { path ("in.wav"), "--reference", path ("ref.wav"), "--strength", "80",
                           "-o", path ("out.wav"), "--report", path ("r.json") }), 0) << stdErr;

    // One file's report has the shape of a session's.
    const auto report = juce::JSON::parse (file ("r.json"));
    ASSERT_EQ (report["files"].size(), 1);
    EXPECT_EQ ((int) report["succeeded"], 1);
    EXPECT_EQ ((int) report["failed"], 0);
    EXPECT_EQ ((int) report["jobs"], 1);
    EXPECT_GT ((double) report["renderSeconds"], 0.0);
    const auto json = report["files"][0];
    EXPECT_TRUE ((bool) json["ok"]);
    // The delay given to makeFakeKit above. The sample count below it is per channel: 48000, not
    // 96000 for the two.
    EXPECT_EQ ((int) json["latency"], 512);
    EXPECT_EQ ((juce::int64) json["samples"], 48000);
    EXPECT_EQ ((int) json["channels"], 2);
    EXPECT_EQ (json["format"].toString(), "WAV, 24-bit integer");
    // The stand-in takes away half everywhere: the engine's average and the
    // change measured on the file agree; without "ref" in its figures every
    // window with sound counts.
    EXPECT_NEAR ((double) json["engineReduction"], 6.0206, 1e-3);
    EXPECT_NEAR ((double) json["measuredChange"], -6.0206, 1e-3);
    EXPECT_EQ (json["engineReductionWhere"].toString(), "sound");
    ASSERT_EQ (json["engineBandReduction"].size(), 96);
    EXPECT_NEAR ((double) json["engineBandReduction"][50], 6.0206, 1e-3);
    EXPECT_NEAR ((double) json["bandHz"][95], 20000.0, 1e-6);
    EXPECT_GT ((double) json["realTimeFactor"], 0.0);
    // JUCE reads a number without a decimal point as an integer and one in quotes as a string.
    // isDouble therefore holds only if the report writes the setting as a number with a fraction
    // or exponent.
    EXPECT_TRUE (json["settings"]["strength"].isDouble()) << "numbers are numbers";
    EXPECT_EQ ((double) json["settings"]["strength"], 80.0);
    EXPECT_EQ (json["settings"]["mode"].toString(), "reference");
    EXPECT_NE (stdOut.find ("Reduction: 6.0 dB where the channel sounded, the engine's own figure"), std::string::npos) << stdOut;
    EXPECT_NE (stdOut.find ("the file written is 6.0 dB quieter than the input"), std::string::npos) << stdOut;
}

//==============================================================================
struct ErrorCase
{
    const char* what;
    // The placeholders are needed because the table is written before the paths can be: the test's
    // folder has a new name in each run. "IN" and "REF" must be the whole argument, "DIR/" its
    // beginning.
    std::vector<std::string> args;      // "IN", "REF", "DIR/" are replaced by paths
    const char* message;
    // 1 where the command is well formed but a file or folder stands in the way, 2 where the
    // command itself is refused, be it for a bad value or for names that clash.
    int code;
    // The tool insists on a decision about the reference, and without one would stop there before
    // it reached the mistake under test. The two cases about that very demand set this to true.
    bool bare = false;      // as it stands: no --no-reference added where no --reference is given
};

// Runs each wrong command against the same small set of files and checks the exit code, the
// message, an empty standard output and an unchanged folder. A new case needs a line in the table,
// and a file here if it relies on one.
TEST_F (RenderTool, BadCommandsFailClearlyAndLeaveNothingBehind)
{
    const auto kit = makeFakeKit (256);
    writeAudio (path ("in.wav"), { noise (4800, 0.5, 1) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeAudio (path ("ref.wav"), { noise (4800, 0.5, 2) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The same noise as ref.wav under another rate, so that the rate is the one thing wrong with
    // it.
    writeAudio (path ("ref96.wav"), { noise (4800, 0.5, 2) }, 96000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeAudio (path ("three.wav"), { noise (480, 0.5, 1), noise (480, 0.5, 2), noise (480, 0.5, 3) }, 48000.0);
    file ("text.wav").replaceWithText ("not audio");
    file ("sub").createDirectory();
    ASSERT_EQ (::symlink (path ("in.wav").c_str(), path ("link.wav").c_str()), 0);
    // A hard link is a second name for the same file, with nothing in the path to show it. To
    // refuse it the tool has to compare the files themselves, not their resolved names.
    ASSERT_EQ (::link (path ("in.wav").c_str(), path ("hard.wav").c_str()), 0);

    // Each case should hold a single mistake, or another message may come first. For instance
    // "learn backwards" stays within the 0.1 s of in.wav (4800 / 48000 Hz), so only the order of
    // 0.08 and 0.02 is wrong, while "learn past the end" has its order right.
    const ErrorCase cases[] = {
        { "missing input", { "DIR/none.wav" }, "none.wav: no such file", 1 },
        { "input is a folder", { "DIR/sub" }, "it is a folder", 1 },
        { "unreadable input", { "DIR/text.wav" }, "text.wav: not an audio file it can read", 1 },
        { "three channels", { "DIR/three.wav", "-o", "DIR/o.wav" }, "has 3 channels; mono and stereo files only", 1 },
        { "reference at another rate", { "IN", "--reference", "DIR/ref96.wav" }, "the reference runs at 96000 Hz and the input at 48000 Hz", 1 },
        { "missing reference", { "IN", "--reference", "DIR/none.wav" }, "no such file", 1 },
        { "output is the input", { "IN", "-o", "IN" }, "refusing to write over it", 2 },
        { "output spelled differently", { "IN", "-o", "DIR/sub/../in.wav" }, "refusing to write over it", 2 },
        { "output through a link", { "IN", "-o", "DIR/link.wav" }, "refusing to write over it", 2 },
        { "output is a hard link", { "IN", "-o", "DIR/hard.wav" }, "refusing to write over it", 2 },
        { "output is the reference", { "IN", "--reference", "REF", "-o", "REF" }, "is the reference", 2 },
        { "report over the input", { "IN", "-o", "DIR/o.wav", "--report", "IN" }, "refusing to write over it", 2 },
        { "strength too high", { "IN", "--strength", "250" }, "--strength: 250 is outside its range 0 to 200 %", 2 },
        { "mix below range", { "IN", "--mix=-1" }, "--mix: -1 is outside its range 0 to 100 %", 2 },
        { "not a number", { "IN", "--strength", "12x" }, "--strength: \"12x\" is not a number", 2 },
        { "unknown choice", { "IN", "--mode", "loud" }, "--mode: \"loud\" is not one of reference|gate", 2 },
        { "value missing", { "IN", "--strength" }, "--strength needs a value", 2 },
        { "empty output name", { "IN", "-o", "", "--strength", "50" }, "-o needs a file name (it was given an empty one)", 2 },
        { "unknown option", { "IN", "--frobnicate" }, "unknown option --frobnicate", 2 },
        { "learn without reference", { "IN", "--learn", "0:1" }, "--learn needs --reference", 2 },
        { "learn backwards", { "IN", "--reference", "REF", "--learn", "0.08:0.02" }, "must start at 0 s or later and end after it starts", 2 },
        { "learn past the end", { "IN", "--reference", "REF", "--learn", "0:5" }, "in.wav is only 0.1 s long", 1 },
        { "unknown output type", { "IN", "-o", "DIR/out.mp3" }, "cannot write \".mp3\" files", 2 },
        { "Ogg of integers", { "IN", "-o", "DIR/out.ogg", "--bits", "16" }, "Ogg holds Vorbis or Opus", 2 },
        { "unknown format", { "IN", "--format", "mp3" }, "--format: \"mp3\" is not one of wav|", 2 },
        { "output folder missing", { "IN", "-o", "DIR/nowhere/out.wav" }, "does not exist", 1 },
        { "profile that is not one", { "IN", "--profile-in", "DIR/text.wav" }, "is not a bleed profile", 1 },
        { "standard input twice", { "-", "--reference", "-", "-o", "DIR/o.wav" }, "standard input (-) can be read only once", 2 },
        { "standard input without -o", { "-" }, "reading standard input needs -o", 2 },
        { "demo with an input", { "--demo", "DIR/d", "IN" }, "--demo brings its own files", 2 },
        { "a session into a file", { "IN", "REF", "-o", "DIR/o.wav" }, "several inputs go into a folder", 2 },
        { "two inputs into one file", { "IN", "DIR/sub/../in.wav", "-o", "DIR/sub" }, "would both be written to", 2 },
        { "session to standard output", { "IN", "REF", "-o", "-" }, "takes a single render", 2 },
        { "no reference", { "IN" }, "no --reference: give the leaking instrument's close mic (--reference FILE), or --no-reference", 2, true },
        { "no reference in a session", { "IN", "REF", "-o", "DIR/sub" }, "no --reference", 2, true },
        { "both reference and none", { "IN", "--reference", "REF", "--no-reference" }, "--no-reference and --reference contradict", 2 },
        { "hexadecimal", { "IN", "--strength", "0x10" }, "--strength: \"0x10\" is not a number", 2 },
        { "infinity", { "IN", "--mix", "inf" }, "--mix: \"inf\" is not a number", 2 },
        { "leading space", { "IN", "--strength", " 50" }, "is not a number", 2 },
        { "hexadecimal jobs", { "IN", "REF", "-o", "DIR/sub", "-j", "0x2" }, "--jobs: \"0x2\" is not a whole number", 2 },
        { "hexadecimal passage", { "IN", "--reference", "REF", "--learn", "0x1:2" }, "is not START:END in seconds", 2 },
    };

    // Taken after the last file of the set has been made. Every case is compared with this one
    // listing, so a file left by one case would also fail those after it.
    const auto before = listing();
    const auto inputBefore = file ("in.wav").loadFileAsString();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<std::string> args;
        // A copy, since the table is const and the placeholders are replaced in place.
        for (auto a : c.args)
        {
            if (a.rfind ("DIR/", 0) == 0)
                a = path (a.substr (4));
            if (a == "IN") a = path ("in.wav");
            if (a == "REF") a = path ("ref.wav");
            args.push_back (a);
        }
        // Put in front and not at the end: after { "IN", "--strength" } it would be taken as the
        // value that the case leaves out. The search for "--reference" matches whole arguments, so
        // a case that has it keeps its own choice.
        if (! c.bare && std::find (args.begin(), args.end(), "--reference") == args.end())
            args.insert (args.begin(), "--no-reference");
        EXPECT_EQ (run (kit, args), c.code);
        EXPECT_NE (stdErr.find (c.message), std::string::npos) << stdErr;
        EXPECT_TRUE (stdOut.empty()) << stdOut;
        EXPECT_EQ (listing(), before);
    }
    EXPECT_EQ (file ("in.wav").loadFileAsString(), inputBefore);
}

//==============================================================================
struct DamageCase
{
    // Printed with a failure, to tell which row of the table it came from.
    const char* what;
    const char* name;
    const char* message;
    // False where nothing can be rendered even on request. The test then expects --salvage to be
    // refused as well, again without a new file.
    bool salvageable;
    // -1 stands for a count that is not known beforehand, as it depends on where the cut falls
    // among the compressed blocks. The test then asks for more than 0 and fewer than the 48000
    // frames stated.
    std::int64_t salvagedFrames;    // what --salvage renders
};

// Builds eight files, each damaged in its own way, and runs every one twice: plainly, which must
// fail and write nothing, and with --salvage, which must either render what is there with a
// warning or fail the same way.
TEST_F (RenderTool, DamagedFilesAreRefusedOrSalvagedUpToWhatIsThere)
{
    const auto kit = makeFakeKit (128);
    // 66000 frames stated (1.50 s), 100 000 bytes kept: 24989 whole frames present.
    auto writeBytes = [this] (const char* name, const std::string& bytes) { ASSERT_TRUE (file (name).replaceWithData (bytes.data(), bytes.size())); };
    // riffWav puts 44 bytes of header before the audio, so 100000 - 44 = 99956 bytes are left, or
    // 24989 frames of 4 bytes. At 44100 Hz that is 0.57 s of the 66000 / 44100 = 1.50 s stated,
    // the two figures in the expected message.
    writeBytes ("cut.wav", riffWav (66000, 16, 4, 264000, 100000));
    // A data chunk that claims almost 4 GB in a file of 50 KB.
    writeBytes ("claims.wav", riffWav (12500, 16, 4, 0xF0000000u, SIZE_MAX));
    writeBytes ("ones.wav", riffWav (12500, 16, 4, 0xFFFFFFFFu, SIZE_MAX));
    // 13 bits in frames of 3 bytes for two channels: no reader can make sense of it.
    writeBytes ("odd.wav", riffWav (1000, 13, 3, 3000, SIZE_MAX));
    // Two bytes more than 10000 whole frames.
    auto partial = riffWav (10001, 16, 4, 40002, SIZE_MAX);
    // The header states 40002 bytes, and dropping 2 of the 40004 leaves just as many. Length and
    // content agree, so what remains to complain of is the last frame, which has 2 of its 4 bytes.
    writeBytes ("partial.wav", partial.substr (0, partial.size() - 2));
    file ("empty.wav").create();

    // Compressed files cut to 60 %.
    writeAudio (path ("whole.flac"), { noise (48000, 0.5, 1), noise (48000, 0.5, 2) }, 48000.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    writeAudio (path ("whole.ogg"), { noise (48000, 0.5, 1) }, 48000.0, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    for (auto name : { "whole.flac", "whole.ogg" })
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file (name).loadFileAsData (bytes));
        // Whole bytes are cut off the end, so the header still states the full length. The
        // complete file is deleted next, which leaves the folder with nothing but the cut ones.
        file (juce::String ("cut") + file (name).getFileExtension()).replaceWithData (bytes.getData(), bytes.getSize() * 6 / 10);
        file (name).deleteFile();
    }

    // For the 13-bit case, a sample of 13 bits takes 2 bytes and a stereo frame therefore 4, where
    // the header says 3. Frames cannot be told apart with such a header, so there is nothing to
    // salvage.
    const DamageCase cases[] = {
        { "WAV cut short", "cut.wav", "is damaged: it states 1.50 s of audio but holds only 0.57 s", true, 24989 },
        { "length beyond the file", "claims.wav", "is damaged: it states", true, 12500 },
        { "length of all ones", "ones.wav", "is damaged: its data chunk states no length (all ones", true, 12500 },
        { "13-bit format", "odd.wav", "its format header is inconsistent (13 bits per sample, 2 channels, frames of 3 bytes)", false, 0 },
        { "incomplete last frame", "partial.wav", "ends in an incomplete frame (2 of 4 bytes)", true, 10000 },
        { "empty file", "empty.wav", "not an audio file it can read", false, 0 },
        { "FLAC cut short", "cut.flac", "is damaged: it states 1.00 s but holds only", true, -1 },
        { "Ogg cut short", "cut.ogg", "ends without its end-of-stream mark", false, 0 },     // the decoder gives none of it
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Listed anew for every file, before its first run. Both the refused run and a refused
        // --salvage are held against it.
        const auto before = listing();
        EXPECT_EQ (run (kit, { "--no-reference", path (c.name), "-o", path ("out.wav") }), 1);
        EXPECT_NE (stdErr.find (c.message), std::string::npos) << stdErr;
        EXPECT_NE (stdErr.find (c.name), std::string::npos) << "the message names the file: " << stdErr;
        EXPECT_EQ (listing(), before);

        // The same command plus one option, so the difference in outcome is that option's doing.
        const int salvaged = run (kit, { "--no-reference", path (c.name), "-o", path ("out.wav"), "--salvage" });
        if (! c.salvageable)
        {
            EXPECT_EQ (salvaged, 1);
            EXPECT_EQ (listing(), before);
            continue;
        }
        ASSERT_EQ (salvaged, 0) << stdErr;
        EXPECT_NE (stdErr.find ("warning: "), std::string::npos) << stdErr;
        EXPECT_NE (stdErr.find ("rendered"), std::string::npos) << stdErr;
        const auto out = readAudio (path ("out.wav"));
        if (c.salvagedFrames >= 0)
            EXPECT_EQ (out.length(), c.salvagedFrames);
        else
            EXPECT_TRUE (out.length() > 0 && out.length() < 48000) << out.length();     // never longer than the data
        // Removed so that the next case starts without an output: a file left here would be in its
        // listing, and a half-written one of the same name would go unnoticed.
        file ("out.wav").deleteFile();
    }
}

//==============================================================================
/** What a file's own chunks say of cue names, loop ids, AIFF markers and
    instrument: read here byte by byte, apart from the tool and the library. */
struct ChunkView
{
    std::map<std::uint32_t, std::string> labels;            // WAV labl: cue id -> name
    std::vector<std::uint32_t> loopIds;                     // WAV smpl
    std::map<int, std::pair<std::uint32_t, std::string>> markers;   // AIFF MARK: id -> position, name
    std::vector<int> instrument;                            // AIFF INST: base note, then sustain mode, begin, end
};

// Walks the chunks of a WAV or AIFF file and keeps those the metadata test compares. Both share
// one layout, a 4-byte name, a 4-byte size and the body; they differ in byte order, which the
// first four bytes of the file decide.
ChunkView viewChunks (const juce::File& f)
{
    ChunkView v;
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    const auto* b = static_cast<const std::uint8_t*> (block.getData());
    const size_t size = block.getSize();
    // "FORM" opens an AIFF file, whose numbers have the high byte first; a RIFF file has the low
    // byte first. The size test keeps the comparison within a file shorter than four bytes.
    const bool big = size >= 4 && std::memcmp (b, "FORM", 4) == 0;
    auto u32 = [&] (size_t at) { return big ? (std::uint32_t) b[at] << 24 | (std::uint32_t) b[at + 1] << 16 | (std::uint32_t) b[at + 2] << 8 | b[at + 3]
                                             : (std::uint32_t) b[at] | (std::uint32_t) b[at + 1] << 8 | (std::uint32_t) b[at + 2] << 16 | (std::uint32_t) b[at + 3] << 24; };
    // High byte first without asking, as it serves the MARK and INST chunks of AIFF alone. The
    // cast to 16 bits brings out the sign.
    auto s16 = [&] (size_t at) { return (int) (std::int16_t) (b[at] << 8 | b[at + 1]); };
    // The first 12 bytes are the container's name, its size and the file type. From there on, a
    // step needs at least the 8 bytes of a chunk's name and size.
    for (size_t off = 12; off + 8 <= size;)
    {
        const auto n = u32 (off + 4);
        const size_t body = off + 8;
        if (body + n > size)
            break;
        // The list's body starts with its type, "adtl", and holds sub-chunks of the same layout.
        // In a label, the 8 bytes of name and size are followed by the cue's id and then the text,
        // which is read up to its zero, hence the offsets 8 and 12.
        if (std::memcmp (b + off, "LIST", 4) == 0 && std::memcmp (b + body, "adtl", 4) == 0)
            for (size_t p = body + 4; p + 12 <= body + n; p += 8 + u32 (p + 4) + (u32 (p + 4) & 1u))
                if (std::memcmp (b + p, "labl", 4) == 0)
                    v.labels[u32 (p + 8)] = std::string (reinterpret_cast<const char*> (b + p + 12));
        // The number of loops is at byte 28 of this chunk and the loops start at byte 36, 24 bytes
        // each. The id kept here is the first field of a loop.
        if (std::memcmp (b + off, "smpl", 4) == 0)
            for (std::uint32_t i = 0; i < u32 (body + 28); ++i)
                v.loopIds.push_back (u32 (body + 36 + 24 * i));
        // The chunk opens with a 2-byte count. A marker is a 2-byte id, a 4-byte position, one
        // byte for the length of the name and the name itself, without a closing zero.
        if (std::memcmp (b + off, "MARK", 4) == 0)
            for (size_t p = body + 2, i = 0; i < (size_t) (b[body] << 8 | b[body + 1]); ++i)
            {
                v.markers[s16 (p)] = { u32 (p + 2), std::string (reinterpret_cast<const char*> (b + p + 7), b[p + 6]) };
                // Length byte and name together are padded to an even size. "Verse" takes 1 + 5 =
                // 6 bytes and needs no padding, a step of 12; "Chorus" takes 1 + 6 = 7 and gets
                // one byte more, a step of 14.
                p += 7 + (size_t) b[p + 6] + (((size_t) b[p + 6] + 1) & 1u);
            }
        // Byte 8 is where the sustain loop begins: its mode, then the ids of the markers at its
        // two ends. These are ids and not positions, so a caller has to look them up in markers.
        if (std::memcmp (b + off, "INST", 4) == 0)
            v.instrument = { (int) (std::int8_t) b[body], s16 (body + 8), s16 (body + 10), s16 (body + 12) };
        // A chunk of odd size is followed by a padding byte that its size does not count. Without
        // adding it, the walk would read the next name one byte too early.
        off = body + n + (n & 1u);
    }
    return v;
}

//==============================================================================
TEST_F (RenderTool, MetadataIsCarriedWhereTheFormatHoldsIt)
{
    const auto kit = makeFakeKit (300);
    {
        SF_INFO info {};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open (path ("take.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE (f, nullptr);
        SF_BROADCAST_INFO bext {};
        std::strcpy (bext.description, "Snare top, take 3");
        std::strcpy (bext.originator, "Studio B");
        std::strcpy (bext.origination_date, "2026-12-20");
        // As 2^32 is 4294967296, this splits into a high word of 1 and a low word of 705032827. A
        // tool that dropped the high word would be caught.
        const std::uint64_t timeReference = 5'000'000'123ull;        // past 32 bits: a day at 96 kHz is 8.3e9
        bext.time_reference_low = (std::uint32_t) timeReference;
        bext.time_reference_high = (std::uint32_t) (timeReference >> 32);
        bext.version = 1;
        // libsndfile accepts the broadcast extension only before audio has been written, so this
        // and the other metadata come ahead of the frames.
        ASSERT_EQ (sf_command (f, SFC_SET_BROADCAST_INFO, &bext, sizeof (bext)), SF_TRUE);
        sf_set_string (f, SF_STR_TITLE, "Snare é");
        sf_set_string (f, SF_STR_ARTIST, "The Band");
        sf_set_string (f, SF_STR_COMMENT, "close mic");
        SF_CUES cues {};
        cues.cue_count = 2;
        for (int i = 0; i < 2; ++i)
        {
            cues.cue_points[i].indx = i + 1;
            cues.cue_points[i].position = (std::uint32_t) (1000 + 2000 * i);
            cues.cue_points[i].fcc_chunk = 0x61746164;
            cues.cue_points[i].sample_offset = cues.cue_points[i].position;
        }
        sf_command (f, SFC_SET_CUE, &cues, sizeof (cues));
        SF_INSTRUMENT instrument {};
        instrument.basenote = 38;
        instrument.velocity_hi = 127;
        instrument.key_hi = 127;
        instrument.loop_count = 1;
        instrument.loops[0] = { SF_LOOP_FORWARD, 100, 4000, 0 };
        sf_command (f, SFC_SET_INSTRUMENT, &instrument, sizeof (instrument));
        // Two channels of 9600 frames at one constant level. The sound does not matter here; the
        // length must reach past the last cue at 3000 and the loop's end at 4000.
        std::vector<int> frames (2 * 9600, 1 << 20);
        sf_writef_int (f, frames.data(), 9600);
        sf_close (f);
    }
    {
        // What a recorder adds that the library does not write: cue names
        // (LIST/adtl/labl) and the cue id its loop stands on (16).
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file ("take.wav").loadFileAsData (bytes));
        auto* b = static_cast<std::uint8_t*> (bytes.getData());
        auto le = [] (std::uint32_t v) { std::string t; for (int i = 0; i < 4; ++i) t += (char) (v >> (8 * i)); return t; };
        bool patched = false;
        // Steps through the chunks as viewChunks does, to find the sampler chunk and overwrite the
        // id in its first loop: 8 bytes of name and size, then 36 bytes to the loop. The size
        // stays the same, so nothing else moves.
        for (size_t off = 12; off + 8 <= bytes.getSize();)
        {
            const std::uint32_t n = b[off + 4] | b[off + 5] << 8 | b[off + 6] << 16 | (std::uint32_t) b[off + 7] << 24;
            if (std::memcmp (b + off, "smpl", 4) == 0)
            {
                std::memcpy (b + off + 8 + 36, le (16).data(), 4);
                patched = true;
            }
            off += 8 + n + (n & 1u);
        }
        // Without this a file that had no sampler chunk would go on unpatched, and the check for
        // id 16 further down would fail with no hint of the cause.
        ASSERT_TRUE (patched);
        // The sizes count the 4-byte id and the text with its zero: 4 + 6 = 10 for "Verse", 4 + 7
        // = 11 for "Chorus". The odd 11 calls for a padding byte, the second zero there. The
        // lengths are passed to std::string because it would otherwise stop at the first zero.
        std::string labels = "labl" + le (10) + le (1) + std::string ("Verse\0", 6) + "labl" + le (11) + le (2) + std::string ("Chorus\0\0", 8);
        const std::string list = "LIST" + le ((std::uint32_t) (4 + labels.size())) + "adtl" + labels;
        bytes.append (list.data(), list.size());
        // The file has grown by the list, so the size at its front has to grow too. It counts what
        // follows the name and the size field themselves, the total less 8.
        const auto riff = le ((std::uint32_t) bytes.getSize() - 8);
        // Fetched again, since append may have moved the block and left the earlier pointer
        // invalid.
        std::memcpy (b = static_cast<std::uint8_t*> (bytes.getData()), "RIFF", 4);
        std::memcpy (b + 4, riff.data(), 4);
        ASSERT_TRUE (file ("take.wav").replaceWithData (bytes.getData(), bytes.getSize()));
    }

    // The part of the metadata that libsndfile hands out. Names of cues and ids of loops are not
    // in it; viewChunks supplies those from the bytes.
    struct Read
    {
        bool hasBext = false;
        std::uint64_t timeReference = 0;
        std::string description, title, artist, comment;
        std::vector<std::uint32_t> cuePositions;
        int loops = 0, baseNote = 0;
        std::uint32_t loopEnd = 0;
    };
    // Reads a file's metadata with libsndfile, not through the tool. What a file lacks stays at
    // its default, and a file that cannot be opened gives a Read with nothing set, so the checks
    // fail on their values.
    auto readMeta = [] (const std::string& name)
    {
        Read r;
        SF_INFO info {};
        SNDFILE* f = sf_open (name.c_str(), SFM_READ, &info);
        if (f == nullptr)
            return r;
        SF_BROADCAST_INFO bext {};
        r.hasBext = sf_command (f, SFC_GET_BROADCAST_INFO, &bext, sizeof (bext)) == SF_TRUE;
        r.timeReference = (std::uint64_t) bext.time_reference_high << 32 | bext.time_reference_low;
        r.description = bext.description;
        // sf_get_string returns null for a tag the file does not have, and a std::string cannot be
        // built from null.
        auto str = [f] (int id) { const char* s = sf_get_string (f, id); return s != nullptr ? std::string (s) : std::string(); };
        r.title = str (SF_STR_TITLE);
        r.artist = str (SF_STR_ARTIST);
        r.comment = str (SF_STR_COMMENT);
        SF_CUES cues {};
        if (sf_command (f, SFC_GET_CUE, &cues, sizeof (cues)) == SF_TRUE)
            for (std::uint32_t i = 0; i < cues.cue_count; ++i)
                r.cuePositions.push_back (cues.cue_points[i].position);
        SF_INSTRUMENT instrument {};
        if (sf_command (f, SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE)
        {
            r.loops = instrument.loop_count;
            r.baseNote = instrument.basenote;
            r.loopEnd = instrument.loops[0].end;
        }
        sf_close (f);
        return r;
    };

    // WAV in, WAV out: everything, with the time reference that spots the
    // stem back into its session (the output is aligned sample for sample).
    ASSERT_EQ (run (kit, { "--no-reference", path ("take.wav"), "-o", path ("clean.wav") }), 0) << stdErr;
    const auto wav = readMeta (path ("clean.wav"));
    EXPECT_TRUE (wav.hasBext);
    EXPECT_EQ (wav.timeReference, 5'000'000'123ull);
    EXPECT_EQ (wav.description, "Snare top, take 3");
    EXPECT_EQ (wav.title, "Snare é");
    EXPECT_EQ (wav.artist, "The Band");
    EXPECT_EQ (wav.comment, "close mic");
    EXPECT_EQ (wav.cuePositions, (std::vector<std::uint32_t> { 1000, 3000 }));
    EXPECT_EQ (wav.loops, 1);
    EXPECT_EQ (wav.baseNote, 38);
    EXPECT_EQ (wav.loopEnd, 4000u);
    // The phrase belongs to the warning about metadata a format has no place for. From WAV to WAV
    // there is nothing to warn of.
    EXPECT_EQ (stdErr.find ("cannot hold"), std::string::npos) << stdErr;
    const auto wavChunks = viewChunks (file ("clean.wav"));
    EXPECT_EQ (wavChunks.labels, (std::map<std::uint32_t, std::string> { { 1, "Verse" }, { 2, "Chorus" } }));
    // The id written by hand above. It must come through as it was, neither renumbered nor
    // replaced by that of a cue.
    EXPECT_EQ (wavChunks.loopIds, (std::vector<std::uint32_t> { 16 }));

    // AIFF holds the cues as named markers and the loop in its instrument
    // chunk (on markers of its own), not the broadcast extension: one
    // warning says so. Back into WAV, the names and the loop return.
    ASSERT_EQ (run (kit, { "--no-reference", path ("take.wav"), "-o", path ("clean.aiff") }), 0) << stdErr;
    EXPECT_NE (stdErr.find ("AIFF, 24-bit integer cannot hold the broadcast extension (bext, with its time reference) of "), std::string::npos) << stdErr;
    EXPECT_EQ (stdErr.find ("cue"), std::string::npos) << stdErr;
    const auto aiff = viewChunks (file ("clean.aiff"));
    // Two cues and the two ends of the loop, for an AIFF loop refers to markers and holds no
    // positions of its own.
    ASSERT_EQ (aiff.markers.size(), 4u);
    EXPECT_EQ (aiff.markers.at (1), (std::pair<std::uint32_t, std::string> { 1000, "Verse" }));
    EXPECT_EQ (aiff.markers.at (2), (std::pair<std::uint32_t, std::string> { 3000, "Chorus" }));
    ASSERT_EQ (aiff.instrument.size(), 4u);
    EXPECT_EQ (aiff.instrument[0], 38);
    EXPECT_EQ (aiff.instrument[1], 1);          // forward
    // The instrument chunk gives the marker's id and the marker gives the position. The ids of the
    // loop's markers are left open here; only where they lead is fixed.
    EXPECT_EQ (aiff.markers.at (aiff.instrument[2]).first, 100u);
    EXPECT_EQ (aiff.markers.at (aiff.instrument[3]).first, 4000u);
    EXPECT_EQ (readAudio (path ("clean.aiff")).length(), 9600);
    // Takes the AIFF as its input, so what arrives in back.wav has passed through markers and
    // instrument chunk and shows that the tool reads them as well as it writes them.
    ASSERT_EQ (run (kit, { "--no-reference", path ("clean.aiff"), "-o", path ("back.wav") }), 0) << stdErr;
    const auto back = readMeta (path ("back.wav"));
    EXPECT_EQ (back.loops, 1);
    EXPECT_EQ (back.loopEnd, 4000u);
    EXPECT_EQ (back.baseNote, 38);
    const auto backChunks = viewChunks (file ("back.wav"));
    EXPECT_EQ (backChunks.labels.at (1), "Verse");
    EXPECT_EQ (backChunks.labels.at (2), "Chorus");

    // FLAC holds the text tags only, and one warning names all it left behind.
    ASSERT_EQ (run (kit, { "--no-reference", path ("take.wav"), "-o", path ("clean.flac") }), 0) << stdErr;
    const auto flac = readMeta (path ("clean.flac"));
    EXPECT_EQ (flac.title, "Snare é");
    EXPECT_FALSE (flac.hasBext);
    EXPECT_NE (stdErr.find ("warning: FLAC, 24-bit integer cannot hold the broadcast extension (bext, with its time reference), "
                            "the cue points with their names and the loop points (smpl) of "), std::string::npos) << stdErr;
    // One line break means one line on standard error: the three kinds of metadata share a single
    // warning instead of getting one each.
    EXPECT_EQ (std::count (stdErr.begin(), stdErr.end(), '\n'), 1) << stdErr;
}

//==============================================================================
TEST_F (RenderTool, OutputsAreReplacedSafely)
{
    const auto kit = makeFakeKit (64);
    writeAudio (path ("in.wav"), { noise (2400, 0.5, 1) }, 48000.0);
    file ("real").createDirectory();
    file ("real/out.wav").replaceWithText ("earlier");
    // A mode that a newly made file would not have under a usual umask, so finding it again later
    // shows that it was carried over.
    ASSERT_EQ (::chmod (path ("real/out.wav").c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root)
    {
        // Only root may give a file to any group it likes, so this part is left out for other
        // users. An owner of -1 leaves the owner as it is.
        ASSERT_EQ (::chown (path ("real/out.wav").c_str(), (uid_t) -1, 1), 0);
    }
    // The link's target is relative and is resolved from the folder the link is in. A tool that
    // resolved it from its own working directory would miss real/out.wav.
    ASSERT_EQ (::symlink ("real/out.wav", path ("link.wav").c_str()), 0);

    // --no-clobber leaves it alone; the message names it.
    EXPECT_EQ (run (kit, { "--no-reference", path ("in.wav"), "-o", path ("link.wav"), "--no-clobber" }), 1);
    EXPECT_NE (stdErr.find ("exists; --no-clobber leaves it as it is"), std::string::npos) << stdErr;
    EXPECT_EQ (file ("real/out.wav").loadFileAsString(), "earlier");

    // Written through the link: the link stays a link, the file it points
    // to is replaced and keeps its mode and group.
    ASSERT_EQ (run (kit, { "--no-reference", path ("in.wav"), "-o", path ("link.wav") }), 0) << stdErr;
    // Two views of one name: lstat describes the link itself, stat the file it leads to. Had the
    // output replaced the link, the first check would find a regular file.
    struct stat link {}, target {};
    ASSERT_EQ (::lstat (path ("link.wav").c_str(), &link), 0);
    EXPECT_TRUE (S_ISLNK (link.st_mode));
    ASSERT_EQ (::stat (path ("real/out.wav").c_str(), &target), 0);
    // The mask drops the bits for the file's type and leaves the permissions, which can then be
    // compared with 0640.
    EXPECT_EQ (target.st_mode & 07777, 0640u);
    if (root)
    {
        EXPECT_EQ (target.st_gid, 1u);
    }
    EXPECT_EQ (readAudio (path ("real/out.wav")).length(), 2400);
    // The full list of what may be there. It also shows that no temporary was left beside the link
    // or in the folder of its target.
    EXPECT_EQ (listing(), juce::StringArray ({ "in.wav", "link.wav", "real", "real/out.wav" }));

    // A device that is full fails the render, and says so.
    EXPECT_EQ (run (kit, { "--no-reference", path ("in.wav"), "-o", "/dev/full" }), 1);
    // /dev/full is a Linux device on which every write fails with "no space left". It makes a
    // write error without having to fill a disk.
    EXPECT_NE (stdErr.find ("writing to /dev/full failed: No space left on device"), std::string::npos) << stdErr;
}

TEST_F (RenderTool, AFailedRenderLeavesNoHalfFile)
{
    // The stand-in cannot load this profile: the render stops before writing,
    // and an existing output stays as it was.
    const auto kit = makeFakeKit (256);
    writeAudio (path ("in.wav"), { noise (4800, 0.5, 1) }, 48000.0);
    file ("out.wav").replaceWithText ("earlier result");
    file ("p.txt").replaceWithText ("qvbleed1 1 2 3");

    EXPECT_EQ (run (kit, { "--no-reference", path ("in.wav"), "-o", path ("out.wav"), "--profile-in", path ("p.txt") }), 1);
    // The output existed before the run, so this shows more than a clean folder would: a tool that
    // opened its target before loading the profile would have emptied it.
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "earlier result");
    EXPECT_EQ (listing(), juce::StringArray ({ "in.wav", "out.wav", "p.txt" }));
}

//==============================================================================
TEST_F (RenderTool, ASessionRendersEveryFileItCanAndReportsTheOneThatFailed)
{
    // Four inputs, one of them broken and placed second, so that two files follow it and must
    // still be rendered.
    const auto kit = makeFakeKit (100);
    file ("stems").createDirectory();
    for (auto name : { "kick.wav", "snare.wav", "tom.aiff" })
        writeAudio (path (juce::String ("stems/") + name), { noise (4000, 0.5, 7) }, 48000.0,
                    juce::String (name).endsWith ("aiff") ? SF_FORMAT_AIFF | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    file ("stems/broken.wav").replaceWithText ("RIFF but nothing more");
    writeAudio (path ("hat.wav"), { noise (4000, 0.5, 8) }, 48000.0);

    // One failed file is enough for exit code 1, even though the other three are written and the
    // report is complete.
    ASSERT_EQ (run (kit, { path ("stems/kick.wav"), path ("stems/broken.wav"), path ("stems/snare.wav"), path ("stems/tom.aiff"),
                           "--reference", path ("hat.wav"), "-o", path ("clean"), "-j", "2", "--report", path ("session.json") }), 1);

    for (auto name : { "kick.wav", "snare.wav", "tom.aiff" })
    {
        SCOPED_TRACE (name);
        const auto out = readAudio (path (juce::String ("clean/") + name));
        EXPECT_EQ (out.length(), 4000);
        // Every output takes the format of its own input: 16-bit AIFF for the tom, 24-bit WAV for
        // the other two. A format settled once for the session would fail here.
        EXPECT_EQ (out.format, readAudio (path (juce::String ("stems/") + name)).format);
    }
    EXPECT_FALSE (file ("clean/broken.wav").exists());
    EXPECT_EQ (file ("clean").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3);
    EXPECT_NE (stdErr.find ("broken.wav: cannot read"), std::string::npos) << stdErr;
    EXPECT_NE (stdOut.find ("Cleaned 3 of 4 files; failed: " + path ("stems/broken.wav")), std::string::npos) << stdOut;
    // The counter in front of "/4]" is left out of the comparison, for with two jobs at once the
    // order in which the files finish is not fixed.
    EXPECT_NE (stdOut.find ("/4] " + path ("clean/snare.wav") + ": 6.0 dB where the channel sounded (the engine's); written 6.0 dB quieter"),
               std::string::npos) << stdOut;

    const auto json = juce::JSON::parse (file ("session.json"));
    ASSERT_EQ (json["files"].size(), 4);
    EXPECT_EQ ((int) json["succeeded"], 3);
    EXPECT_EQ ((int) json["failed"], 1);
    // Entries are in the order of the command line, not of completion: index 1 is the broken file
    // and index 2 the snare, whichever job ended first.
    EXPECT_FALSE ((bool) json["files"][1]["ok"]);
    EXPECT_TRUE (json["files"][1]["error"].toString().contains ("cannot read"));
    EXPECT_TRUE ((bool) json["files"][2]["ok"]);
    EXPECT_EQ (json["files"][2]["output"].toString().toStdString(), path ("clean/snare.wav"));
    EXPECT_NEAR ((double) json["files"][2]["engineReduction"], 6.0206, 1e-3);
}

TEST_F (RenderTool, AFileThatCannotBeOpenedClosesNothingAnotherFileOpenedMeanwhile)
{
    // In a session one thread may give up on a damaged file while another
    // opens the next. The new file takes the lowest free descriptor, so a
    // descriptor closed twice is, now and then, the other file's: here the
    // second thread checks that every file it opens stays its own until it
    // closes it. No seam can force the interleaving, so it is a fixed count
    // of tries: against a descriptor closed twice, 20 000 failed nearly every
    // run of the plain build and every run under the sanitizers.
    file ("broken.wav").replaceWithText ("RIFF but nothing more");
    file ("mine.txt").replaceWithText ("mine");
    constexpr int tries = 20000;

    std::atomic<bool> done { false };
    std::atomic<int> opened { 0 }, lost { 0 };
    // Opens 16 files, checks that each descriptor still reads "mine", and closes them, over and
    // over until told to stop. It captures by reference, so it has to be joined before the
    // variables above go out of scope.
    std::thread other ([&]
    {
        // Several at a time, so whichever descriptor comes free is taken.
        const auto mine = path ("mine.txt");
        std::array<int, 16> fds {};
        while (! done.load())
        {
            for (auto& fd : fds)
                fd = ::open (mine.c_str(), O_RDONLY | O_CLOEXEC);
            for (auto fd : fds)
            {
                // A descriptor closed by the other thread shows in one of two ways: the read
                // fails, or the number has been given to another file and the text is different.
                // pread leaves the file position alone.
                char text[4] {};
                if (fd < 0 || ::pread (fd, text, 4, 0) != 4 || std::memcmp (text, "mine", 4) != 0)
                    ++lost;
            }
            // Closing a descriptor that somebody else has closed already returns an error, which
            // catches a loss that came after the reads.
            for (auto fd : fds)
                if (fd >= 0 && ::close (fd) != 0)
                    ++lost;
            opened += (int) fds.size();
        }
    });

    // Waits for the first full round, so that the tries below run beside a thread already at work
    // and not before it has started.
    while (opened.load() == 0)
        std::this_thread::yield();
    int refused = 0;
    std::string error;
    for (int i = 0; i < tries; ++i)
        refused += SampleReader::open (path ("broken.wav"), false, error) == nullptr ? 1 : 0;
    done = true;
    other.join();

    // Every single try must be refused. The text printed, and examined next, is that of the last
    // one.
    EXPECT_EQ (refused, tries) << error;
    EXPECT_NE (error.find ("not an audio file it can read"), std::string::npos) << error;
    EXPECT_EQ (lost.load(), 0) << "of " << opened.load() << " files opened beside " << tries << " refused ones";
}

TEST_F (RenderTool, PairsListGivesEachChannelItsOwnReference)
{
    const auto kit = makeFakeKit (100);
    file ("a b").createDirectory();
    writeAudio (path ("a b/snare top.wav"), { noise (3000, 0.5, 1) }, 48000.0);
    writeAudio (path ("a b/hat.wav"), { noise (3000, 0.5, 2) }, 48000.0);
    writeAudio (path ("tom.wav"), { noise (3000, 0.5, 3) }, 48000.0);
    file ("a b/pairs.txt").replaceWithText ("# channel\treference\nsnare top.wav\that.wav\n\n" + file ("tom.wav").getFullPathName() + "\n");

    // The tom has no reference of its own and none is given: the list is refused whole.
    ASSERT_EQ (run (kit, { "--pairs", path ("a b/pairs.txt"), "-o", path ("out"), "--report", path ("r.json") }), 2);
    EXPECT_NE (stdErr.find ("line 4: expected CHANNEL<tab>REFERENCE"), std::string::npos) << stdErr;

    // Ends in "\r\n" as a list from Windows does. If the "\r" stayed on the name, the reference
    // would not be found. The names are relative and belong to the folder of the list, as the
    // reference in the report shows.
    file ("a b/pairs.txt").replaceWithText ("# channel\treference\nsnare top.wav\that.wav\r\n");
    ASSERT_EQ (run (kit, { "--pairs", path ("a b/pairs.txt"), "-o", path ("out"), "--report", path ("r.json") }), 0) << stdErr;
    const auto json = juce::JSON::parse (file ("r.json"));
    ASSERT_EQ (json["files"].size(), 1);
    EXPECT_EQ (json["files"][0]["reference"].toString().toStdString(), path ("a b/hat.wav"));
    EXPECT_NEAR ((double) json["files"][0]["engineReduction"], 6.0206, 1e-3);     // the stand-in halves only with a reference
    EXPECT_TRUE (file ("out/snare top.wav").existsAsFile());
}

TEST_F (RenderTool, HelpListsEverySettingWithItsRange)
{
    EXPECT_EQ (run (makeFakeKit (0), { "--help" }), 0);
    EXPECT_NE (stdOut.find ("--strength"), std::string::npos);
    EXPECT_NE (stdOut.find ("0 to 200 % [120]"), std::string::npos) << stdOut;
    EXPECT_NE (stdOut.find ("reference|gate [reference]"), std::string::npos) << stdOut;

    // Help that was asked for goes to standard output with exit code 0; an empty command gets the
    // usage on standard error with 2, and a script reading standard output receives nothing.
    EXPECT_EQ (run (makeFakeKit (0), {}), 2);
    EXPECT_NE (stdErr.find ("Usage: tarvelo-render"), std::string::npos) << stdErr;
    EXPECT_TRUE (stdOut.empty());
}

} // namespace
} // namespace tarvelo::render::test
