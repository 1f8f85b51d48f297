#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvelo::render
{

/** The container and the sample encoding of an audio file, in the tool's
    own words (the audio-file library behind AudioFile.cpp stays there). */
struct AudioFormat
{
    enum class Container { wav, wavex, rf64, w64, aiff, caf, flac, ogg };
    enum class Encoding { pcmU8, pcm8, pcm16, pcm24, pcm32, float32, float64, vorbis, opus, ulaw, alaw,
                          alac16, alac20, alac24, alac32, imaAdpcm, msAdpcm, other };

    Container container = Container::wav;
    Encoding encoding = Encoding::pcm24;

    bool isInteger() const noexcept;        // linear PCM and ALAC: read and written as exact integers
    bool isLossless() const noexcept;       // what goes in comes out (not Vorbis, Opus, u-law, A-law, ADPCM)
    int integerBits() const noexcept;       // 8..32 for linear PCM and ALAC, else 0

    /** "WAV, 24-bit integer", "FLAC, 16-bit", "Ogg Opus". */
    std::string describe() const;

    /** The usual file ending, with its dot (".wav", ".flac", ".opus"). */
    std::string extension() const;

    /** Whether the container can hold the encoding at all. */
    bool isWritable() const;
};

/** The names --format takes: wav wavex rf64 w64 aiff caf flac ogg opus. */
bool containerFromName (const std::string& name, AudioFormat& format);
const char* containerNames();

/** The container a file name's ending stands for (any case); false for
    endings that are no audio file. */
bool containerFromExtension (const std::string& path, AudioFormat& format);

/** Whether a file name's ending suits the container (".wav" suits WAV,
    extensible WAV and RF64 alike). */
bool extensionFits (const std::string& path, AudioFormat::Container container);

/** The names --bits takes: 8 16 24 32 (integers), float, double. */
bool encodingFromName (const std::string& name, AudioFormat::Encoding& encoding);

//==============================================================================
/** BWF's broadcast extension: who made the recording and where it sits in
    the day (timeReference, in samples since midnight). */
struct BroadcastInfo
{
    std::string description, originator, originatorReference, originationDate, originationTime;
    std::uint64_t timeReference = 0;
    int version = 0;
    std::string umid;                       // 64 bytes as stored
    std::int16_t loudness[5] {};            // value, range, true peak, momentary, short-term (0.01 units)
    std::string codingHistory;
};

struct CuePoint
{
    std::int32_t id = 0;
    std::uint32_t position = 0;             // sample frame
    std::string name;
};

/** Sampler data: the base note and the loops ("smpl" in WAV). */
struct LoopInfo
{
    struct Loop
    {
        int mode = 0;
        std::uint32_t start = 0, end = 0, count = 0;
        std::uint32_t id = 0;               // the cue point (WAV) or begin marker (AIFF) it names
    };
    int gain = 0, baseNote = 60, detune = 0, velocityLow = 0, velocityHigh = 127, keyLow = 0, keyHigh = 127;
    std::vector<Loop> loops;
};

/** What a file says about itself besides its samples. */
struct AudioMetadata
{
    std::optional<BroadcastInfo> broadcast;
    std::vector<std::pair<std::string, std::string>> strings;   // "title", "artist", "comment", ... (LIST/INFO, tags)
    std::vector<CuePoint> cues;
    std::optional<LoopInfo> loops;

    bool empty() const noexcept { return ! broadcast && strings.empty() && cues.empty() && ! loops; }
};

//==============================================================================
/** An audio file opened for reading: any format the library reads, checked
    on opening so that no stated length beyond the data, no frame cut short
    and no inconsistent format header gets through unnoticed. */
class AudioFileIn
{
public:
    /** Opens a file ("-": standard input; it and other streams are first
        copied into a private temporary file). Damage fails with a
        message naming the file and the cause; with salvage it is accepted
        up to what is really there and `damage` says how much is missing. */
    static std::unique_ptr<AudioFileIn> open (const std::string& path, bool salvage, std::string& error);
    ~AudioFileIn();

    int channels() const noexcept { return numChannels; }
    double sampleRate() const noexcept { return rate; }
    std::int64_t frames() const noexcept { return numFrames; }
    const AudioFormat& format() const noexcept { return fileFormat; }
    const AudioMetadata& metadata() const noexcept { return meta; }
    const std::string& name() const noexcept { return displayName; }

    /** Empty, or (after a salvaged open) what was missing, for a warning. */
    const std::string& damage() const noexcept { return damageText; }

    /** Reads up to n frames from frame `start`, interleaved, as floats in
        -1..1 (integer samples scaled by a power of two, so 8- to 24-bit
        samples are exact). Returns the frames read; fewer only at the end
        or when the file cannot give them (then error() says why). */
    int read (std::int64_t start, int n, float* interleaved);

    const std::string& error() const noexcept { return readError; }

    struct Impl;

private:
    AudioFileIn() = default;

    std::unique_ptr<Impl> impl;
    int numChannels = 0;
    double rate = 0.0;
    std::int64_t numFrames = 0;
    AudioFormat fileFormat;
    AudioMetadata meta;
    std::string displayName, damageText, readError;
    std::vector<std::int32_t> intScratch;
};

//==============================================================================
/** An audio file being written into an open file descriptor (which it
    closes). Integers go in left-justified in 32 bits, so no scaling of the
    library's can round them; everything else goes in as floats. */
class AudioFileOut
{
public:
    /** `dropped` lists the metadata the format cannot hold (for a warning).
        A WAV whose samples will pass 4 GB (expectedFrames) is written as
        RF64, which is WAV with 64-bit sizes. */
    static std::unique_ptr<AudioFileOut> create (int fd, const std::string& name, const AudioFormat& format,
                                                 double sampleRate, int channels, std::int64_t expectedFrames,
                                                 const AudioMetadata& metadata, std::vector<std::string>& dropped,
                                                 std::string& error);
    ~AudioFileOut();

    bool writeIntegers (const std::int32_t* interleaved, int n);
    bool writeFloats (const float* interleaved, int n);

    /** Completes the headers and closes; false when that failed. */
    bool close();

    const AudioFormat& format() const noexcept { return fileFormat; }

    struct Impl;

private:
    AudioFileOut() = default;
    std::unique_ptr<Impl> impl;
    AudioFormat fileFormat;
};

/** Above this many bytes of samples a WAV output is written as RF64. */
constexpr std::uint64_t wavDataLimit = 0xFFFFFFFFull - (1u << 20);

} // namespace tarvelo::render

namespace tarvelo::render
{
/** The audio-file library's name and version, for --version. */
std::string audioLibraryVersion();
}
