#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarvelo::render
{

/** What the headers of a WAV, RF64, Wave64 or AIFF file say about the
    samples, read by ourselves because the audio-file library quietly
    shortens a stated length to the bytes present. Part of the audio-file
    layer (AudioFile.cpp); nothing else uses it. */
struct ContainerCheck
{
    std::string refusal;            // non-empty: a header no reader can trust
    std::int64_t statedFrames = -1; // frames the header states; -1 unknown or not one of these containers
    int frameBytes = 0;             // bytes per frame of linear samples
    int partialFrameBytes = 0;      // bytes of a last frame that is incomplete

    // WAV only: a data chunk whose length field is all ones (what a writer
    // that could not go back leaves), or that states less than the bytes
    // after it when those are no chunks (a recorder that stopped before
    // completing its header): the audio runs to the end of the file.
    bool statedNoLength = false;
    std::int64_t unstatedFrames = 0;    // whole frames after the stated length
    std::uint64_t dataStart = 0;        // offset of the data chunk's first sample byte
    std::uint64_t dataSizeField = 0;    // offset of its 32-bit length field (0: none to mend)
    std::int64_t framesToEnd = 0;       // whole frames from dataStart to the end of the file
};

using ReadAt = std::function<bool (std::uint64_t offset, void* to, size_t n)>;

ContainerCheck checkContainer (const ReadAt& readAt, std::uint64_t fileSize);

} // namespace tarvelo::render
