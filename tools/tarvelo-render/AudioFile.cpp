// The only file that speaks to libsndfile. Everything else in the tool sees
// AudioFormat, AudioMetadata, AudioFileIn and AudioFileOut.
#include "AudioFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include "AudioFileMetadata.h"
#include "ChunkMetadata.h"
#include "ContainerCheck.h"
#include "Paths.h"

namespace tarvelo::render
{

namespace
{

using Container = AudioFormat::Container;
using Encoding = AudioFormat::Encoding;

// One row ties the enum value to the option name, the message label, the file endings and the
// library's major format code. The endings are run together in one string, each starting with a
// dot; the lookups add a closing dot so that whole endings are compared.
struct ContainerEntry
{
    Container container;
    const char* name;       // for --format
    const char* label;      // for messages
    const char* extensions; // first one is the usual ending
    int code;
};

// Order matters twice: the first row is the fallback of entryFor, and the first ending of a row is
// the one AudioFormat::extension() gives out.
const ContainerEntry containers[] = {
    { Container::wav, "wav", "WAV", ".wav.wave.bwf", SF_FORMAT_WAV },
    { Container::wavex, "wavex", "WAV (extensible)", ".wav", SF_FORMAT_WAVEX },
    { Container::rf64, "rf64", "RF64", ".rf64.wav", SF_FORMAT_RF64 },
    { Container::w64, "w64", "Wave64", ".w64", SF_FORMAT_W64 },
    { Container::aiff, "aiff", "AIFF", ".aiff.aif.aifc", SF_FORMAT_AIFF },
    { Container::caf, "caf", "CAF", ".caf", SF_FORMAT_CAF },
    { Container::flac, "flac", "FLAC", ".flac", SF_FORMAT_FLAC },
    { Container::ogg, "ogg", "Ogg", ".ogg.oga.opus", SF_FORMAT_OGG },
};

// A bits value above 0 does more than describe the encoding: it makes isInteger() true, and with
// that AudioFileIn::read takes its samples as integers instead of floats.
struct EncodingEntry
{
    Encoding encoding;
    const char* name;       // for --bits
    const char* label;
    int code;
    int bits;               // integer bits, 0 otherwise
};

// Encoding::other has no row here on purpose of the lookups: entryFor returns null for it, and the
// callers turn that into 0 bits, "other encoding" or a refusal to write.
const EncodingEntry encodings[] = {
    { Encoding::pcmU8, "", "8-bit unsigned integer", SF_FORMAT_PCM_U8, 8 },
    { Encoding::pcm8, "8", "8-bit integer", SF_FORMAT_PCM_S8, 8 },
    { Encoding::pcm16, "16", "16-bit integer", SF_FORMAT_PCM_16, 16 },
    { Encoding::pcm24, "24", "24-bit integer", SF_FORMAT_PCM_24, 24 },
    { Encoding::pcm32, "32", "32-bit integer", SF_FORMAT_PCM_32, 32 },
    { Encoding::float32, "float", "32-bit float", SF_FORMAT_FLOAT, 0 },
    { Encoding::float64, "double", "64-bit float", SF_FORMAT_DOUBLE, 0 },
    { Encoding::vorbis, "", "Vorbis", SF_FORMAT_VORBIS, 0 },
    { Encoding::opus, "", "Opus", SF_FORMAT_OPUS, 0 },
    { Encoding::ulaw, "", "u-law", SF_FORMAT_ULAW, 0 },
    { Encoding::alaw, "", "A-law", SF_FORMAT_ALAW, 0 },
    // Lossless, but integers all the same: read and written as the PCM ones.
    { Encoding::alac16, "", "ALAC 16-bit", SF_FORMAT_ALAC_16, 16 },
    { Encoding::alac20, "", "ALAC 20-bit", SF_FORMAT_ALAC_20, 20 },
    { Encoding::alac24, "", "ALAC 24-bit", SF_FORMAT_ALAC_24, 24 },
    { Encoding::alac32, "", "ALAC 32-bit", SF_FORMAT_ALAC_32, 32 },
    { Encoding::imaAdpcm, "", "IMA ADPCM", SF_FORMAT_IMA_ADPCM, 0 },
    { Encoding::msAdpcm, "", "MS ADPCM", SF_FORMAT_MS_ADPCM, 0 },
};

// Returns a reference, so there has to be an answer for a value without a row: the first one, WAV.
const ContainerEntry& entryFor (Container c)
{
    for (const auto& e : containers)
        if (e.container == c)
            return e;
    return containers[0];
}

// Null for an encoding without a row, such as Encoding::other, so the result must be tested before
// use.
const EncodingEntry* entryFor (Encoding e)
{
    for (const auto& x : encodings)
        if (x.encoding == e)
            return &x;
    return nullptr;
}

// The library wants the major type and the subtype combined in one int: WAV with 24-bit integers
// is SF_FORMAT_WAV | SF_FORMAT_PCM_24. An encoding without a row adds 0, which names no subtype;
// the callers that write test for that case themselves.
int codeFor (const AudioFormat& f)
{
    const auto* e = entryFor (f.encoding);
    return entryFor (f.container).code | (e != nullptr ? e->code : 0);
}

// The reverse of codeFor. The masks separate container and encoding and leave out the byte order
// bits, so a big-endian file finds the same rows. A container without a row keeps the default that
// AudioFormat starts with.
AudioFormat formatFromCode (int code)
{
    AudioFormat f;
    for (const auto& e : containers)
        if ((code & SF_FORMAT_TYPEMASK) == e.code)
            f.container = e.container;
    // Set ahead of the search, so a subtype without a row ends up as other and not as the default
    // encoding of AudioFormat.
    f.encoding = Encoding::other;
    for (const auto& e : encodings)
        if ((code & SF_FORMAT_SUBMASK) == e.code)
            f.encoding = e.encoding;
    return f;
}

std::string lower (std::string s)
{
    // The cast to unsigned char is needed: std::tolower is undefined for negative values, and the
    // bytes of a non-ASCII file name are negative where char is signed.
    for (auto& c : s)
        c = (char) std::tolower ((unsigned char) c);
    return s;
}

//==============================================================================
/** A file served to the library with a few bytes of its header mended (a
    data chunk's length that a recorder never wrote), leaving the file as
    it is. */
struct MendedFile
{
    // The place is counted from the start of the file; the four bytes are in the order in which
    // they stand there.
    struct Patch { std::uint64_t at; std::uint8_t bytes[4]; };

    // Borrowed from AudioFileIn::Impl, which closes it; this struct closes nothing.
    int fd = -1;
    std::uint64_t size = 0;
    // Kept here because pread leaves the descriptor's own position alone. The callbacks below read
    // and move this one.
    sf_count_t position = 0;
    std::vector<Patch> patches;

    // Stores the value lowest byte first, as RIFF sizes are: 0x00012345 becomes 45 23 01 00.
    void patch32 (std::uint64_t at, std::uint32_t value)
    {
        Patch p { at, { (std::uint8_t) value, (std::uint8_t) (value >> 8), (std::uint8_t) (value >> 16), (std::uint8_t) (value >> 24) } };
        patches.push_back (p);
    }
};

sf_count_t mendedLength (void* user) { return (sf_count_t) static_cast<MendedFile*> (user)->size; }

// Returns the new position from the start of the file, held between 0 and the size. With a size of
// 1000, SEEK_END and -100 gives 900, and SEEK_END and +50 gives 1000.
sf_count_t mendedSeek (sf_count_t offset, int whence, void* user)
{
    auto* m = static_cast<MendedFile*> (user);
    const sf_count_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? (sf_count_t) m->size : 0;
    m->position = std::clamp<sf_count_t> (base + offset, 0, (sf_count_t) m->size);
    return m->position;
}

// Reads the real bytes first, then lays the patches over whatever part of them falls into this
// read. The caller gets the mended header while the file on disk stays unchanged.
sf_count_t mendedRead (void* to, sf_count_t n, void* user)
{
    auto* m = static_cast<MendedFile*> (user);
    // Cut to what is left before the end; the outer max turns a negative request into 0.
    n = std::max<sf_count_t> (0, std::min (n, (sf_count_t) m->size - m->position));
    sf_count_t done = 0;
    while (done < n)
    {
        const auto got = ::pread (m->fd, static_cast<char*> (to) + done, (size_t) (n - done), (off_t) (m->position + done));
        if (got < 0 && errno == EINTR)
            continue;
        // An error or an early end stops the loop, and the library sees a count smaller than it
        // asked for.
        if (got <= 0)
            break;
        done += got;
    }
    for (const auto& p : m->patches)
        for (int i = 0; i < 4; ++i)
        {
            // Tested byte by byte because a read may start or stop inside a patch. With a patch at
            // 40 and a read from 42, the first two bytes read are replaced by p.bytes[2] and
            // p.bytes[3].
            const auto at = (sf_count_t) p.at + i;
            if (at >= m->position && at < m->position + done)
                static_cast<std::uint8_t*> (to)[at - m->position] = p.bytes[i];
        }
    // Moved after the patches are laid on, since they are placed relative to where this read
    // began.
    m->position += done;
    return done;
}

// The table needs a write function, but these files are opened with SFM_READ; 0 says that nothing
// was written.
sf_count_t mendedWrite (const void*, sf_count_t, void*) { return 0; }
sf_count_t mendedTell (void* user) { return static_cast<MendedFile*> (user)->position; }

// The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell.
SF_VIRTUAL_IO mendedIo { mendedLength, mendedSeek, mendedRead, mendedWrite, mendedTell };

/** libsndfile keeps the error of a failed open in one global: sessions open
    files on several threads, so opening and reading that error take turns. */
std::mutex openLock;

/** Copies a stream (standard input, a pipe) into a private temporary file,
    a block at a time, so it can be read like a file in small memory. */
int spool (int from, const std::string& name, std::uint64_t& size, std::string& error)
{
    // Filled in by privateTemporaryFile and named in the messages, so the user can tell which disk
    // has the trouble.
    std::string folder;
    const int fd = privateTemporaryFile ("input", folder);
    if (fd < 0)
    {
        error = "cannot keep " + name + " in a temporary file in " + folder + ": " + std::strerror (errno);
        return -1;
    }
    std::vector<char> buffer ((size_t) 1 << 20);
    size = 0;
    for (;;)
    {
        const auto n = ::read (from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        // The temporary is closed on each failure path, so a result of -1 leaves the caller
        // nothing to clean up. The message is built before the close, which could change errno.
        if (n < 0)
        {
            error = "cannot read " + name + ": " + std::strerror (errno);
            ::close (fd);
            return -1;
        }
        if (n == 0)
        {
            ::lseek (fd, 0, SEEK_SET);      // the library reads from where the descriptor stands
            return fd;
        }
        // write may take fewer bytes than offered, so the rest of the block is offered again from
        // where it stopped.
        for (ssize_t done = 0; done < n;)
        {
            const auto w = ::write (fd, buffer.data() + done, (size_t) (n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
            {
                error = "cannot keep " + name + " in a temporary file in " + folder + ": " + std::strerror (errno)
                      + " (give the file itself, or set TMPDIR to a folder with room)";
                ::close (fd);
                return -1;
            }
            done += w;
        }
        // Counted once the whole block is written, so at the end size is the length of the
        // temporary file.
        size += (std::uint64_t) n;
    }
}

// Decimal megabytes, not multiples of 1024: 2500000 gives "2.50 MB", 999999 gives "999999 bytes".
std::string megabytes (std::uint64_t bytes)
{
    char text[64];
    if (bytes >= 1000000)
        std::snprintf (text, sizeof (text), "%.2f MB", (double) bytes / 1e6);
    else
        std::snprintf (text, sizeof (text), "%llu bytes", (unsigned long long) bytes);
    return text;
}

// Picks the unit by length: at 48000 Hz, 480000 frames give "10.00 s" and 4320000 give "1.50 min".
// A rate of 0 or less gives 0 instead of a division by zero.
std::string seconds (std::int64_t frames, double rate)
{
    const double s = rate > 0 ? (double) frames / rate : 0.0;
    char text[64];
    if (s >= 3600.0)
        std::snprintf (text, sizeof (text), "%.2f h", s / 3600.0);
    else if (s >= 60.0)
        std::snprintf (text, sizeof (text), "%.2f min", s / 60.0);
    else
        std::snprintf (text, sizeof (text), "%.2f s", s);
    return text;
}

} // namespace

//==============================================================================
bool AudioFormat::isInteger() const noexcept { return integerBits() > 0; }

// Names the lossy encodings, so integers, floats and ALAC pass without being listed.
// Encoding::other counts as lossy because nothing is known about it; a new lossy encoding must be
// added here.
bool AudioFormat::isLossless() const noexcept
{
    return encoding != Encoding::vorbis && encoding != Encoding::opus && encoding != Encoding::ulaw
        && encoding != Encoding::alaw && encoding != Encoding::imaAdpcm && encoding != Encoding::msAdpcm
        && encoding != Encoding::other;
}

int AudioFormat::integerBits() const noexcept
{
    const auto* e = entryFor (encoding);
    return e != nullptr ? e->bits : 0;
}

std::string AudioFormat::describe() const
{
    // For Ogg the codec is what users know the file by, so it takes the place of the usual
    // "container, encoding" pair such as "WAV, 24-bit integer".
    if (container == Container::ogg)
        return std::string ("Ogg ") + (encoding == Encoding::opus ? "Opus" : "Vorbis");
    const auto* e = entryFor (encoding);
    return std::string (entryFor (container).label) + ", " + (e != nullptr ? e->label : "other encoding");
}

std::string AudioFormat::extension() const
{
    // The Ogg row starts with .ogg, so Opus has to be picked out before the table is asked.
    if (container == Container::ogg && encoding == Encoding::opus)
        return ".opus";
    const std::string all = entryFor (container).extensions;
    // The search starts at 1 to pass the leading dot: ".aiff.aif.aifc" has its next dot at 5 and
    // gives ".aiff". With a single ending find returns npos, and the whole string is the answer.
    return all.substr (0, all.find ('.', 1));
}

bool AudioFormat::isWritable() const
{
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = codeFor (*this);
    return entryFor (encoding) != nullptr && sf_format_check (&info) == SF_TRUE;
}

// "opus" and "vorbis" are codecs and set container and encoding together. The other names set the
// container and leave the encoding as the caller had it; an unknown name changes nothing.
bool containerFromName (const std::string& name, AudioFormat& format)
{
    const auto n = lower (name);
    if (n == "opus" || n == "vorbis")
    {
        format.container = Container::ogg;
        format.encoding = n == "opus" ? Encoding::opus : Encoding::vorbis;
        return true;
    }
    for (const auto& e : containers)
        if (n == e.name)
        {
            format.container = e.container;
            return true;
        }
    return false;
}

const char* containerNames() { return "wav|wavex|rf64|w64|aiff|caf|flac|ogg|opus"; }

bool containerFromExtension (const std::string& path, AudioFormat& format)
{
    const auto slash = path.find_last_of ('/');
    const auto dot = path.find_last_of ('.');
    // A dot before the last slash belongs to a folder: "takes.old/voice" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    // With a dot at both ends a partial ending cannot match: ".ai." is not found in
    // ".aiff.aif.aifc.", while ".aif." is.
    const auto ext = lower (path.substr (dot)) + ".";
    // Decided before the table, where .opus sits in the Ogg row and would come out as Vorbis.
    if (ext == ".opus.")
    {
        format.container = Container::ogg;
        format.encoding = Encoding::opus;
        return true;
    }
    for (const auto& e : containers)
    {
        if (e.container == Container::wavex || e.container == Container::rf64)
            continue;       // a .wav name says WAV; the extensible header is a matter of --format
        if ((std::string (e.extensions) + ".").find (ext) != std::string::npos)
        {
            format.container = e.container;
            // An Ogg name has to settle the codec too, since the encoding the caller brought along
            // may be a PCM one. For other containers it is left alone.
            if (e.container == Container::ogg)
                format.encoding = Encoding::vorbis;
            return true;
        }
    }
    // The loop passed over the RF64 row because of its .wav ending, so the ending that belongs to
    // it alone is handled here.
    if (ext == ".rf64.")
    {
        format.container = Container::rf64;
        return true;
    }
    return false;
}

// Asks about one given container, where containerFromExtension picks one. A .wav name therefore
// fits WAV, extensible WAV and RF64 alike.
bool extensionFits (const std::string& path, Container container)
{
    const auto dot = path.find_last_of ('.');
    if (dot == std::string::npos || path.find ('/', dot) != std::string::npos)
        return false;
    const auto ext = lower (path.substr (dot)) + ".";
    return (std::string (entryFor (container).extensions) + ".").find (ext) != std::string::npos;
}

bool encodingFromName (const std::string& name, Encoding& encoding)
{
    const auto n = lower (name);
    // The test of the first character passes over rows without a name, so an empty argument cannot
    // pick one of them.
    for (const auto& e : encodings)
        if (*e.name != 0 && n == e.name)
        {
            encoding = e.encoding;
            return true;
        }
    return false;
}

//==============================================================================
struct AudioFileIn::Impl
{
    SNDFILE* file = nullptr;
    // The library keeps a pointer to this member while the file is open, so it must not move. Impl
    // lives on the heap and stays put when the AudioFileIn changes hands.
    MendedFile mended;          // in use when the header needed mending
    int fd = -1;                // the file, or the temporary a stream went into
    // The frame at which the library's handle stands. read() compares it with the wanted start and
    // seeks when they differ.
    std::int64_t position = 0;

    // The library's handle goes first: a mended file is read through fd, which must still be open
    // until then.
    ~Impl()
    {
        if (file != nullptr)
            sf_close (file);
        if (fd >= 0)
            ::close (fd);
    }

    /** A handle of its own on the same bytes (for probing the end). */
    SNDFILE* openAgain (SF_INFO& info) const
    {
        info = {};
        // Opening through /proc gives a new file position starting at 0. A duplicate of fd would
        // share its position with the main handle, and probing would disturb the reading. It also
        // works for a temporary file that no longer has a name.
        const int again = ::open (("/proc/self/fd/" + std::to_string (fd)).c_str(), O_RDONLY | O_CLOEXEC);
        std::lock_guard<std::mutex> lock (openLock);
        return again < 0 ? nullptr : sf_open_fd (again, SFM_READ, &info, SF_TRUE);
    }
};

// Defined after Impl, because destroying it needs the complete type.
AudioFileIn::~AudioFileIn() = default;

// Gets the bytes into a seekable file, checks the header, opens it with the library and then
// compares the stated length with what is there. Returns null with error set on failure. With
// salvage, damage that leaves something to read goes into damageText instead, and numFrames is set
// to what can be read.
std::unique_ptr<AudioFileIn> AudioFileIn::open (const std::string& path, bool salvage, std::string& error)
{
    std::unique_ptr<AudioFileIn> in (new AudioFileIn());
    in->impl = std::make_unique<Impl>();
    auto& impl = *in->impl;
    in->displayName = path == "-" ? std::string ("standard input") : path;
    const auto& name = in->displayName;

    // Zeroed because the library expects a format of 0 when it is to find out the type by itself.
    SF_INFO info {};
    std::uint64_t fileSize = 0;
    // Standard input, and pipes such as a shell's <(...), go into a private
    // temporary file first: the render may read a passage, then the file
    // from the start, and the checks below look at the end of the data;
    // the memory stays that of a file, whatever the length.
    if (path == "-")
    {
        impl.fd = spool (STDIN_FILENO, name, fileSize, error);
        if (impl.fd < 0)
            return nullptr;
        if (fileSize == 0)
        {
            error = name + " is empty: nothing to render";
            return nullptr;
        }
    }
    else
    {
        struct stat st {};
        // Asked before opening because opening a folder for reading succeeds on Linux; the trouble
        // would show up later as a puzzling read error.
        if (::stat (path.c_str(), &st) != 0)
        {
            error = "cannot read " + name + ": " + (errno == ENOENT ? std::string ("no such file") : std::strerror (errno));
            return nullptr;
        }
        if (S_ISDIR (st.st_mode))
        {
            error = "cannot read " + name + ": it is a folder";
            return nullptr;
        }
        impl.fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
        if (impl.fd < 0)
        {
            error = "cannot read " + name + ": " + std::strerror (errno);
            return nullptr;
        }
        fileSize = (std::uint64_t) st.st_size;
        // A pipe or device has no useful st_size and cannot be read twice. spool replaces both the
        // descriptor and fileSize.
        if (! S_ISREG (st.st_mode))
        {
            // Held apart because impl.fd is about to become the temporary file, or -1 on failure.
            // The original is closed here in both cases, and the destructor closes whatever
            // impl.fd holds then.
            const int stream = impl.fd;
            impl.fd = spool (stream, name, fileSize, error);
            ::close (stream);
            if (impl.fd < 0)
                return nullptr;
            if (fileSize == 0)
            {
                error = name + " is empty: nothing to render";
                return nullptr;
            }
        }
    }

    // Our own look at the header first: the library quietly shortens a
    // stated length to the data present and reads odd bit depths as others.
    auto readAt = [&] (std::uint64_t offset, void* to, size_t n) -> bool
    {
        // True when all n bytes arrived; a short read counts as failure, so half-filled buffers
        // are not taken for header data. pread leaves the position at 0 for the library.
        return ::pread (impl.fd, to, n, (off_t) offset) == (ssize_t) n;
    };
    const auto check = checkContainer (readAt, fileSize);
    if (! check.refusal.empty())
    {
        error = name + ": " + check.refusal;
        return nullptr;
    }

    // A data chunk that states no length, or less than the audio after it:
    // refused, or with --salvage read to the end of the file through a
    // mended copy of its length.
    const bool openEnded = check.statedNoLength || check.unstatedFrames > 0;
    if (openEnded)
    {
        const auto stated = check.statedNoLength ? std::string ("no length (all ones: a writer that could not go back left it open)")
                                                 : megabytes ((std::uint64_t) check.statedFrames * (std::uint64_t) check.frameBytes);
        const auto follow = megabytes ((std::uint64_t) check.framesToEnd * (std::uint64_t) check.frameBytes);
        // A dataSizeField of 0 means there is no place to mend, so even --salvage has to refuse.
        // Offset 0 cannot be a real one, since the file's own identifier stands there.
        if (! salvage || check.dataSizeField == 0)
        {
            error = name + " is damaged: its data chunk states " + stated + " but " + follow + " of audio follow it"
                  + (check.statedNoLength ? "" : " (a recorder that stopped before completing its header?)")
                  + (check.dataSizeField == 0 ? "; it cannot be read reliably" : "; --salvage renders all of it");
            return nullptr;
        }
        impl.mended.fd = impl.fd;
        impl.mended.size = fileSize;
        // The field has 32 bits, so longer data is capped. The cap stays one below all ones, which
        // would again say that no length is stated: 5000000000 bytes become 4294967294.
        const auto dataBytes = std::min<std::uint64_t> ((std::uint64_t) check.framesToEnd * (std::uint64_t) check.frameBytes, 0xFFFFFFFEull);
        impl.mended.patch32 (check.dataSizeField, (std::uint32_t) dataBytes);
        // The size at offset 4 counts everything after the first 8 bytes: a file of 1044 bytes
        // gets 1036. It has to agree with the mended data length.
        impl.mended.patch32 (4, (std::uint32_t) std::min<std::uint64_t> (fileSize - 8, 0xFFFFFFFFull));
        in->damageText = name + ": its data chunk states " + stated + "; rendered all " + follow + " of audio that follow it";
    }

    {
        // The library closes the descriptor of a file it cannot read even
        // when asked to leave it open, so it gets a duplicate to own: ours
        // is closed once, and never under a number another thread of a
        // session has opened a file on meanwhile. (The duplicate shares our
        // position, 0: the checks above only read with pread.)
        const int own = openEnded ? -1 : ::fcntl (impl.fd, F_DUPFD_CLOEXEC, 0);
        // A mended file needs no duplicate, as mendedRead uses our descriptor directly; own is -1
        // then and that is no error.
        if (! openEnded && own < 0)
        {
            error = "cannot read " + name + ": " + std::strerror (errno);
            return nullptr;
        }
        std::lock_guard<std::mutex> lock (openLock);
        impl.file = openEnded ? sf_open_virtual (&mendedIo, SFM_READ, &info, &impl.mended)
                              : sf_open_fd (own, SFM_READ, &info, SF_TRUE);
        if (impl.file == nullptr)
        {
            error = "cannot read " + name + ": not an audio file it can read (" + sf_strerror (nullptr) + ")";
            return nullptr;
        }
    }

    in->numChannels = info.channels;
    in->rate = info.samplerate;
    in->fileFormat = formatFromCode (info.format);
    in->meta = readMetadata (impl.file);
    readChunkMetadata (readAt, fileSize, in->meta);
    // This count may be lowered below, while info.frames keeps the stated one for the messages.
    std::int64_t frames = info.frames;

    // Has to come before the length checks, which divide by the rate and size their buffers by the
    // channels.
    if (info.channels < 1 || info.samplerate < 1)
    {
        error = name + " holds no usable audio (" + std::to_string (info.channels) + " channels at "
              + std::to_string (info.samplerate) + " Hz)";
        return nullptr;
    }
    // The library has worked out the frames from the mended length by now, so the duration can be
    // added to the text begun above.
    if (openEnded)
        in->damageText += " (" + seconds (frames, info.samplerate) + ")";

    // Compressed streams state their length in their own headers: check the
    // last frame really decodes (a cut FLAC cannot seek there; a cut Ogg has
    // no end to measure), and count what does when it does not.
    const bool compressed = in->fileFormat.container == Container::flac || in->fileFormat.container == Container::ogg;
    if (compressed)
    {
        SF_INFO probeInfo {};
        if (SNDFILE* probe = impl.openAgain (probeInfo); probe != nullptr)
        {
            std::vector<float> one ((size_t) info.channels);
            // A count of 0, or one of 2^50 and more, is taken as no length at all: at 48 kHz, 2^50
            // frames would last over 700 years.
            const bool known = frames > 0 && frames < (std::int64_t) 1 << 50;
            // The seek is skipped for an unknown length. Both steps are needed, since a seek may
            // seem to succeed where no frame can be decoded.
            const bool endReads = known && sf_seek (probe, frames - 1, SEEK_SET) == frames - 1
                               && sf_readf_float (probe, one.data(), 1) == 1;
            sf_close (probe);
            if (! endReads)
            {
                // Counts by decoding the whole file in blocks of 8192 frames, on a fresh handle
                // because the failed probe may have left the other one in an error state. This
                // slow path is taken when the last frame did not read.
                std::int64_t present = 0;
                if (SNDFILE* counter = impl.openAgain (probeInfo); counter != nullptr)
                {
                    std::vector<float> block ((size_t) info.channels * 8192);
                    for (sf_count_t n; (n = sf_readf_float (counter, block.data(), 8192)) > 0;)
                        present += n;
                    sf_close (counter);
                }
                // If the count reaches the stated length after all, the stated length stands and
                // no damage is reported.
                if (! known || present < frames)
                    frames = present;
                // Compares with info.frames, because frames may just have been lowered. If 480000
                // frames are stated at 48 kHz and 432000 decode, the text says 10.00 s stated,
                // 9.00 s held and 1.00 s missing.
                if (! known || present < info.frames)
                {
                    const auto what = known ? "states " + seconds (info.frames, info.samplerate) + " but holds only "
                                                  + seconds (present, info.samplerate) + " of audio"
                                            : "ends without its end-of-stream mark after " + seconds (present, info.samplerate)
                                                  + " of audio";
                    // With nothing decoded there is nothing to salvage, so the option does not
                    // help and the message does not offer it.
                    if (! salvage || present == 0)
                    {
                        error = name + " is damaged: it " + what + " (cut short?)"
                              + (present > 0 ? "; --salvage renders what is there" : "; none of it can be decoded");
                        return nullptr;
                    }
                    in->damageText = name + " " + what + "; rendered what is there"
                                   + (known ? " (" + seconds (info.frames - present, info.samplerate) + " missing)" : std::string());
                }
            }
        }
    }
    else if (! openEnded && check.statedFrames >= 0 && (check.statedFrames > frames || check.partialFrameBytes > 0))
    {
        // A partial last frame alone also leads here, with no whole frame missing; the difference
        // is then 0 and the text speaks of the incomplete frame. With 48000 stated and 36000
        // present, 12000 are missing.
        const auto missing = std::max<std::int64_t> (0, check.statedFrames - frames);
        std::string what;
        if (missing > 0)
            what = "states " + seconds (check.statedFrames, info.samplerate) + " of audio but holds only "
                 + seconds (frames, info.samplerate);
        else
            what = "ends in an incomplete frame (" + std::to_string (check.partialFrameBytes) + " of "
                 + std::to_string (check.frameBytes) + " bytes)";
        if (! salvage)
        {
            error = name + " is damaged: it " + what + " (cut short?); --salvage renders what is there";
            return nullptr;
        }
        in->damageText = name + " " + what + "; rendered the " + seconds (frames, info.samplerate) + " that are there"
                       + (missing > 0 ? " (" + seconds (missing, info.samplerate) + " missing)" : std::string());
    }

    in->numFrames = frames;
    if (in->fileFormat.isInteger())
        sf_command (impl.file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    return in;
}

// Returns the number of frames delivered. Fewer than asked is normal at the end of the file;
// readError is set when frames that should exist cannot be had. The buffer must hold n times
// numChannels floats, and n must not be negative.
int AudioFileIn::read (std::int64_t start, int n, float* interleaved)
{
    auto& file = *impl;
    // With 1000 frames in the file, a request for 512 from 900 becomes 100, and one from 1200
    // becomes 0 and returns without an error.
    n = (int) std::clamp<std::int64_t> (numFrames - start, 0, n);
    if (n <= 0)
        return 0;
    // Reading on from the last call needs no seek, which in compressed files can cost a good deal
    // of decoding.
    if (start != file.position)
    {
        if (sf_seek (file.file, start, SEEK_SET) != start)
        {
            readError = "cannot find frame " + std::to_string (start) + " in " + displayName;
            return 0;
        }
        file.position = start;
    }

    const size_t samples = (size_t) n * (size_t) numChannels;
    sf_count_t got = 0;
    if (fileFormat.isInteger())
    {
        // Left-justified 32-bit integers: 2^-31 gives 8- to 24-bit samples exactly.
        intScratch.resize (samples);
        got = sf_readf_int (file.file, intScratch.data(), n);
        constexpr double scale = 1.0 / 2147483648.0;
        // A 16-bit sample of 16384 arrives as 1073741824 and becomes 0.5. The product is a double,
        // so rounding happens once, in the cast to float, and only matters beyond 24 significant
        // bits.
        for (size_t i = 0; i < (size_t) std::max<sf_count_t> (0, got) * (size_t) numChannels; ++i)
            interleaved[i] = (float) (intScratch[i] * scale);
    }
    else
    {
        // Float files come through as they are, also above full scale; codecs such as Vorbis or
        // u-law are decoded by the library to floats around full scale 1.0.
        got = sf_readf_float (file.file, interleaved, n);
    }
    got = std::max<sf_count_t> (0, got);
    file.position += got;
    // n was already cut to numFrames, so a short count here means a failure and not the ordinary
    // end.
    if (got < n)
    {
        const char* why = sf_strerror (file.file);
        readError = displayName + " could not be read beyond " + seconds (start + got, rate)
                  + (sf_error (file.file) != 0 ? std::string (" (") + why + ")" : std::string (" (the data ends early)"));
    }
    return (int) got;
}

//==============================================================================
struct AudioFileOut::Impl
{
    SNDFILE* file = nullptr;
    int fd = -1;                // our own descriptor on the file, for what is written after the library
    AudioFormat format;
    AudioMetadata metadata;     // what writeChunkMetadata completes
    // Closes what close() did not. An output dropped without close() misses the extension size and
    // the chunk metadata, which are written there.
    ~Impl()
    {
        if (file != nullptr)
            sf_close (file);
        if (fd >= 0)
            ::close (fd);
    }
};

namespace
{

/** A float WAV's format chunk as the library writes it has 16 bytes, without
    the size of the extension that every format but integer PCM must carry;
    some readers warn or refuse. Grown to 18 bytes (an extension of 0 bytes)
    in place, taking two bytes from the padding chunk the library puts before
    the data, so the samples stay where they are (or, with no padding, moving
    what follows by two bytes). False when it could not. */
bool addFormatExtensionSize (int fd)
{
    // The chunks looked for have to begin within these first 4096 bytes.
    std::uint8_t head[4096];
    const auto got = ::pread (fd, head, sizeof (head), 0);
    if (got < 12 || std::memcmp (head, "RIFF", 4) != 0 || std::memcmp (head + 8, "WAVE", 4) != 0)
        return false;
    // The caller must keep at + 3 inside the bytes read; the loop condition below sees to that for
    // the chunk sizes.
    auto le32 = [&] (size_t at) { return (std::uint32_t) head[at] | (std::uint32_t) head[at + 1] << 8 | (std::uint32_t) head[at + 2] << 16 | (std::uint32_t) head[at + 3] << 24; };
    size_t fmt = 0, pad = 0;
    for (size_t off = 12; off + 8 <= (size_t) got;)
    {
        const auto size = le32 (off + 4);
        if (std::memcmp (head + off, "fmt ", 4) == 0)
        {
            // Tag 3 is IEEE float. A format chunk of another size or tag is left alone, which also
            // makes a second call on the same file do nothing.
            if (size != 16 || (head[off + 8] | head[off + 9] << 8) != 3)
                return false;
            fmt = off;
        }
        else if (fmt != 0 && (std::memcmp (head + off, "PAD ", 4) == 0 || std::memcmp (head + off, "JUNK", 4) == 0) && size >= 2)
        {
            pad = off;
            break;
        }
        else if (std::memcmp (head + off, "data", 4) == 0)
        {
            break;
        }
        // Chunks start at even offsets: one with 5 bytes of content takes 8 + 5 + 1 = 14 bytes.
        off += 8 + size + (size & 1u);
    }
    if (fmt == 0)
        return false;
    // With the format chunk at 12, its 8-byte header and 16 bytes of content end at 36.
    const size_t body = fmt + 8 + 16;                       // where the extension size goes
    if (pad == 0)
    {
        // No padding to take from (metadata fills the space before the
        // samples): everything after the format moves on by two bytes.
        struct stat st {};
        if (::fstat (fd, &st) != 0 || st.st_size < (off_t) body)
            return false;
        std::vector<std::uint8_t> block ((size_t) 1 << 20);
        // Works from the end of the file backwards: each block is written two bytes further on,
        // over bytes that have already been moved. Going forwards would overwrite the start of the
        // next block before it was read.
        for (off_t end = st.st_size; end > (off_t) body;)
        {
            const off_t start = std::max ((off_t) body, end - (off_t) block.size());
            const auto n = (size_t) (end - start);
            if (::pread (fd, block.data(), n, start) != (ssize_t) n || ::pwrite (fd, block.data(), n, start + 2) != (ssize_t) n)
                return false;
            end = start;
        }
        const std::uint8_t two[2] = { 0, 0 };
        // The file has grown by two bytes, so the size in the RIFF header has to grow with it.
        const std::uint32_t riff = le32 (4) + 2;
        const std::uint8_t sizes[4] = { (std::uint8_t) riff, (std::uint8_t) (riff >> 8), (std::uint8_t) (riff >> 16), (std::uint8_t) (riff >> 24) };
        const std::uint8_t eighteen[4] = { 18, 0, 0, 0 };
        return ::pwrite (fd, two, 2, (off_t) body) == 2 && ::pwrite (fd, eighteen, 4, (off_t) fmt + 4) == 4
            && ::pwrite (fd, sizes, 4, 4) == 4;
    }

    const auto padSize = le32 (pad + 4);
    std::vector<std::uint8_t> mended (head + fmt, head + pad + 8 + padSize);
    mended[4] = 18;                                         // the format chunk's new size
    std::vector<std::uint8_t> after (head + body, head + pad);   // the chunks between, moved by 2
    std::fill (mended.begin() + (long) (body - fmt), mended.end(), 0);
    std::copy (after.begin(), after.end(), mended.begin() + (long) (body - fmt + 2));
    const size_t newPad = pad + 2 - fmt;
    std::memcpy (mended.data() + newPad, "PAD ", 4);
    // The padding header moves on by two and its content shrinks by two, so its end stays put.
    // Padding of 4000 bytes at 48 ended at 4056; now it is 3998 bytes at 50 and still ends at
    // 4056.
    const auto shrunk = padSize - 2;
    for (int i = 0; i < 4; ++i)
        mended[newPad + 4 + (size_t) i] = (std::uint8_t) (shrunk >> (8 * i));
    return ::pwrite (fd, mended.data(), mended.size(), (off_t) fmt) == (ssize_t) mended.size();
}

} // namespace

AudioFileOut::~AudioFileOut() = default;

// Takes over fd: it is closed here when the format is refused, and otherwise handed to the library
// to close. The caller must not close it in either case. The result may use another container than
// requested; fileFormat tells which.
std::unique_ptr<AudioFileOut> AudioFileOut::create (int fd, const std::string& name, const AudioFormat& requested,
                                                    double sampleRate, int channels, std::int64_t expectedFrames,
                                                    const AudioMetadata& metadata, std::vector<std::string>& dropped,
                                                    std::string& error)
{
    auto format = requested;
    // Stereo 24-bit gives 6 bytes. Encodings without integer bits count as one byte per sample
    // here, which is exact for u-law and A-law; floats get their own size in the next lines.
    const auto bytesPerFrame = (std::uint64_t) channels * (std::uint64_t) std::max (1, format.integerBits() / 8);
    const auto sampleBytes = format.encoding == Encoding::float64 ? 8u : format.encoding == Encoding::float32 ? 4u : 0u;
    // A negative expectedFrames counts as 0, so an unknown length does not change the container.
    // Stereo 32-bit float takes 8 bytes a frame: 28800000 frames make 230400000 bytes.
    const auto dataBytes = (std::uint64_t) std::max<std::int64_t> (0, expectedFrames)
                         * (sampleBytes != 0 ? (std::uint64_t) channels * sampleBytes : bytesPerFrame);
    // Decided from the expected length before anything is written, because the header comes first
    // in the file. RF64 holds 64-bit sizes where WAV has 32-bit ones.
    if ((format.container == Container::wav || format.container == Container::wavex) && dataBytes > wavDataLimit)
        format.container = Container::rf64;

    SF_INFO info {};
    // The library takes whole rates, so a fractional one is rounded to the nearest.
    info.samplerate = (int) std::lround (sampleRate);
    info.channels = channels;
    info.format = codeFor (format);
    if (entryFor (format.encoding) == nullptr || sf_format_check (&info) != SF_TRUE)
    {
        ::close (fd);
        error = "cannot write " + name + " as " + format.describe() + " at " + std::to_string (info.samplerate)
              + " Hz with " + std::to_string (channels) + " channels (the format does not allow it)";
        return nullptr;
    }

    std::unique_ptr<AudioFileOut> out (new AudioFileOut());
    out->impl = std::make_unique<Impl>();
    out->fileFormat = format;
    {
        std::lock_guard<std::mutex> lock (openLock);
        out->impl->file = sf_open_fd (fd, SFM_WRITE, &info, SF_TRUE);
        if (out->impl->file == nullptr)
        {
            error = "cannot write " + name + ": " + sf_strerror (nullptr);
            return nullptr;
        }
        // Taken while fd is open, since the library closes its own in sf_close. These are the
        // containers whose files close() may still complete.
        if (format.container == Container::wav || format.container == Container::wavex || format.container == Container::aiff)
            out->impl->fd = ::fcntl (fd, F_DUPFD_CLOEXEC, 0);
    }

    // No PEAK chunk: it holds the time of writing, and the same render
    // should give the same file.
    sf_command (out->impl->file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (format.encoding == Encoding::vorbis || format.encoding == Encoding::opus)
    {
        // The library's scale runs from 0, the least compression and best quality, to 1.
        double level = 0.1;     // a cleaned stem deserves the encoder's high quality
        sf_command (out->impl->file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof (level));
    }
    // Done before the first samples, so the library can place the metadata ahead of them.
    writeMetadata (out->impl->file, format.container, metadata, dropped);
    // Checked now although the chunks are written in close(), because close() has no list through
    // which to report what was dropped.
    checkChunkMetadata (format.container, metadata, dropped);
    out->impl->format = format;
    // A copy, as close() needs it long after the caller's reference may have ended.
    out->impl->metadata = metadata;
    return out;
}

// n counts frames, not samples. The library takes the integers at full 32-bit scale and keeps the
// upper bits for narrower files, so a 24-bit sample has to be shifted up by 8.
bool AudioFileOut::writeIntegers (const std::int32_t* interleaved, int n)
{
    return sf_writef_int (impl->file, interleaved, n) == n;
}

bool AudioFileOut::writeFloats (const float* interleaved, int n)
{
    return sf_writef_float (impl->file, interleaved, n) == n;
}

// The library finishes first, then the header and chunks are completed through our own descriptor.
// True when all was written and closed; a second call returns false. Its result matters, since
// late write errors may first show here.
bool AudioFileOut::close()
{
    if (impl->file == nullptr)
        return false;
    sf_write_sync (impl->file);
    // Asked before sf_close, after which the handle is gone.
    bool ok = sf_error (impl->file) == SF_ERR_NO_ERROR;
    const bool closed = sf_close (impl->file) == 0;
    // Cleared so that the destructor does not close the handle a second time.
    impl->file = nullptr;
    if (impl->fd >= 0)
    {
        // Written through a descriptor of our own, which the library has let go.
        const auto& f = impl->format;
        // Done before the chunk metadata, because it may move everything after the format chunk by
        // two bytes. Extensible WAV already carries its extension and needs none of this.
        if (f.container == Container::wav && (f.encoding == Encoding::float32 || f.encoding == Encoding::float64))
            addFormatExtensionSize (impl->fd);
        if (! writeChunkMetadata (impl->fd, f.container, impl->metadata))
            ok = false;
        ::close (impl->fd);
        impl->fd = -1;
    }
    return ok && closed;
}

} // namespace tarvelo::render

namespace tarvelo::render
{
// Asked of the library at run time, so it names the one in use and not the headers the tool was
// built with.
std::string audioLibraryVersion() { return sf_version_string(); }
}
