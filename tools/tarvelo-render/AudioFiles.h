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

/** Writes blocks of floats into a WAV or AIFF file (format chosen by the
    file's extension): integer formats rounded to their bit depth and clipped
    to full scale (counted), 32 bits as floating point. */
class SampleWriter
{
public:
    /** bits: 16, 24 or 32 (32 = float; WAV only). */
    static std::unique_ptr<SampleWriter> create (const juce::File& file, const juce::String& formatExtension,
                                                 double sampleRate, int channels, int bits, juce::String& error);
    ~SampleWriter();

    /** Writes n samples of each channel (collected and passed on in large
        pieces); false when the disk refused them. */
    bool write (const float* const* data, int n);

    /** Writes what is collected and closes the file; false when it could not
        be completed. */
    bool finish();

    juce::int64 clippedSamples() const noexcept { return clipped; }

private:
    SampleWriter() = default;
    bool flushPending();
    bool convertAndWrite (const std::vector<std::vector<float>>& from, int n);

    static constexpr int pendingLength = 1 << 16;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    int numChannels = 0, bits = 0, pendingCount = 0;
    bool failed = false;
    juce::int64 clipped = 0;
    std::vector<std::vector<float>> pending, writing;
    std::vector<std::vector<int>> scratch;
    std::future<bool> inFlight;     // converts and writes `writing` while the next piece is collected
};

/** True when the file is an audio format we can write (.wav, .aif, .aiff). */
bool isWritableAudioFile (const juce::File& file);

/** True when both names lead to the same file on disk: the same inode
    (through links, other spellings, hard links), or, for files that do not
    exist yet, the same resolved path. */
bool isSameFile (const juce::File& a, const juce::File& b);

} // namespace tarvelo::render
