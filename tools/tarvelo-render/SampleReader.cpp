/*
 * Serves blocks of any size from two pieces of 65536 frames. read copies out of cache on the
 * caller's thread while the worker fills ahead, and the two are swapped when the caller moves on.
 * Both threads use the same file and scratch array, so the caller waits until busy is false before
 * it touches them.
 */
#include "SampleReader.h"

#include <algorithm>
#include <cstring>

namespace tarvelo::render
{

SampleReader::SampleReader (std::unique_ptr<AudioFileIn> f) : file (std::move (f)) {}

std::unique_ptr<SampleReader> SampleReader::open (const std::string& path, bool salvage, std::string& error)
{
    auto f = AudioFileIn::open (path, salvage, error);
    if (f == nullptr)
        return nullptr;
    return std::unique_ptr<SampleReader> (new SampleReader (std::move (f)));
}

SampleReader::~SampleReader()
{
    if (worker.joinable())
    {
        {
            // The worker looks at stopping before any request, so one not yet begun is dropped; a
            // fill under way is finished before join returns.
            std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }
        changed.notify_all();
        worker.join();
    }
}

std::string SampleReader::failure() const
{
    // The worker may be writing failed, so it must be idle first. The answer also covers a piece
    // read ahead but not yet used.
    waitForAhead();
    return failed;
}

void SampleReader::waitForAhead() const
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this] { return ! busy; });
}

void SampleReader::readAhead (std::int64_t start)
{
    if (! worker.joinable())
        worker = std::thread ([this] { work(); });
    {
        std::lock_guard<std::mutex> guard (lock);
        aheadWanted = start;
        busy = true;
    }
    changed.notify_all();
}

void SampleReader::work()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        changed.wait (guard, [this] { return stopping || aheadWanted >= 0; });
        if (stopping)
            return;
        const auto start = aheadWanted;
        // Cleared before the lock is released, or the next turn would read the same piece again.
        // busy stays true until the fill is done, which keeps callers out meanwhile.
        aheadWanted = -1;
        guard.unlock();
        fill (ahead, start);
        guard.lock();
        busy = false;
        changed.notify_all();
    }
}

void SampleReader::fill (Piece& piece, std::int64_t start)
{
    piece.left.assign ((size_t) cacheLength, 0.0f);
    piece.right.assign ((size_t) cacheLength, 0.0f);
    piece.start = start;

    const int numChannels = channels();
    // With 100000 frames, a piece at 65536 wants 34464 and the rest stays zero; a start past the
    // end wants none and leaves the file alone.
    const int wanted = (int) std::clamp<std::int64_t> (length() - start, 0, cacheLength);
    if (wanted <= 0)
        return;
    interleaved.resize ((size_t) cacheLength * (size_t) numChannels);
    const int got = file->read (start, wanted, interleaved.data());
    // A short read leaves zeros behind it, and the first error is kept over later ones.
    if (got < wanted && failed.empty())
        failed = file->error();

    const int second = numChannels > 1 ? 1 : 0;
    for (int i = 0; i < got; ++i)
    {
        piece.left[(size_t) i] = interleaved[(size_t) (i * numChannels)];
        piece.right[(size_t) i] = interleaved[(size_t) (i * numChannels + second)];
    }
}

void SampleReader::read (std::int64_t start, int n, float* left, float* right)
{
    while (n > 0)
    {
        if (cache.start < 0 || start < cache.start || start >= cache.start + cacheLength)
        {
            waitForAhead();
            if (ahead.start >= 0 && start >= ahead.start && start < ahead.start + cacheLength)
                std::swap (cache, ahead);
            else
                fill (cache, start);

            // Read the next piece while this one is used.
            const auto next = cache.start + cacheLength;
            if (next < length())
                readAhead (next);
            else
                ahead.start = -1;
        }

        const int offset = (int) (start - cache.start);
        // A block may cross pieces: 10 samples at offset 65530 take 6 here and 4 on the next turn.
        const int m = std::min (n, cacheLength - offset);
        std::memcpy (left, cache.left.data() + offset, sizeof (float) * (size_t) m);
        std::memcpy (right, cache.right.data() + offset, sizeof (float) * (size_t) m);
        start += m;
        left += m;
        right += m;
        n -= m;
    }
}

} // namespace tarvelo::render
