#include "SampleWriter.h"

#include <cmath>
#include <cstring>
#include "AudioFiles.h"

namespace tarvelo::render
{

std::unique_ptr<SampleWriter> SampleWriter::create (const juce::File& file, const juce::String& formatExtension,
                                                    double sampleRate, int channels, int bits, juce::String& error)
{
    auto* format = audioFormatFor (formatExtension);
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

} // namespace tarvelo::render
