#pragma once

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <sstream>
#include <unistd.h>
#include "RenderTool.h"

namespace tarvelo::render::test
{

struct Audio
{
    double rate = 0.0;
    int bits = 0;
    std::vector<std::vector<float>> channels;
    juce::int64 length() const { return channels.empty() ? 0 : (juce::int64) channels[0].size(); }
};

/** A scratch folder per test, with helpers to write and read audio files and
    to run the tool in-process. */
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

    /** Deterministic noise at the given level, a different sequence per seed. */
    static std::vector<float> noise (int n, double level, int seed)
    {
        juce::Random random (seed);
        std::vector<float> v ((size_t) n);
        for (auto& x : v)
            x = (float) (level * (2.0 * random.nextDouble() - 1.0));
        return v;
    }

    /** Writes with JUCE's own float path (independent of the tool's writer). */
    static void writeAudio (const juce::File& f, const std::vector<std::vector<float>>& channels, double rate, int bits)
    {
        std::unique_ptr<juce::AudioFormat> format;
        if (f.hasFileExtension ("aif;aiff"))
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();
        f.deleteFile();
        auto stream = f.createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, (unsigned int) channels.size(), bits, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        std::vector<const float*> pointers;
        for (auto& c : channels)
            pointers.push_back (c.data());
        ASSERT_TRUE (writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels[0].size()));
    }

    /** Reads integer files through their integer values, so equality means
        equal samples on disk. */
    static Audio readAudio (const juce::File& f)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
        Audio a;
        if (reader == nullptr)
            return a;
        a.rate = reader->sampleRate;
        a.bits = (int) reader->bitsPerSample;
        const int n = (int) reader->lengthInSamples;
        const int nc = (int) reader->numChannels;
        std::vector<std::vector<int>> raw ((size_t) nc, std::vector<int> ((size_t) n));
        std::vector<int*> pointers;
        for (auto& c : raw)
            pointers.push_back (c.data());
        reader->read (pointers.data(), nc, 0, n, false);
        for (auto& c : raw)
        {
            std::vector<float> v ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                if (reader->usesFloatingPointData)
                    std::memcpy (&v[(size_t) i], &c[(size_t) i], sizeof (float));
                else
                    v[(size_t) i] = (float) (c[(size_t) i] / 2147483648.0);
            }
            a.channels.push_back (std::move (v));
        }
        return a;
    }

    int run (const EngineKit& kit, const juce::StringArray& args)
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
        for (size_t i = from; i < std::min (to, v.size()); ++i)
            e += (double) v[i] * v[i];
        return e;
    }

    juce::File dir;
    std::string stdOut, stdErr;
};

} // namespace tarvelo::render::test
