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

/** Writes blocks of floats into an audio file on one worker thread of its
    own: integer
    formats rounded to their bit depth and clipped to full scale (counted),
    float formats as they are. */
class SampleWriter
{
public:
    /** fd: an open, empty file the writer takes over. `dropped` lists the
        metadata the format cannot hold. */
    static std::unique_ptr<SampleWriter> create (int fd, const std::string& name, const AudioFormat& format,
                                                 double sampleRate, int channels, std::int64_t expectedFrames,
                                                 const AudioMetadata& metadata, std::vector<std::string>& dropped,
                                                 std::string& error);
    ~SampleWriter();

    /** Writes n samples of each channel (collected and passed on in large
        pieces); false when the disk refused them. */
    bool write (const float* const* data, int n);

    /** Writes what is collected and closes the file; false when it could not
        be completed. */
    bool finish();

    std::int64_t clippedSamples() const noexcept { return clipped; }
    const AudioFormat& format() const noexcept { return file->format(); }

private:
    SampleWriter() = default;
    bool flushPending();
    bool waitForWriting();
    void work();
    bool convertAndWrite (const std::vector<std::vector<float>>& from, int n);

    static constexpr int pendingLength = 1 << 16;
    std::unique_ptr<AudioFileOut> file;
    int numChannels = 0, bits = 0, pendingCount = 0;
    bool failed = false;
    std::int64_t clipped = 0;
    std::vector<std::vector<float>> pending, writing;
    std::vector<std::int32_t> integers;
    std::vector<float> floats;

    // The worker converts and writes `writing` (writingCount samples) while
    // the next piece is collected; it, `writing` and the scratch arrays are
    // its own while busy.
    std::thread worker;
    std::mutex lock;
    std::condition_variable changed;
    int writingCount = 0;
    bool busy = false, stopping = false, writeFailed = false;
};

} // namespace tarvelo::render
