#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <cstring>
#include <sndfile.h>
#include <sstream>
#include <unistd.h>
#include "RenderTool.h"

namespace tarvelo::render::test
{

struct Audio
{
    double rate = 0.0;
    int format = 0;             // libsndfile's SF_FORMAT_* code
    std::vector<std::vector<float>> channels;
    std::vector<std::vector<std::int32_t>> integers;    // the samples on disk, left-justified (integer formats)
    std::int64_t length() const { return channels.empty() ? 0 : (std::int64_t) channels[0].size(); }
};

/** A scratch folder per test, with helpers to write and read audio files and
    to run the tool in-process. Files are written and read with libsndfile
    directly, independently of the tool's own layer over it. */
class RenderFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // CTest runs every test in its own process, several at once: the
        // folder name must be unique across processes, not just within one.
        static int count = 0;
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("render-test-" + juce::String (::getpid()) + "-" + juce::String (++count)
                                 + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE (dir.createDirectory());
    }

    void TearDown() override { dir.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }
    std::string path (const juce::String& name) const { return file (name).getFullPathName().toStdString(); }

    /** Deterministic noise at the given level, a different sequence per seed;
        quantised to 24 bits, so every integer format of 24 bits or more and
        every float format holds it exactly. */
    static std::vector<float> noise (int n, double level, int seed)
    {
        juce::Random random (seed);
        std::vector<float> v ((size_t) n);
        for (auto& x : v)
            x = (float) (std::round (level * (2.0 * random.nextDouble() - 1.0) * 8388608.0) / 8388608.0);
        return v;
    }

    /** format: SF_FORMAT_* container | encoding; default from the name (WAV). */
    static void writeAudio (const std::string& name, const std::vector<std::vector<float>>& channels, double rate, int format)
    {
        SF_INFO info {};
        info.samplerate = (int) rate;
        info.channels = (int) channels.size();
        info.format = format;
        SNDFILE* f = sf_open (name.c_str(), SFM_WRITE, &info);
        ASSERT_NE (f, nullptr) << sf_strerror (nullptr) << " " << name;
        const size_t n = channels[0].size();
        std::vector<float> interleaved (n * channels.size());
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < channels.size(); ++c)
                interleaved[i * channels.size() + c] = channels[c][i];
        // Integers through libsndfile's integer path: its float path scales by 2^15 - 1 on the way in.
        if ((format & SF_FORMAT_SUBMASK) <= SF_FORMAT_PCM_U8 && (format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG)
        {
            std::vector<int> ints (interleaved.size());
            for (size_t i = 0; i < ints.size(); ++i)
                ints[i] = (int) std::clamp (std::round ((double) interleaved[i] * 2147483648.0), -2147483648.0, 2147483647.0);
            ASSERT_EQ (sf_writef_int (f, ints.data(), (sf_count_t) n), (sf_count_t) n);
        }
        else
        {
            ASSERT_EQ (sf_writef_float (f, interleaved.data(), (sf_count_t) n), (sf_count_t) n);
        }
        sf_close (f);
    }

    static void writeAudio (const std::string& name, const std::vector<std::vector<float>>& channels, double rate)
    {
        writeAudio (name, channels, rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    }

    static Audio readAudio (const std::string& name)
    {
        Audio a;
        SF_INFO info {};
        SNDFILE* f = sf_open (name.c_str(), SFM_READ, &info);
        if (f == nullptr)
            return a;
        a.rate = info.samplerate;
        a.format = info.format;
        const auto n = (size_t) info.frames;
        const auto nc = (size_t) info.channels;
        std::vector<int> ints (n * nc);
        std::vector<float> floats (n * nc);
        const bool integer = (info.format & SF_FORMAT_SUBMASK) <= SF_FORMAT_PCM_U8 && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG;
        sf_readf_int (f, ints.data(), (sf_count_t) n);
        sf_seek (f, 0, SEEK_SET);
        sf_readf_float (f, floats.data(), (sf_count_t) n);
        sf_close (f);
        a.channels.assign (nc, std::vector<float> (n));
        a.integers.assign (nc, std::vector<std::int32_t> (n));
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < nc; ++c)
            {
                a.integers[c][i] = ints[i * nc + c];
                a.channels[c][i] = integer ? (float) (ints[i * nc + c] / 2147483648.0) : floats[i * nc + c];
            }
        return a;
    }

    /** A 16-bit stereo WAV written byte by byte, with the fields a damaged file
        gets wrong under the test's control. */
    static std::string riffWav (int frames, int bits, int blockAlign, std::uint32_t dataSize, size_t keepBytes)
    {
        std::string data;
        for (int i = 0; i < frames * 4; ++i)
            data += (char) (i * 37);
        auto le = [] (std::uint32_t v, int n) { std::string s; for (int i = 0; i < n; ++i) s += (char) ((v >> (8 * i)) & 0xFF); return s; };
        std::string fmt = le (1, 2) + le (2, 2) + le (44100, 4) + le (44100u * (std::uint32_t) blockAlign, 4) + le ((std::uint32_t) blockAlign, 2) + le ((std::uint32_t) bits, 2);
        std::string body = "WAVEfmt " + le (16, 4) + fmt + "data" + le (dataSize, 4) + data;
        auto whole = "RIFF" + le ((std::uint32_t) body.size(), 4) + body;
        return whole.substr (0, std::min (keepBytes, whole.size()));
    }

    int run (const EngineKit& kit, const std::vector<std::string>& args)
    {
        std::ostringstream out, err;
        Console console { out, err, false };
        const int code = runRenderTool (args, kit, console);
        stdOut = out.str();
        stdErr = err.str();
        return code;
    }

    juce::StringArray listing() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getRelativePathFrom (dir));
        names.sort (false);
        return names;
    }

    static double energy (const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
    {
        double e = 0.0;
        const size_t end = std::min (to, v.size());
        for (size_t i = from; i < end; ++i)
            e += (double) v[i] * v[i];
        return e;
    }

    juce::File dir;
    std::string stdOut, stdErr;
};

} // namespace tarvelo::render::test
