#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "AudioFile.h"

namespace tarvelo::render
{

/** Reads blocks of a file as left and right floats, the next piece ahead
    of the render on one worker thread of its own. Reading past the end gives silence;
    a file that stops giving samples before its end is remembered in
    failure(). */
class SampleReader
{
public:
    /** Opens any file AudioFileIn reads ("-" for standard input); on
        failure returns null and sets error. */
    static std::unique_ptr<SampleReader> open (const std::string& path, bool salvage, std::string& error);

    int channels() const noexcept { return file->channels(); }
    double sampleRate() const noexcept { return file->sampleRate(); }
    std::int64_t length() const noexcept { return file->frames(); }
    const AudioFormat& format() const noexcept { return file->format(); }
    const AudioMetadata& metadata() const noexcept { return file->metadata(); }
    const std::string& damage() const noexcept { return file->damage(); }
    const std::string& name() const noexcept { return file->name(); }

    /** Empty, or why the file stopped giving samples before its end. */
    std::string failure() const;

    /** Reads n samples from start into left and right (right gets the left
        channel again for a mono file). */
    void read (std::int64_t start, int n, float* left, float* right);

    ~SampleReader();

private:
    static constexpr int cacheLength = 1 << 16;

    struct Piece
    {
        std::int64_t start = -1;
        std::vector<float> left, right;
    };

    explicit SampleReader (std::unique_ptr<AudioFileIn>);
    void fill (Piece& piece, std::int64_t start);
    void readAhead (std::int64_t start);
    void waitForAhead() const;
    void work();

    std::unique_ptr<AudioFileIn> file;
    std::vector<float> interleaved;
    Piece cache, ahead;
    std::string failed;

    // The worker fills ahead with the piece at aheadWanted; while it does,
    // the file, the scratch array, ahead and failed are its own.
    std::thread worker;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::int64_t aheadWanted = -1;
    bool busy = false, stopping = false;
};

} // namespace tarvelo::render
