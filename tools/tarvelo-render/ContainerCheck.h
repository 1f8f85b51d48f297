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
};

using ReadAt = std::function<bool (std::uint64_t offset, void* to, size_t n)>;

/** fromStream: the bytes came through a pipe, where a WAV length field of
    all ones (what a writer that cannot go back leaves) states no length and
    the data runs to the end. In a file on disk it is a length like any. */
ContainerCheck checkContainer (const ReadAt& readAt, std::uint64_t fileSize, bool fromStream);

} // namespace tarvelo::render
