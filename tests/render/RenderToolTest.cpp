// The tool's file handling, alignment and argument checking, driven with a
// stand-in engine of known delay (the real engine's behaviour is tested in
// RealEngineTest.cpp).
#include <unistd.h>
#include "FakeEngine.h"
#include "RenderFixture.h"

namespace tarvelo::render::test
{
namespace
{

using RenderTool = RenderFixture;

struct FormatCase
{
    const char* name;
    int channels;
    int bits;
};

TEST_F (RenderTool, MixZeroGivesTheInputBackExactlyInEveryFormat)
{
    // 300 samples of delay and a length that is no multiple of any block.
    const auto kit = makeFakeKit (300);
    const FormatCase cases[] = { { "in16.wav", 2, 16 }, { "in24.wav", 1, 24 }, { "in32.wav", 2, 32 },
                                 { "in16.aiff", 2, 16 }, { "in24.aif", 1, 24 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::vector<float>> channels;
        for (int ch = 0; ch < c.channels; ++ch)
            channels.push_back (noise (10007, 0.9, ch + 1));
        writeAudio (file (c.name), channels, 44100.0, c.bits);
        writeAudio (file ("ref.wav"), { noise (10007, 0.5, 9) }, 44100.0, 16);
        const auto before = readAudio (file (c.name));

        const auto out = juce::String ("out-") + c.name;
        ASSERT_EQ (run (kit, { file (c.name).getFullPathName(), "--reference", file ("ref.wav").getFullPathName(),
                               "--mix", "0", "-o", file (out).getFullPathName() }), 0) << stdErr;

        const auto after = readAudio (file (out));
        EXPECT_EQ (after.rate, 44100.0);
        EXPECT_EQ (after.bits, c.bits);
        ASSERT_EQ (after.channels.size(), before.channels.size());
        for (size_t ch = 0; ch < before.channels.size(); ++ch)
            EXPECT_EQ (after.channels[ch], before.channels[ch]) << "channel " << ch;
    }
}

TEST_F (RenderTool, FullMixIsTheEngineOutputWithItsDelayTakenOut)
{
    const auto kit = makeFakeKit (1024);
    const auto input = noise (5000, 0.5, 3);
    writeAudio (file ("in.wav"), { input }, 48000.0, 32);
    writeAudio (file ("ref.wav"), { noise (5000, 0.5, 4) }, 48000.0, 32);

    ASSERT_EQ (run (kit, { file ("in.wav").getFullPathName(), "--reference", file ("ref.wav").getFullPathName() }), 0) << stdErr;

    // Default name next to the input; the stand-in halves the signal.
    const auto out = readAudio (file ("in-cleaned.wav"));
    ASSERT_EQ (out.length(), (juce::int64) input.size());
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (out.channels[0][i], input[i] * 0.5f) << i;
}

TEST_F (RenderTool, ShortReferenceIsContinuedWithSilenceAndSaysSo)
{
    const auto kit = makeFakeKit (64);
    const auto input = noise (4800, 0.5, 3);
    writeAudio (file ("in.wav"), { input }, 48000.0, 32);
    writeAudio (file ("ref.wav"), { noise (2400, 0.5, 4) }, 48000.0, 32);

    ASSERT_EQ (run (kit, { file ("in.wav").getFullPathName(), "--reference", file ("ref.wav").getFullPathName(),
                           "-o", file ("out.wav").getFullPathName() }), 0) << stdErr;
    EXPECT_NE (stdErr.find ("shorter than the input; it is continued with silence"), std::string::npos) << stdErr;

    const auto out = readAudio (file ("out.wav"));
    ASSERT_EQ (out.length(), 4800);
    // The stand-in halves only while the side-chain is connected; past the
    // reference's end it is still connected (silence), so the whole file is halved.
    EXPECT_EQ (out.channels[0][4000], input[4000] * 0.5f);
}

TEST_F (RenderTool, ReportCarriesTheFiguresOfTheRender)
{
    const auto kit = makeFakeKit (512);
    writeAudio (file ("in.wav"), { noise (48000, 0.5, 1), noise (48000, 0.5, 2) }, 48000.0, 24);
    writeAudio (file ("ref.wav"), { noise (48000, 0.5, 4) }, 48000.0, 24);

    ASSERT_EQ (run (kit, { file ("in.wav").getFullPathName(), "--reference", file ("ref.wav").getFullPathName(),
                           "-o", file ("out.wav").getFullPathName(), "--report", file ("r.json").getFullPathName() }), 0) << stdErr;

    const auto json = juce::JSON::parse (file ("r.json"));
    EXPECT_EQ ((int) json["latency"], 512);
    EXPECT_EQ ((juce::int64) json["samples"], 48000);
    EXPECT_EQ ((int) json["channels"], 2);
    EXPECT_NEAR ((double) json["reduction"], 6.0206, 1e-3);       // the stand-in takes away half
    ASSERT_EQ (json["bandReduction"].size(), 96);
    EXPECT_NEAR ((double) json["bandReduction"][50], 6.0206, 1e-3);
    EXPECT_NEAR ((double) json["bandHz"][0], 20.0, 1e-9);
    EXPECT_NEAR ((double) json["bandHz"][95], 20000.0, 1e-6);
    EXPECT_GT ((double) json["realTimeFactor"], 0.0);
    EXPECT_EQ (json["settings"]["mode"].toString(), "reference");
    EXPECT_NE (stdOut.find ("Reduction: 6.0 dB"), std::string::npos) << stdOut;
}

struct ErrorCase
{
    const char* what;
    std::vector<juce::String> args;     // "IN", "REF", "REF96", "DIR" are replaced by paths
    const char* message;
    int code;
};

TEST_F (RenderTool, BadCommandsFailClearlyAndLeaveNothingBehind)
{
    const auto kit = makeFakeKit (256);
    writeAudio (file ("in.wav"), { noise (4800, 0.5, 1) }, 48000.0, 16);
    writeAudio (file ("ref.wav"), { noise (4800, 0.5, 2) }, 48000.0, 16);
    writeAudio (file ("ref96.wav"), { noise (4800, 0.5, 2) }, 96000.0, 16);
    file ("text.wav").replaceWithText ("not audio");
    file ("sub").createDirectory();
    ASSERT_EQ (::symlink (file ("in.wav").getFullPathName().toRawUTF8(), file ("link.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::link (file ("in.wav").getFullPathName().toRawUTF8(), file ("hard.wav").getFullPathName().toRawUTF8()), 0);

    const ErrorCase cases[] = {
        { "missing input", { "DIR/none.wav" }, "no such file", 1 },
        { "input is a folder", { "DIR/sub" }, "it is a folder", 1 },
        { "unreadable input", { "DIR/text.wav" }, "not a WAV or AIFF audio file", 1 },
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
        { "unknown option", { "IN", "--frobnicate" }, "unknown option --frobnicate", 2 },
        { "two inputs", { "IN", "REF" }, "one INPUT file only", 2 },
        { "learn without reference", { "IN", "--learn", "0:1" }, "--learn needs --reference", 2 },
        { "learn backwards", { "IN", "--reference", "REF", "--learn", "0.08:0.02" }, "must start at 0 s or later and end after it starts", 2 },
        { "learn past the end", { "IN", "--reference", "REF", "--learn", "0:5" }, "the input is only 0.1 s long", 1 },
        { "unknown output type", { "IN", "-o", "DIR/out.mp3" }, "give the output a .wav or .aiff name", 2 },
        { "output folder missing", { "IN", "-o", "DIR/nowhere/out.wav" }, "does not exist", 1 },
        { "float AIFF", { "IN", "-o", "DIR/out.aiff", "--bits", "32" }, "needs a .wav output", 2 },
        { "profile that is not one", { "IN", "--profile-in", "DIR/text.wav" }, "is not a bleed profile", 1 },
    };

    const auto before = listing();
    const auto inputBefore = file ("in.wav").loadFileAsString();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray args;
        for (auto a : c.args)
        {
            a = a.replace ("DIR", dir.getFullPathName());
            if (a == "IN") a = file ("in.wav").getFullPathName();
            if (a == "REF") a = file ("ref.wav").getFullPathName();
            args.add (a);
        }
        EXPECT_EQ (run (kit, args), c.code);
        EXPECT_NE (stdErr.find (c.message), std::string::npos) << stdErr;
        EXPECT_TRUE (stdOut.empty()) << stdOut;
        EXPECT_EQ (listing(), before);
    }
    EXPECT_EQ (file ("in.wav").loadFileAsString(), inputBefore);
}

TEST_F (RenderTool, AFailedRenderLeavesNoHalfFile)
{
    // The stand-in cannot load this profile: the render stops before writing,
    // and an existing output stays as it was.
    const auto kit = makeFakeKit (256);
    writeAudio (file ("in.wav"), { noise (4800, 0.5, 1) }, 48000.0, 16);
    file ("out.wav").replaceWithText ("earlier result");
    file ("p.txt").replaceWithText ("qvbleed1 1 2 3");

    EXPECT_EQ (run (kit, { file ("in.wav").getFullPathName(), "-o", file ("out.wav").getFullPathName(),
                           "--profile-in", file ("p.txt").getFullPathName() }), 1);
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "earlier result");
    EXPECT_EQ (listing(), juce::StringArray ({ "in.wav", "out.wav", "p.txt" }));
}

TEST_F (RenderTool, HelpListsEverySettingWithItsRange)
{
    EXPECT_EQ (run (makeFakeKit (0), { "--help" }), 0);
    EXPECT_NE (stdOut.find ("--strength"), std::string::npos);
    EXPECT_NE (stdOut.find ("0 to 200 % [120]"), std::string::npos) << stdOut;
    EXPECT_NE (stdOut.find ("reference|gate [reference]"), std::string::npos) << stdOut;
}

} // namespace
} // namespace tarvelo::render::test
