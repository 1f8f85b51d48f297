#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include "SampleReader.h"
#include "SampleWriter.h"

namespace tarvelo::render
{

/** WAV for .wav/.wave, AIFF for .aif/.aiff/.aifc (by extension, any case);
    null for anything else. */
juce::AudioFormat* audioFormatFor (const juce::String& extension);

/** True when the file is an audio format we can write (.wav, .aif, .aiff). */
bool isWritableAudioFile (const juce::File& file);

/** True when both names lead to the same file on disk: the same inode
    (through links, other spellings, hard links), or, for files that do not
    exist yet, the same resolved path. */
bool isSameFile (const juce::File& a, const juce::File& b);

} // namespace tarvelo::render
