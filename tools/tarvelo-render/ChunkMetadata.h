#pragma once

#include "AudioFile.h"
#include "ContainerCheck.h"

namespace tarvelo::render
{

/** The metadata the audio-file library reads or writes only in part, read
    and written at the level of chunks: cue names (WAV LIST/adtl/labl), the
    cue ids of sampler loops (WAV smpl), and AIFF's markers (MARK, with
    their names) and instrument loops (INST). Part of the audio-file layer. */

/** Completes what the library read: names and loop ids into m's cues and
    loops; for AIFF, the markers and loops themselves. */
void readChunkMetadata (const ReadAt& readAt, std::uint64_t size, AudioMetadata& m);

/** What of m's cues and loops the container can hold only through
    writeChunkMetadata, or not at all: names of what cannot be carried are
    added to dropped. */
void checkChunkMetadata (AudioFormat::Container container, const AudioMetadata& m, std::vector<std::string>& dropped);

/** After the library closed the file: the cue names appended (WAV), the
    loops' cue ids set in its smpl chunk (WAV), the markers and instrument
    appended (AIFF). False when the file could not be completed. */
bool writeChunkMetadata (int fd, AudioFormat::Container container, const AudioMetadata& m);

} // namespace tarvelo::render
