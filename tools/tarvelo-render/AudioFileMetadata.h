#pragma once

#include <sndfile.h>
#include <string>
#include <vector>
#include "AudioFile.h"

namespace tarvelo::render
{

/** BWF bext, the text tags, cue points and sampler loops of an open file.
    Inside the audio-file layer only: this header speaks libsndfile. */
AudioMetadata readMetadata (SNDFILE* file);

/** Sets what the container can hold before any samples are written;
    `dropped` names what it cannot. */
void writeMetadata (SNDFILE* file, AudioFormat::Container container, const AudioMetadata& metadata,
                    std::vector<std::string>& dropped);

} // namespace tarvelo::render
