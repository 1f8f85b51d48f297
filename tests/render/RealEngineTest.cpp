// The renderer over the real spectral engine: the demo, alignment, learning
// and the reduction it reports.
#include <cmath>
#include "ProgramRunner.h"
#include "RenderFixture.h"
#include "RenderOptions.h"
#include "tarvelo/SnareDemo.h"

namespace tarvelo::render::test
{
namespace
{

// Feeds generated signals to the renderer with the kit from makeTarveloKit, then checks the
// written files, the console text and the JSON report against one another and against figures
// worked out here from the samples. A rendering test writes its inputs into the fixture's folder,
// calls run with command line arguments, requires the expected exit code and reads the results
// back. Exact comparison is used where the output must be the input or two runs must agree; small
// tolerances are used where sums of floats or reported decibels are compared. Several tests need
// their runs in the order given, because a later one loads or is compared with what an earlier one
// wrote.
class RealEngine : public RenderFixture
{
protected:
    // Googletest builds a new fixture object for each test, so a kit is made afresh per test and
    // is const within it.
    const EngineKit kit = makeTarveloKit();

    /** The demo's channel and reference, once round the loop, as files. */
    void writeDemo (const std::string& channel, const std::string& reference)
    {
        // The rate given to the generator has to be the one written into both files, or the loop's
        // timing would no longer match its samples.
        const auto demo = makeSnareDemo (48000.0);
        writeAudio (channel, { demo.main }, 48000.0);
        writeAudio (reference, { demo.side }, 48000.0);
    }

    // Compares exactly, with no tolerance. The channel count is asserted first because the loop
    // indexes both files by a's count. A failed ASSERT leaves this helper but not the test that
    // called it. Comparing inside EXPECT_TRUE keeps a failure to one line instead of printing
    // whole sample vectors.
    static void expectSameSamples (const Audio& a, const Audio& b)
    {
        ASSERT_EQ (a.channels.size(), b.channels.size());
        for (size_t c = 0; c < a.channels.size(); ++c)
            EXPECT_TRUE (a.channels[c] == b.channels[c]) << "channel " << c << " differs";
    }
};

TEST_F (RealEngine, CapModeIsShownAsUnityAndItsEarlierNameStillReads)
{
    // The whole usage line is matched, column spaces included, so realigning the help text means
    // changing this string too.
    EXPECT_NE (renderUsage (kit).find ("--cap                  unity|relative [unity]"), std::string::npos) << renderUsage (kit);
    // The index is looked up by name, so reordering the parameters does not break the test. It
    // must be asserted non-negative before use: -1 cast to size_t below would index far outside
    // params.
    const int cap = kit.indexOf ("cap");
    ASSERT_GE (cap, 0);
    struct Case { const char* text; float value; };
    // "seed" and "Seed" must both give 0, the value of "unity", so the old name is accepted
    // whatever the case of its first letter.
    for (auto c : { Case { "unity", 0.0f }, Case { "seed", 0.0f }, Case { "Seed", 0.0f }, Case { "relative", 1.0f } })
    {
        // Fresh options for each spelling, so a value left by the previous one cannot make this
        // one pass.
        RenderOptions o;
        EXPECT_EQ (parseRenderOptions ({ "in.wav", "--no-reference", "--cap", c.text }, kit, o), "") << c.text;
        EXPECT_EQ (o.params[(size_t) cap], c.value) << c.text;
    }
    RenderOptions o;
    // The message lists the current names and leaves out "seed", though that is still accepted.
    // The arguments name no reference either, yet the bad value is what gets reported.
    EXPECT_EQ (parseRenderOptions ({ "in.wav", "--cap", "loud" }, kit, o), "--cap: \"loud\" is not one of unity|relative");
}

TEST_F (RealEngine, DemoWritesTheSameFourFilesEveryTime)
{
    ASSERT_EQ (run (kit, { "--demo", path ("a") }), 0) << stdErr;
    // Copied before the second run, since this text must name folder a.
    const auto firstOut = stdOut;
    ASSERT_EQ (run (kit, { "--demo", path ("b") }), 0) << stdErr;
    EXPECT_NE (firstOut.find (path ("a")), std::string::npos) << firstOut;

    for (auto name : { "channel.wav", "reference.wav", "cleaned.wav", "removed.wav" })
    {
        SCOPED_TRACE (name);
        const auto a = file ("a").getChildFile (name), b = file ("b").getChildFile (name);
        ASSERT_TRUE (a.existsAsFile());
        // Whole files are compared, headers as well as samples, so anything that varies between
        // runs, such as a time of writing in a header, would fail here.
        EXPECT_TRUE (a.hasIdenticalContentTo (b));
    }

    // The channel and reference are the generator's loop twice, as 32-bit float.
    const auto demo = makeSnareDemo (48000.0);
    const auto channel = readAudio (path ("a/channel.wav"));
    const auto reference = readAudio (path ("a/reference.wav"));
    EXPECT_EQ (channel.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Asserted before the loop, which reads the channel up to index 2 * size - 1.
    ASSERT_EQ (channel.length(), 2 * (juce::int64) demo.main.size());
    for (size_t i = 0; i < demo.main.size(); ++i)
    {
        ASSERT_EQ (channel.channels[0][i], demo.main[i]);
        ASSERT_EQ (channel.channels[0][i + demo.main.size()], demo.main[i]);
        ASSERT_EQ (reference.channels[0][i + demo.side.size()], demo.side[i]);
    }
    // Folders count as entries: 2 folders + 2 * (4 files + 1 record) = 12. A temporary file left
    // behind would raise the number.
    EXPECT_EQ (listing().size(), 12);   // two folders of four files and the demo's record, nothing left over
}

TEST_F (RealEngine, DemoReductionIsWhatTheEngineReportsAndWhatTheFilesShow)
{
    ASSERT_EQ (run (kit, { "--demo", dir.getFullPathName().toStdString(), "--report", path ("r.json") }), 0) << stdErr;
    const auto json = juce::JSON::parse (file ("r.json"))["files"][0];
    // measuredChange is negative when the output is quieter, so it is negated to give a reduction:
    // a change of -2.5 dB becomes 2.5.
    const double headline = json["engineReduction"], reduction = -(double) json["measuredChange"];
    // The text is built with the one decimal the program prints, from the unrounded figures of the
    // report, so console and report must agree.
    EXPECT_NE (stdOut.find (("Reduction: " + juce::String (headline, 1) + " dB where the reference sounded").toStdString()), std::string::npos) << stdOut;
    EXPECT_NE (stdOut.find (("the file written is " + juce::String (reduction, 1) + " dB quieter").toStdString()), std::string::npos) << stdOut;
    EXPECT_EQ (json["engineReductionWhere"].toString(), "reference");
    EXPECT_GT ((juce::int64) json["referenceWindows"], 800);
    EXPECT_GT (reduction, 0.0);
    EXPECT_EQ ((int) json["latency"], 1024);
    // 9.6 s at 48 kHz is 460800 samples, or 1800 hops of 256; every second one makes 900, and the
    // bound leaves a few for the ends.
    EXPECT_GT ((juce::int64) json["windows"], 895);     // every second window of 9.6 s at hop 256

    const auto demo = makeSnareDemo (48000.0);
    const auto channel = readAudio (path ("channel.wav")).channels[0];
    const auto cleaned = readAudio (path ("cleaned.wav")).channels[0];
    const auto removed = readAudio (path ("removed.wav")).channels[0];
    // The loop below runs over the channel's length and indexes cleaned with it; the snare is one
    // round of the loop and the files hold two.
    ASSERT_EQ (cleaned.size(), 2 * demo.snare.size());

    // Measured on the files, independently of the reports: the whole
    // channel's energy over the cleaned energy ...
    EXPECT_NEAR (reduction, 10.0 * std::log10 (energy (channel) / energy (cleaned)), 0.01);

    // ... and over the samples far (a window or more) from any snare hit,
    // where the channel is bleed only.
    double bleedIn = 0.0, bleedOut = 0.0, bleedTotal = 0.0, residual = 0.0;
    // One round in samples, used to wrap positions in the two-round files back onto the snare.
    const size_t loop = demo.snare.size();
    for (size_t i = 0; i < channel.size(); ++i)
    {
        bool quiet = true;
        // Probes 33 points from 1024 samples before i to 1024 after, stopping at the first that is
        // not exactly zero. Adding loop first lets a negative d work in unsigned arithmetic: at i
        // = 0, d = -1024 the index is loop - 1024, the tail of the round before.
        for (int d = -1024; d <= 1024 && quiet; d += 64)
            quiet = demo.snare[(i + loop + (size_t) d) % loop] == 0.0f;
        if (quiet)
        {
            bleedIn += (double) channel[i] * channel[i];
            bleedOut += (double) cleaned[i] * cleaned[i];
        }
        // The channel is snare plus bleed, so subtracting the snare leaves the bleed. From the
        // cleaned channel the same subtraction leaves the remaining bleed together with any harm
        // done to the snare, which is why residual counts both.
        const double bleed = channel[i] - demo.snare[i % loop], left = cleaned[i] - demo.snare[i % loop];
        bleedTotal += bleed * bleed;
        residual += left * left;
    }
    // The headline is the engine's measure of the bleed it took away where
    // the hi-hat sounded, the bleed under the snare's hits among it: far
    // above the whole-file change the kept snare rules, at most what the
    // files show where the hi-hat leaks in alone, and what the files show of
    // all the bleed (whatever the mask took from the snare counts there too).
    const double hatAlone = 10.0 * std::log10 (bleedIn / bleedOut);
    // The headline is bounded from both sides: at least 3 dB above the whole-file change, less
    // than 1.5 dB above the figure for the hi-hat alone, and within 1 dB of the figure for all the
    // bleed.
    EXPECT_GT (headline, reduction + 3.0);
    EXPECT_LT (headline, hatAlone + 1.5) << hatAlone;
    EXPECT_NEAR (headline, 10.0 * std::log10 (bleedTotal / residual), 1.0);

    // Against the clean snare: less hi-hat is left than leaked in, as printed.
    const double nearer = 10.0 * std::log10 (bleedTotal / residual);
    // A positive figure means less error against the clean snare than before; halving the error's
    // energy, for example, gives 3.01 dB.
    EXPECT_GT (nearer, 1.0);
    EXPECT_NEAR ((double) json["nearerToSnare"], nearer, 0.01);
    EXPECT_NE (stdOut.find (("cleaned channel is " + juce::String (nearer, 1) + " dB nearer").toStdString()), std::string::npos) << stdOut;

    // What was taken away is the channel minus the cleaned channel.
    for (size_t i = 0; i < channel.size(); ++i)
        ASSERT_NEAR (removed[i], channel[i] - cleaned[i], 1e-5) << i;
}

// One set of options laid over the same input files. NAN as the expected change is tested with
// std::isnan, since NAN compares unequal even to itself.
struct FiguresCase
{
    const char* what;
    std::vector<std::string> options;
    double expectedChange;      // dB; NAN: only as measured on the files
};

TEST_F (RealEngine, FiguresDescribeTheFileWrittenWhateverMixOutAndListen)
{
    writeDemo (path ("channel.wav"), path ("hat.wav"));
    // With mix 0 the output is the dry input, so the change must be exactly the gain of --out.
    // Listening at mix 0 writes silence, which has no finite level in decibels.
    const FiguresCase cases[] = {
        { "plain", {}, NAN },
        { "mix 0: the input itself", { "--mix", "0" }, 0.0 },
        { "mix 50", { "--mix", "50" }, NAN },
        { "out -6 on the dry", { "--mix", "0", "--out", "-6" }, -6.0 },
        { "out +6 on the dry", { "--mix", "0", "--out", "6" }, 6.0 },
        { "out -6 on the cleaned", { "--out", "-6" }, NAN },
        { "listen", { "--listen" }, NAN },
        { "listen at mix 0: nothing taken", { "--listen", "--mix", "0" }, NAN },
    };

    const auto input = readAudio (path ("channel.wav")).channels[0];
    // Starts as NAN, meaning not yet known; the first case fills it and the rest are held to it.
    double engineFigure = NAN;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case writes over the same out.wav and r.json, so both must be read before the next
        // case runs.
        std::vector<std::string> args { path ("channel.wav"), "--reference", path ("hat.wav"), "-o", path ("out.wav"),
                                        "--report", path ("r.json") };
        args.insert (args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ (run (kit, args), 0) << stdErr;

        const auto json = juce::JSON::parse (file ("r.json"))["files"][0];
        const auto output = readAudio (path ("out.wav")).channels[0];
        const double in = energy (input), out = energy (output);
        // Silence has no logarithm to take, so -120 dB stands for it, and the report must use that
        // same floor.
        const double change = out > 0.0 ? 10.0 * std::log10 (out / in) : -120.0;
        const double reported = json["measuredChange"];
        EXPECT_NEAR (reported, change, 0.01);
        if (! std::isnan (c.expectedChange))
        {
            EXPECT_NEAR (reported, c.expectedChange, 0.01);
        }

        // The engine's own figure is the engine's whatever happens after it,
        // and the headline names it so beside the measured change.
        const double engine = json["engineReduction"];
        if (std::isnan (engineFigure))
            engineFigure = engine;
        // Equality without tolerance: mix, output gain and listening must have no influence at all
        // on the engine's figure.
        EXPECT_EQ (engine, engineFigure);
        EXPECT_GT (engine, 3.0);
        // Below 0.05 dB the figure would print as 0.0, so the program words it as equal loudness.
        // Otherwise the sign becomes a word: -6.0 reads "6.0 dB quieter than the input".
        const auto said = std::abs (reported) < 0.05 ? juce::String ("as loud as the input (0.0 dB)")
                                                     : juce::String (std::abs (reported), 1) + (reported < 0 ? " dB quieter" : " dB louder") + " than the input";
        EXPECT_NE (stdOut.find (("Reduction: " + juce::String (engine, 1) + " dB where the reference sounded, the engine's own figure").toStdString()),
                   std::string::npos) << stdOut;
        EXPECT_NE (stdOut.find (" is " + said.toStdString() + " over its whole length"), std::string::npos) << stdOut;
    }
}

// One file to write, render and read back. Zero can mean "the input's format" because a real
// libsndfile format code has a non-zero container part.
struct FormatCase
{
    const char* name;
    int format;             // as written by the test
    int channels;
    double rate;
    std::vector<std::string> extra;     // options
    int expectedFormat;     // 0: the input's
};

TEST_F (RealEngine, EveryCommonFormatComesBackInItsOwnFormatAndRate)
{
    // The engine works in 32-bit floats: the test's noise has 24 significant
    // bits, so 32-bit integers and floats come back exactly too.
    const FormatCase cases[] = {
        { "in8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 22050.0, {}, 0 },
        { "in16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100.0, {}, 0 },
        { "in24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 48000.0, {}, 0 },
        { "in32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 48000.0, {}, 0 },
        { "inf.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 96000.0, {}, 0 },
        { "inx.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 48000.0, {}, 0 },
        { "in16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100.0, {}, 0 },
        { "in24.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 48000.0, {}, 0 },
        { "inf.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2, 48000.0, {}, 0 },
        { "in16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100.0, {}, 0 },
        { "in24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 88200.0, {}, 0 },
        { "in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2, 48000.0, {}, 0 },
        { "in.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2, 48000.0, {}, 0 },
        { "in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 2, 48000.0, {}, 0 },
        // What a WAV over 4 GB becomes, forced: RF64 with the same samples.
        { "big.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000.0, { "--format", "rf64" }, SF_FORMAT_RF64 | SF_FORMAT_PCM_24 },
        { "conv.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 48000.0, { "--format", "flac", "--bits", "16" }, SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100.0, {}, 0 },
        { "in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 48000.0, {}, 0 },
        // Encodings that are not plain samples come out as they went in.
        { "alac16.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 2, 44100.0, {}, 0 },
        { "alac24.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_24, 1, 48000.0, {}, 0 },
        { "ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 44100.0, {}, 0 },
        { "ima.aiff", SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, 2, 48000.0, {}, 0 },
        { "ms.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 48000.0, {}, 0 },
        // ... or, where the container cannot hold them, as integers of their step.
        { "alac-to.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_24, 1, 48000.0, { "--format", "wav" }, SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
        { "alac-to-flac.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 1, 48000.0, { "--format", "flac" }, SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { "ima-to.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 48000.0, { "--format", "flac" }, SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
    };

    // Not a multiple of the 256 hop (12007 = 46 * 256 + 231), so the file ends partway through one
    // and the length check covers that remainder.
    const int frames = 12007;
    writeAudio (path ("ref.wav"), { noise (frames, 0.5, 9) }, 44100.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::vector<float>> channels;
        for (int ch = 0; ch < c.channels; ++ch)
            channels.push_back (noise (frames, 0.7, ch + 1));
        writeAudio (path (c.name), channels, c.rate, c.format);
        // The reference is rewritten at the rate of the current case, so channel and reference
        // match in rate and length.
        writeAudio (path ("ref.wav"), { noise (frames, 0.5, 9) }, c.rate);
        // What the file really holds is the yardstick, not the generated noise: writing 8-bit or
        // ADPCM has already altered the samples.
        const auto before = readAudio (path (c.name));
        ASSERT_EQ (before.format, c.format);
        const int expected = c.expectedFormat != 0 ? c.expectedFormat : c.format;
        const int sub = expected & SF_FORMAT_SUBMASK;
        // Judged by the input's encoding, not the output's, so ima-to.wav is left out of the exact
        // check although its output is FLAC.
        const bool adpcm = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_IMA_ADPCM || (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_MS_ADPCM;
        // Ogg is ruled out by container, which covers both Vorbis and Opus. ALAC remains in the
        // exact check.
        const bool lossless = (expected & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG && ! adpcm;
        const auto ext = file (c.name).getFileExtension().toStdString();

        // A lossless output of fewer bits holds the input rounded to its step.
        const int bits = sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_ALAC_16 ? 16
                       : sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_S8 ? 8 : 24;
        Audio dry;
        // Mix 0 has to run first: its output is kept in dry, and the mix 100 pass is compared with
        // it.
        for (const char* mix : { "0", "100" })
        {
            SCOPED_TRACE (mix);
            // The name keeps the input's extension, so out-0-conv.wav is expected to hold FLAC:
            // --format outweighs the extension.
            const auto out = path (juce::String ("out-") + mix + "-" + c.name);
            std::vector<std::string> args { path (c.name), "--reference", path ("ref.wav"), "--mix", mix, "-o", out };
            args.insert (args.end(), c.extra.begin(), c.extra.end());
            ASSERT_EQ (run (kit, args), 0) << stdErr;

            const auto after = readAudio (out);
            EXPECT_EQ (after.format, expected);
            EXPECT_EQ (after.rate, c.rate);
            ASSERT_EQ (after.channels.size(), before.channels.size());
            ASSERT_EQ (after.length(), before.length());
            if (*mix == '0')
                dry = after;
            if (*mix == '0' && lossless)
            {
                for (size_t ch = 0; ch < before.channels.size(); ++ch)
                {
                    auto wanted = before.channels[ch];
                    // Scales to integer steps, rounds and scales back. With 16 bits, 0.3 becomes
                    // 9830.4, then 9830, then 9830 / 32768 = 0.299988. conv.wav, going from 24
                    // bits to 16, is the case that needs it.
                    for (auto& x : wanted)
                        x = (float) (std::nearbyint (x * std::ldexp (1.0, bits - 1)) / std::ldexp (1.0, bits - 1));
                    EXPECT_TRUE (after.channels[ch] == wanted) << "channel " << ch << " differs";
                }
            }
            if (*mix == '1')
            {
                EXPECT_NE (after.channels[0], dry.channels[0]) << "the cleaned file is not the input";
            }
        }
    }
}

TEST_F (RealEngine, ConvertedEncodingsSayWhyAndFloatWavsCarryAHeaderEveryReaderTakes)
{
    writeAudio (path ("in.caf"), { noise (4800, 0.5, 1) }, 48000.0, SF_FORMAT_CAF | SF_FORMAT_ALAC_24);
    ASSERT_EQ (run (kit, { path ("in.caf"), "--no-reference", "-o", path ("out.wav") }), 0) << stdErr;
    EXPECT_NE (stdErr.find ("warning: WAV cannot hold ALAC 24-bit samples, so the output is WAV, 24-bit integer"), std::string::npos) << stdErr;
    // The same input into a .caf can stay ALAC, so no warning may appear; here the output's
    // extension picks the container.
    ASSERT_EQ (run (kit, { path ("in.caf"), "--no-reference", "-o", path ("same.caf") }), 0) << stdErr;
    EXPECT_EQ (stdErr.find ("warning"), std::string::npos) << stdErr;
    EXPECT_NE (stdOut.find ("CAF, ALAC 24-bit"), std::string::npos) << stdOut;

    // Float WAVs, plain and with metadata ahead of the samples (which leaves
    // the library no padding there): the format chunk carries its
    // extension's size (18 bytes, as every format but integer PCM must), the
    // samples are the same, and sox reads them without a word.
    writeAudio (path ("f.wav"), { noise (4800, 0.5, 1), noise (4800, 0.5, 2) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    {
        SF_INFO info {};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open (path ("tagged.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE (f, nullptr);
        SF_BROADCAST_INFO bext {};
        std::strcpy (bext.description, "Snare top");
        // The metadata must be set before any samples are written for libsndfile to place it ahead
        // of them.
        ASSERT_EQ (sf_command (f, SFC_SET_BROADCAST_INFO, &bext, sizeof (bext)), SF_TRUE);
        const auto samples = noise (4800, 0.5, 3);
        // The function counts frames, which equals the number of samples because the file is mono.
        sf_writef_float (f, samples.data(), (sf_count_t) samples.size());
        // Closing completes the header, so it has to happen before the renderer opens the file.
        sf_close (f);
    }
    for (auto bits : { "float", "double" })
    {
        SCOPED_TRACE (bits);
        for (const bool tagged : { false, true })
        {
            auto args = std::vector<std::string> { path (tagged ? "tagged.wav" : "f.wav"), "--no-reference", "--bits", bits, "-o", path ("float.wav") };
            ASSERT_EQ (run (kit, args), 0) << stdErr;
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file ("float.wav").loadFileAsData (bytes));
            // Offsets follow the RIFF layout: 12 bytes of file header, the chunk's name at 12, its
            // size at 16 and its content from 20. The extension's size comes after the 16 basic
            // bytes, at 36, low byte first.
            const auto* b = static_cast<const std::uint8_t*> (bytes.getData());
            ASSERT_EQ (std::memcmp (b + 12, "fmt ", 4), 0);
            EXPECT_EQ (b[16], 18);
            EXPECT_EQ (b[20], 3);                       // IEEE float
            EXPECT_EQ (b[36] | b[37] << 8, 0);          // no extension beyond its size
            const auto source = readAudio (path (tagged ? "tagged.wav" : "f.wav"));
            EXPECT_EQ (readAudio (path ("float.wav")).channels, source.channels);
            // The program is started by posix_spawn, which does not search PATH, hence the full
            // path. If soxi is not installed there, the exit code is not 0 and the test fails.
            const auto sox = runProgram ({ "/usr/bin/soxi", path ("float.wav") });
            EXPECT_EQ (sox.exitCode, 0);
            EXPECT_TRUE (sox.err.empty()) << sox.err;
        }
    }
}

TEST_F (RealEngine, MixZeroAndNoReferenceGiveTheInputBack)
{
    writeAudio (path ("in24.wav"), { noise (30011, 0.5, 1), noise (30011, 0.5, 2) }, 44100.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeAudio (path ("in32.wav"), { noise (30011, 0.5, 1), noise (30011, 0.5, 2) }, 96000.0);
    writeAudio (path ("ref.wav"), { noise (30011, 0.5, 3) }, 44100.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // 24-bit samples fit a float's significand exactly, which lets the comparison below be bit for
    // bit.
    const auto in24 = readAudio (path ("in24.wav"));
    const auto in32 = readAudio (path ("in32.wav"));

    // Mix 0: the delayed dry signal, realigned: bit for bit, at every quality.
    for (auto quality : { "fast", "normal", "high" })
    {
        SCOPED_TRACE (quality);
        ASSERT_EQ (run (kit, { path ("in24.wav"), "--reference", path ("ref.wav"),
                               "--mix", "0", "--quality", quality, "-o", path ("mix0.wav") }), 0) << stdErr;
        expectSameSamples (readAudio (path ("mix0.wav")), in24);
    }

    // No reference, default settings: nothing is removed, the windows sum
    // back to the input to rounding (96 kHz: windows of 2048).
    ASSERT_EQ (run (kit, { path ("in32.wav"), "--no-reference", "-o", path ("plain.wav") }), 0) << stdErr;
    const auto plain = readAudio (path ("plain.wav"));
    // Equal lengths show that the engine's delay was removed without losing the end, and they keep
    // the sample loop in range.
    ASSERT_EQ (plain.length(), in32.length());
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < in32.channels[c].size(); ++i)
            ASSERT_NEAR (plain.channels[c][i], in32.channels[c][i], 1e-6) << c << " " << i;
}

TEST_F (RealEngine, LearningInOneRunEqualsLearningThenLoadingTheProfile)
{
    writeDemo (path ("ch.wav"), path ("ref.wav"));
    // The first run learns and saves the path, the second loads it, and the third does neither.
    const auto ch = path ("ch.wav"), ref = path ("ref.wav");

    // 0 .. 0.55 s: the hi-hat only, before the first snare hit.
    ASSERT_EQ (run (kit, { ch, "--reference", ref, "--learn", "0:0.55", "-o", path ("learned.wav"),
                           "--profile-out", path ("p.txt") }), 0) << stdErr;
    const auto profile = file ("p.txt").loadFileAsString();
    EXPECT_TRUE (profile.startsWith ("qvbleed1 "));
    // The tag and 96 further fields. Trimming removes a closing line break, so it cannot end up in
    // the last field.
    EXPECT_EQ (juce::StringArray::fromTokens (profile.trim(), " ", "").size(), 97);

    ASSERT_EQ (run (kit, { ch, "--reference", ref, "--profile-in", path ("p.txt"),
                           "-o", path ("loaded.wav") }), 0) << stdErr;
    ASSERT_EQ (run (kit, { ch, "--reference", ref, "-o", path ("adaptive.wav") }), 0) << stdErr;

    const auto learned = readAudio (path ("learned.wav"));
    // Exact equality also requires the text file to carry the numbers precisely enough that no
    // sample changes on loading.
    expectSameSamples (learned, readAudio (path ("loaded.wav")));
    // Without this third run, the two files could agree simply because both ignored the profile.
    EXPECT_FALSE (learned.channels[0] == readAudio (path ("adaptive.wav")).channels[0]);   // the learned path is in use
}

TEST_F (RealEngine, LearningOnASilentReferenceFailsWithoutOutput)
{
    const auto demo = makeSnareDemo (48000.0);
    std::vector<float> silentStart = demo.side;
    // 48000 samples are exactly the second that --learn 0:1 covers; the hi-hat after it must not
    // help the learning.
    std::fill (silentStart.begin(), silentStart.begin() + 48000, 0.0f);
    writeAudio (path ("ch.wav"), { demo.main }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeAudio (path ("ref.wav"), { silentStart }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    EXPECT_EQ (run (kit, { path ("ch.wav"), "--reference", path ("ref.wav"),
                           "--learn", "0:1", "-o", path ("out.wav"),
                           "--profile-out", path ("p.txt") }), 1);
    EXPECT_NE (stdErr.find ("no bleed path could be learned"), std::string::npos) << stdErr;
    // The folder must hold just the two inputs: no audio, no profile and no partly written file
    // after the failure.
    EXPECT_EQ (listing(), juce::StringArray ({ "ch.wav", "ref.wav" }));
}

TEST_F (RealEngine, ListenWritesWhatIsTakenAway)
{
    writeDemo (path ("ch.wav"), path ("ref.wav"));
    const auto ch = path ("ch.wav"), ref = path ("ref.wav");
    ASSERT_EQ (run (kit, { ch, "--reference", ref, "-o", path ("clean.wav") }), 0) << stdErr;
    // With no -o, the name comes from the input: ch.wav gives ch-removed.wav, and clean.wav from
    // the first run is left alone for the comparison.
    ASSERT_EQ (run (kit, { ch, "--reference", ref, "--listen" }), 0) << stdErr;

    const auto input = readAudio (path ("ch.wav")).channels[0];
    const auto clean = readAudio (path ("clean.wav")).channels[0];
    const auto removed = readAudio (path ("ch-removed.wav")).channels[0];
    ASSERT_EQ (removed.size(), input.size());
    // Both files are separate renders of the same input, so this also needs the engine to clean
    // identically in each, within 1e-5 per sample.
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (removed[i], input[i] - clean[i], 1e-5) << i;
}

} // namespace
} // namespace tarvelo::render::test
