#include "SampleReader.h"

#include <cstring>
#include "AudioFiles.h"

namespace tarvelo::render
{

namespace
{

constexpr double intScale = 1.0 / 2147483648.0;     // 2^-31: exact for 8..24-bit samples

} // namespace

SampleReader::SampleReader (std::unique_ptr<juce::AudioFormatReader> r) : reader (std::move (r)) {}

std::unique_ptr<SampleReader> SampleReader::open (const juce::File& file, juce::String& error)
{
    if (file.isDirectory())
    {
        error = "cannot read " + file.getFullPathName() + ": it is a folder";
        return nullptr;
    }
    if (! file.existsAsFile())
    {
        error = "cannot read " + file.getFullPathName() + ": no such file";
        return nullptr;
    }

    auto stream = file.createInputStream();
    if (stream == nullptr)
    {
        error = "cannot read " + file.getFullPathName() + ": permission denied or unreadable";
        return nullptr;
    }

    // Try the format named by the extension first, then the other one.
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::AudioFormat* order[] = { &wav, &aiff };
    if (audioFormatFor (file.getFileExtension()) != nullptr && file.hasFileExtension ("aif;aiff;aifc"))
        std::swap (order[0], order[1]);

    for (auto* format : order)
    {
        stream->setPosition (0);
        if (auto* r = format->createReaderFor (stream.get(), false))
        {
            stream.release();
            std::unique_ptr<juce::AudioFormatReader> owned (r);
            if (owned->numChannels < 1 || owned->sampleRate <= 0.0 || owned->lengthInSamples < 0)
            {
                error = file.getFullPathName() + " holds no usable audio";
                return nullptr;
            }
            return std::unique_ptr<SampleReader> (new SampleReader (std::move (owned)));
        }
    }

    error = "cannot read " + file.getFullPathName() + ": not a WAV or AIFF audio file";
    return nullptr;
}

SampleReader::~SampleReader()
{
    if (reading.valid())
        reading.wait();
}

void SampleReader::fill (Piece& piece, juce::int64 start)
{
    piece.left.resize ((size_t) cacheLength);
    piece.right.resize ((size_t) cacheLength);
    scratchLeft.resize ((size_t) cacheLength);
    scratchRight.resize ((size_t) cacheLength);
    piece.start = start;

    int* dest[] = { scratchLeft.data(), scratchRight.data() };
    const int wanted = juce::jmin (2, channels());
    if (! reader->read (dest, wanted, start, cacheLength, false))
    {
        std::fill (piece.left.begin(), piece.left.end(), 0.0f);
        std::fill (piece.right.begin(), piece.right.end(), 0.0f);
        return;
    }

    auto convert = [this] (const int* from, float* to)
    {
        if (isFloat())
            std::memcpy (to, from, sizeof (float) * (size_t) cacheLength);
        else
            for (int i = 0; i < cacheLength; ++i)
                to[i] = (float) (from[i] * intScale);
    };

    convert (scratchLeft.data(), piece.left.data());
    convert (wanted > 1 ? scratchRight.data() : scratchLeft.data(), piece.right.data());
}

void SampleReader::read (juce::int64 start, int n, float* left, float* right)
{
    while (n > 0)
    {
        if (cache.start < 0 || start < cache.start || start >= cache.start + cacheLength)
        {
            if (reading.valid())
                reading.wait();
            if (ahead.start >= 0 && start >= ahead.start && start < ahead.start + cacheLength)
                std::swap (cache, ahead);
            else
                fill (cache, start);

            // Read the next piece while this one is used (the reader and the
            // scratch arrays are touched only by that task until it ends).
            const auto next = cache.start + cacheLength;
            if (next < length())
                reading = std::async (std::launch::async, [this, next] { fill (ahead, next); });
            else
                ahead.start = -1;
        }

        const int offset = (int) (start - cache.start);
        const int m = juce::jmin (n, cacheLength - offset);
        std::memcpy (left, cache.left.data() + offset, sizeof (float) * (size_t) m);
        std::memcpy (right, cache.right.data() + offset, sizeof (float) * (size_t) m);
        start += m;
        left += m;
        right += m;
        n -= m;
    }
}

} // namespace tarvelo::render
