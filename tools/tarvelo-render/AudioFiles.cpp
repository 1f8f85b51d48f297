#include "AudioFiles.h"

#include <cmath>
#include <sys/stat.h>
#include <climits>
#include <cstdlib>

namespace tarvelo::render
{

namespace
{

juce::AudioFormat* formatFor (const juce::String& extension)
{
    static juce::WavAudioFormat wav;
    static juce::AiffAudioFormat aiff;
    const auto ext = extension.toLowerCase();
    if (ext == ".wav" || ext == ".wave")
        return &wav;
    if (ext == ".aif" || ext == ".aiff" || ext == ".aifc")
        return &aiff;
    return nullptr;
}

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
    if (formatFor (file.getFileExtension()) != nullptr && file.hasFileExtension ("aif;aiff;aifc"))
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

std::unique_ptr<SampleWriter> SampleWriter::create (const juce::File& file, const juce::String& formatExtension,
                                                    double sampleRate, int channels, int bits, juce::String& error)
{
    auto* format = formatFor (formatExtension);
    if (format == nullptr)
    {
        error = "cannot write " + formatExtension + " files; use .wav or .aiff";
        return nullptr;
    }
    if (! format->getPossibleBitDepths().contains (bits))
    {
        error = format->getFormatName() + " files cannot hold " + juce::String (bits) + "-bit samples";
        return nullptr;
    }

    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    if (stream == nullptr)
    {
        error = "cannot write " + file.getFullPathName();
        return nullptr;
    }

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, (unsigned int) channels,
                                                                             bits, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot write " + file.getFullPathName() + " as " + format->getFormatName();
        return nullptr;
    }
    stream.release();

    std::unique_ptr<SampleWriter> out (new SampleWriter());
    out->writer = std::move (writer);
    out->numChannels = channels;
    out->bits = bits;
    out->scratch.resize ((size_t) channels);
    return out;
}

SampleWriter::~SampleWriter()
{
    if (inFlight.valid())
        inFlight.wait();
}

bool SampleWriter::write (const float* const* data, int n)
{
    if (pending.empty())
        pending.assign ((size_t) numChannels, std::vector<float> ((size_t) pendingLength));

    for (int done = 0; done < n;)
    {
        if (failed)
            return false;
        const int m = juce::jmin (n - done, pendingLength - pendingCount);
        for (int c = 0; c < numChannels; ++c)
            std::memcpy (pending[(size_t) c].data() + pendingCount, data[c] + done, sizeof (float) * (size_t) m);
        pendingCount += m;
        done += m;
        if (pendingCount == pendingLength && ! flushPending())
            return false;
    }
    return ! failed;
}

bool SampleWriter::flushPending()
{
    if (inFlight.valid() && ! inFlight.get())
        failed = true;

    const int n = pendingCount;
    pendingCount = 0;
    if (n == 0 || failed)
        return ! failed;

    std::swap (pending, writing);
    if (pending.size() != writing.size())
        pending.assign (writing.size(), std::vector<float> ((size_t) pendingLength));
    inFlight = std::async (std::launch::async, [this, n] { return convertAndWrite (writing, n); });
    return true;
}

bool SampleWriter::convertAndWrite (const std::vector<std::vector<float>>& from, int n)
{
    const bool asFloat = writer->isFloatingPoint();
    const double scale = std::ldexp (1.0, bits - 1);            // 2^(bits-1)
    const double top = scale - 1.0;
    const double shift = std::ldexp (1.0, 32 - bits);           // left-justify into 32 bits

    std::vector<const int*> channelPointers;
    for (int c = 0; c < numChannels; ++c)
    {
        auto& s = scratch[(size_t) c];
        s.resize ((size_t) n);
        const auto* in = from[(size_t) c].data();

        if (asFloat)
        {
            std::memcpy (s.data(), in, sizeof (float) * (size_t) n);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                double q = std::nearbyint ((double) in[i] * scale);
                if (q > top || q < -scale || std::isnan (q))
                {
                    ++clipped;
                    q = std::isnan (q) ? 0.0 : juce::jlimit (-scale, top, q);
                }
                s[(size_t) i] = (int) (q * shift);
            }
        }
        channelPointers.push_back (s.data());
    }
    channelPointers.push_back (nullptr);
    return writer->write (channelPointers.data(), n);
}

bool SampleWriter::finish()
{
    if (writer == nullptr)
        return false;
    bool ok = flushPending();
    if (inFlight.valid() && ! inFlight.get())
        ok = false;
    // Not every writer can flush (AIFF's cannot); failed writes were already
    // reported by write(). Destroying it writes the final header and closes.
    writer.reset();
    return ok;
}

bool isWritableAudioFile (const juce::File& file)
{
    return formatFor (file.getFileExtension()) != nullptr;
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    const bool hasA = ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0;
    const bool hasB = ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0;
    if (hasA && hasB)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (hasA != hasB)
        return false;

    // Neither exists yet: compare with their folders resolved.
    auto resolved = [] (const juce::File& f)
    {
        char buffer[PATH_MAX];
        const auto parent = f.getParentDirectory().getFullPathName();
        if (::realpath (parent.toRawUTF8(), buffer) != nullptr)
            return juce::String (buffer) + "/" + f.getFileName();
        return f.getFullPathName();
    };
    return resolved (a) == resolved (b);
}

} // namespace tarvelo::render
