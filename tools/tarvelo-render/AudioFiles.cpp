/*
 * Chooses a JUCE format from a file extension and decides whether two names mean one file, by
 * device and inode when both exist and by resolved path when neither does.
 */
#include "AudioFiles.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace tarvelo::render
{

juce::AudioFormat* audioFormatFor (const juce::String& extension)
{
    // Made once and shared by all callers. The pointer handed out is not the caller's to delete.
    static juce::WavAudioFormat wav;
    static juce::AiffAudioFormat aiff;
    const auto ext = extension.toLowerCase();
    if (ext == ".wav" || ext == ".wave")
        return &wav;
    if (ext == ".aif" || ext == ".aiff" || ext == ".aifc")
        return &aiff;
    return nullptr;
}

bool isWritableAudioFile (const juce::File& file)
{
    return audioFormatFor (file.getFileExtension()) != nullptr;
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    const bool hasA = ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0;
    const bool hasB = ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0;
    if (hasA && hasB)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // With only one of them on disk, they cannot be the same file.
    if (hasA != hasB)
        return false;

    // Neither exists yet: compare with their folders resolved.
    auto resolved = [] (const juce::File& f)
    {
        char buffer[PATH_MAX];
        const auto parent = f.getParentDirectory().getFullPathName();
        // realpath needs an existing path, so only the folder is resolved and the missing name is
        // put back.
        if (::realpath (parent.toRawUTF8(), buffer) != nullptr)
            return juce::String (buffer) + "/" + f.getFileName();
        return f.getFullPathName();
    };
    return resolved (a) == resolved (b);
}

} // namespace tarvelo::render
