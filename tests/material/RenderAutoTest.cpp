// tarvelo-render --auto on recorded-kit files: it says what it found, renders
// with it (a setting given by hand stays), and a file without a reference
// renders with the defaults.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sstream>
#include "DrumMaterial.h"
#include "RenderTool.h"

namespace
{
// Writes one channel as 32-bit float, so the samples reach the tool without being rounded to
// integers. The rate is cut to a whole number of Hz. False means the file could not be opened or
// took fewer frames than given.
bool writeWav (const std::string& path, const std::vector<float>& mono, double rate)
{
    SF_INFO info {};
    info.samplerate = (int) rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    // With one channel a frame is a single sample, so the frame count can be held against
    // mono.size(). The result is kept rather than returned at once, so that the file is closed
    // after a short write too.
    const bool ok = sf_writef_float (f, mono.data(), (sf_count_t) mono.size()) == (sf_count_t) mono.size();
    sf_close (f);
    return ok;
}

// Returns the first channel only, whatever the channel count, since score takes one channel. A
// file that can't be opened gives an empty vector.
std::vector<float> readWav (const std::string& path)
{
    // libsndfile wants the format field at zero before it opens a file for reading, hence the
    // braces.
    SF_INFO info {};
    SNDFILE* f = sf_open (path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return {};
    std::vector<float> frames ((size_t) (info.frames * info.channels));
    sf_readf_float (f, frames.data(), info.frames);
    sf_close (f);
    std::vector<float> left ((size_t) info.frames);
    // Frames are interleaved: in a stereo file, left[3] comes from frames[6].
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = frames[i * (size_t) info.channels];
    return left;
}

struct Rendered
{
    int code = -1;
    std::string out, err;
};

// Runs the tool inside the test process with string streams as its console, so a case can check
// the exit code, the printed text and the written file together.
Rendered render (const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    tarvelo::render::Console console { out, err, false };
    Rendered r;
    r.code = tarvelo::render::runRenderTool (args, tarvelo::render::makeTarveloKit(), console);
    r.out = out.str();
    r.err = err.str();
    return r;
}
}

// The runs share one folder and one channel/hat pair. The first run's figures (f) are the measure
// for the run with the offset set by hand, so that order matters.
TEST (RenderAuto, MeasuresPrintsAndRendersWithWhatItFound)
{
    // createTempFile only picks an unused name; the folder exists after createDirectory.
    const auto dir = juce::File::createTempFile ("auto");
    ASSERT_TRUE (dir.createDirectory());
    const auto at = [&] (const char* name) { return dir.getChildFile (name).getFullPathName().toStdString(); };

    const auto& kit = material::kits()[0];
    material::Situation late { "late 20 ms" };
    late.offsetMs = 20.0;
    const auto r = material::make (kit, late);
    ASSERT_TRUE (r.ok) << r.error;
    ASSERT_TRUE (writeWav (at ("channel.wav"), r.channel, r.rate));
    ASSERT_TRUE (writeWav (at ("hat.wav"), r.reference, r.rate));

    auto done = render ({ at ("channel.wav"), "--reference", at ("hat.wav"), "--auto", "-o", at ("cleaned.wav") });
    ASSERT_EQ (done.code, 0) << done.err;
    EXPECT_NE (done.out.find ("--auto: the reference arrives 20.0 ms after its bleed"), std::string::npos) << done.out;
    EXPECT_NE (done.out.find ("--offset 20.5"), std::string::npos) << done.out;
    EXPECT_NE (done.out.find ("--follow on; the bleed path taken from the whole file"), std::string::npos) << done.out;
    const auto cleaned = readWav (at ("cleaned.wav"));
    // Equal length goes with scoring at latency 0 below: the rendered file has to line up with the
    // recording sample for sample.
    ASSERT_EQ (cleaned.size(), r.channel.size());
    const auto f = material::score (r, cleaned, 0), ideal = material::score (r, material::idealMask (r), 0);
    // The bound moves with the material: if the mask removes 15 dB, the render must remove more
    // than 13 dB.
    EXPECT_GT (f.removedDb, ideal.removedDb - 2.0);
    EXPECT_GT (f.snareChangeDb, -1.0);

    // A setting given by hand stays.
    done = render ({ at ("channel.wav"), "--reference", at ("hat.wav"), "--auto", "--offset", "0", "-o", at ("hand.wav") });
    ASSERT_EQ (done.code, 0) << done.err;
    EXPECT_NE (done.out.find ("--offset 0 (by hand)"), std::string::npos) << done.out;
    const auto byHand = material::score (r, readWav (at ("hand.wav")), 0);
    // At offset 0 the reference stays 20 ms late, so removal must fall by more than 6 dB. This
    // shows that the value given by hand reached the sound and not just the printed line.
    EXPECT_LT (byHand.removedDb, f.removedDb - 6.0);
    // A path chosen by hand is the user's: no path from the whole file.
    done = render ({ at ("channel.wav"), "--reference", at ("hat.wav"), "--auto", "--path", "adaptive", "-o", at ("own.wav") });
    ASSERT_EQ (done.code, 0) << done.err;
    // Here npos is the wanted answer: the phrase must be absent.
    EXPECT_EQ (done.out.find ("from the whole file"), std::string::npos) << done.out;

    // A reference recorded 20 dB under its bleed needs a path above what a
    // learned one may hold: the render keeps the adaptive path, and still
    // takes the bleed away.
    material::Situation quiet { "reference 20 dB down" };
    quiet.referenceDb = -20.0;
    // With the hat mic at -20 dB and the bleed at -6 dB, the path has to raise the reference by
    // about 14 dB, where the default levels (0 and -14 dB) ask it to lower it by 14.
    quiet.bleedDb = -6.0;
    const auto q = material::make (kit, quiet);
    ASSERT_TRUE (q.ok) << q.error;
    ASSERT_TRUE (writeWav (at ("quiet.wav"), q.channel, q.rate));
    ASSERT_TRUE (writeWav (at ("quiet-hat.wav"), q.reference, q.rate));
    done = render ({ at ("quiet.wav"), "--reference", at ("quiet-hat.wav"), "--auto", "-o", at ("quiet-out.wav") });
    ASSERT_EQ (done.code, 0) << done.err;
    EXPECT_NE (done.out.find ("--cap relative"), std::string::npos) << done.out;
    EXPECT_EQ (done.out.find ("from the whole file"), std::string::npos) << done.out;
    // Other levels mean other stems, so this case is held against a mask of its own, not the
    // earlier one.
    const auto fq = material::score (q, readWav (at ("quiet-out.wav")), 0), iq = material::score (q, material::idealMask (q), 0);
    EXPECT_GT (fq.removedDb, iq.removedDb - 2.0);

    // Without a reference: said, and the defaults.
    done = render ({ at ("channel.wav"), "--no-reference", "--auto", "-o", at ("alone.wav") });
    // A missing reference is no error, even with --auto: the exit code stays 0 and the notice goes
    // to the normal output.
    ASSERT_EQ (done.code, 0) << done.err;
    EXPECT_NE (done.out.find ("--auto: no reference, so nothing to measure; rendering with the defaults"), std::string::npos) << done.out;
    dir.deleteRecursively();
}
