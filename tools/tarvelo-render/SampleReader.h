#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <future>
#include <memory>
#include <vector>

namespace tarvelo::render
{

/** Reads blocks of a file as floats, exactly: integer samples are scaled by
    a power of two (JUCE's own float path scales by 1 / (2^31 - 1), which
    does not give 16- and 24-bit samples back bit for bit). Reading before
    the start or past the end gives silence. */
class SampleReader
{
public:
    /** Opens a WAV or AIFF file; on failure returns null and sets error. */
    static std::unique_ptr<SampleReader> open (const juce::File& file, juce::String& error);

    int channels() const noexcept { return (int) reader->numChannels; }
    double sampleRate() const noexcept { return reader->sampleRate; }
    juce::int64 length() const noexcept { return reader->lengthInSamples; }
    int bitsPerSample() const noexcept { return (int) reader->bitsPerSample; }
    bool isFloat() const noexcept { return reader->usesFloatingPointData; }

    /** Reads n samples from start into left and right (right gets the left
        channel again for a mono file). Sequential reads are served from a
        read-ahead cache of a few thousand blocks' worth. */
    void read (juce::int64 start, int n, float* left, float* right);

    ~SampleReader();

private:
    static constexpr int cacheLength = 1 << 16;

    /** One piece of the file, converted. */
    struct Piece
    {
        juce::int64 start = -1;
        std::vector<float> left, right;
    };

    explicit SampleReader (std::unique_ptr<juce::AudioFormatReader>);
    void fill (Piece& piece, juce::int64 start);

    std::unique_ptr<juce::AudioFormatReader> reader;
    std::vector<int> scratchLeft, scratchRight;
    Piece cache, ahead;
    std::future<void> reading;      // fills ahead with the piece after cache
};

} // namespace tarvelo::render
