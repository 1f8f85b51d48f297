#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <future>
#include <memory>
#include <vector>

namespace tarvelo::render
{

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

} // namespace tarvelo::render
