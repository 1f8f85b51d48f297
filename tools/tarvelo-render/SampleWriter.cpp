/*
 * Collects blocks into pieces and has a worker convert and write them, so the caller waits only
 * when the previous piece is still on its way. write fills pending, flushPending swaps it with
 * writing and wakes the worker, and convertAndWrite turns it into the file's sample type. Errors
 * therefore come back late: finish must be called last, as it alone sends the partly filled piece,
 * waits for it and closes the file.
 */
#include "SampleWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvelo::render
{

std::unique_ptr<SampleWriter> SampleWriter::create (int fd, const std::string& name, const AudioFormat& format,
                                                    double sampleRate, int channels, std::int64_t expectedFrames,
                                                    const AudioMetadata& metadata, std::vector<std::string>& dropped,
                                                    std::string& error)
{
    auto file = AudioFileOut::create (fd, name, format, sampleRate, channels, expectedFrames, metadata, dropped, error);
    if (file == nullptr)
        return nullptr;
    std::unique_ptr<SampleWriter> out (new SampleWriter());
    out->file = std::move (file);
    out->numChannels = channels;
    out->bits = format.integerBits();
    return out;
}

SampleWriter::~SampleWriter()
{
    if (worker.joinable())
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }
        changed.notify_all();
        worker.join();
    }
}

void SampleWriter::work()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        changed.wait (guard, [this] { return stopping || writingCount > 0; });
        // Leaves only when no piece is waiting, so one already handed over is still written after
        // stopping is set.
        if (writingCount == 0)
            return;
        const int n = writingCount;
        guard.unlock();
        const bool ok = convertAndWrite (writing, n);
        guard.lock();
        writeFailed = writeFailed || ! ok;
        // Count and busy are cleared together under the lock, after the write, so the buffers
        // aren't swapped while they are being read.
        writingCount = 0;
        busy = false;
        changed.notify_all();
    }
}

bool SampleWriter::waitForWriting()
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this] { return ! busy; });
    return ! writeFailed;
}

bool SampleWriter::write (const float* const* data, int n)
{
    if (pending.empty())
        pending.assign ((size_t) numChannels, std::vector<float> ((size_t) pendingLength));

    for (int done = 0; done < n;)
    {
        if (failed)
            return false;
        const int m = std::min (n - done, pendingLength - pendingCount);
        for (int c = 0; c < numChannels; ++c)
            std::memcpy (pending[(size_t) c].data() + pendingCount, data[c] + done, sizeof (float) * (size_t) m);
        pendingCount += m;
        done += m;
        // A full piece goes out at once, so pendingCount is below pendingLength when the next copy
        // starts.
        if (pendingCount == pendingLength && ! flushPending())
            return false;
    }
    return ! failed;
}

bool SampleWriter::flushPending()
{
    // Waits for the piece before this one, so a write that failed there is reported here. After a
    // failure the pending frames are dropped.
    if (! waitForWriting())
        failed = true;

    const int n = pendingCount;
    pendingCount = 0;
    if (n == 0 || failed)
        return ! failed;

    std::swap (pending, writing);
    // On the first swap writing was still empty, so pending needs buffers of its own; later the
    // two pairs just change places.
    if (pending.size() != writing.size())
        pending.assign (writing.size(), std::vector<float> ((size_t) pendingLength));
    if (! worker.joinable())
        worker = std::thread ([this] { work(); });
    {
        std::lock_guard<std::mutex> guard (lock);
        writingCount = n;
        busy = true;
    }
    changed.notify_all();
    return true;
}

bool SampleWriter::convertAndWrite (const std::vector<std::vector<float>>& from, int n)
{
    const size_t total = (size_t) n * (size_t) numChannels;
    if (bits == 0)
    {
        floats.resize (total);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                floats[(size_t) (i * numChannels + c)] = from[(size_t) c][(size_t) i];
        return file->writeFloats (floats.data(), n);
    }

    // Rounded to the file's own step, then left-justified into 32 bits, so
    // the library only drops zero bits.
    const double scale = std::ldexp (1.0, bits - 1);            // 2^(bits-1)
    // For 16 bits scale is 32768, top 32767 and shift 65536. An input of 0.5 becomes 16384, stored
    // as 1073741824; 1.0 becomes 32768, is over top, and is held at 32767 and counted as clipped,
    // while -1.0 just fits.
    const double top = scale - 1.0;
    const double shift = std::ldexp (1.0, 32 - bits);
    integers.resize (total);
    for (int c = 0; c < numChannels; ++c)
    {
        const float* in = from[(size_t) c].data();
        for (int i = 0; i < n; ++i)
        {
            double q = std::nearbyint ((double) in[i] * scale);
            if (q > top || q < -scale || std::isnan (q))
            {
                ++clipped;
                // NaN has no place in the range, so it becomes silence; it counts as clipped all
                // the same.
                q = std::isnan (q) ? 0.0 : std::clamp (q, -scale, top);
            }
            integers[(size_t) (i * numChannels + c)] = (std::int32_t) (q * shift);
        }
    }
    return file->writeIntegers (integers.data(), n);
}

bool SampleWriter::finish()
{
    if (file == nullptr)
        return false;
    bool ok = flushPending();
    // flushPending returns once the last piece is handed over, so its outcome is known only after
    // this second wait.
    if (! waitForWriting())
        ok = false;
    // close stands first so that the file is closed even when a write has failed.
    return file->close() && ok;
}

} // namespace tarvelo::render
