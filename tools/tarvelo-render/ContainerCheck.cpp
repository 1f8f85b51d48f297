/*
 * Compares what a WAV, RF64, Wave64 or AIFF header states about its audio with the bytes that are
 * there. checkContainer picks a parser from the leading ids; the parser walks the chunks,
 * remembers the format and, on reaching the audio chunk, fills in the frame counts and returns.
 * The format therefore has to come before the audio for anything to be measured. A header that
 * contradicts itself sets refusal and ends the walk; an unknown file gives a default result.
 */
#include "ContainerCheck.h"

#include <cstring>

namespace tarvelo::render
{

namespace
{

std::uint32_t le32 (const std::uint8_t* p) { return (std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[3] << 24; }
std::uint16_t le16 (const std::uint8_t* p) { return (std::uint16_t) (p[0] | p[1] << 8); }
std::uint64_t le64 (const std::uint8_t* p) { return (std::uint64_t) le32 (p) | (std::uint64_t) le32 (p + 4) << 32; }
std::uint32_t be32 (const std::uint8_t* p) { return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | (std::uint32_t) p[3]; }
std::uint16_t be16 (const std::uint8_t* p) { return (std::uint16_t) (p[0] << 8 | p[1]); }

bool is (const std::uint8_t* p, const char* id) { return std::memcmp (p, id, 4) == 0; }

/** Linear PCM (tag 1) and float (tag 3) must hold whole bytes per sample
    and frames of channels times that. */
std::string checkFormat (int tag, int channels, int blockAlign, int bits)
{
    // Other tags are not judged here; an empty string means no objection.
    if (tag != 1 && tag != 3)
        return {};
    // Two channels of 24 bits need frames of 6 bytes; a stated 8 is refused.
    if (channels < 1 || bits < 1 || bits % 8 != 0 || blockAlign != channels * bits / 8)
        return "its format header is inconsistent (" + std::to_string (bits) + " bits per sample, "
             + std::to_string (channels) + " channels, frames of " + std::to_string (blockAlign)
             + " bytes); it cannot be read reliably";
    return {};
}

// With 1000 bytes declared, 902 present and frames of 6 bytes, 166 frames are stated and 902 % 6 =
// 2 bytes of a partial frame are left at the end.
void measure (ContainerCheck& c, std::uint64_t declared, std::uint64_t available, int frameBytes)
{
    if (frameBytes <= 0)
        return;
    c.frameBytes = frameBytes;
    c.statedFrames = (std::int64_t) (declared / (std::uint64_t) frameBytes);
    const auto tail = std::min (declared, available) % (std::uint64_t) frameBytes;
    c.partialFrameBytes = (int) tail;
}

/** Whether the bytes from `from` to the end are whole chunks (ids of four
    printable characters, lengths inside the file), as the chunks that may
    follow a data chunk (LIST, cue, smpl...) are; audio is not. */
bool onlyChunksFrom (const ReadAt& readAt, std::uint64_t from, std::uint64_t size)
{
    std::uint8_t h[8];
    while (from + 8 <= size)
    {
        if (! readAt (from, h, 8))
            return false;
        for (int i = 0; i < 4; ++i)
            if (h[i] < 0x20 || h[i] > 0x7E)
                return false;
        const auto chunk = le32 (h + 4);
        if (from + 8 + chunk > size)
            return false;
        from += 8 + (std::uint64_t) chunk + (chunk & 1u);
    }
    // Up to 7 bytes may be left over, too few for a chunk header. If the padding of the last chunk
    // is absent, from is one past the end; min then keeps the unsigned subtraction from wrapping.
    return size - std::min (from, size) < 8;
}

ContainerCheck checkRiff (const ReadAt& readAt, std::uint64_t size, bool rf64)
{
    ContainerCheck c;
    std::uint64_t ds64Data = 0;
    int tag = 0, channels = 0, blockAlign = 0, bits = 0;
    bool haveFormat = false;
    std::uint8_t h[8], f[40];

    for (std::uint64_t off = 12; off + 8 <= size;)
    {
        if (! readAt (off, h, 8))
            break;
        const auto chunk = le32 (h + 4);
        // The second 64-bit value of ds64 is the length of the data chunk.
        if (is (h, "ds64") && readAt (off + 8, f, 16))
            ds64Data = le64 (f + 8);
        // Up to 40 bytes are read because the extensible form keeps its sub-format at byte 24; 16
        // are enough for the plain fields.
        if (is (h, "fmt ") && chunk >= 16 && readAt (off + 8, f, std::min<std::uint32_t> (chunk, 40)))
        {
            tag = le16 (f);
            channels = le16 (f + 2);
            blockAlign = le16 (f + 12);
            bits = le16 (f + 14);
            if (tag == 0xFFFE && chunk >= 40)
                tag = le16 (f + 24);        // the sub-format GUID starts with the plain tag
            haveFormat = true;
            c.refusal = checkFormat (tag, channels, blockAlign, bits);
            if (! c.refusal.empty())
                return c;
        }
        if (is (h, "data"))
        {
            if (! haveFormat || (tag != 1 && tag != 3))
                return c;
            const std::uint64_t start = off + 8, available = size - start;
            // RF64 fills the 32-bit field with ones when the length is in ds64; any other value
            // counts as it stands.
            const std::uint64_t declared = rf64 && chunk == 0xFFFFFFFFu ? ds64Data : chunk;
            measure (c, declared, available, blockAlign);
            if (blockAlign <= 0)
                return c;
            c.dataStart = start;
            c.framesToEnd = (std::int64_t) (available / (std::uint64_t) blockAlign);
            // All ones, and no ds64 length to take its place.
            c.statedNoLength = chunk == 0xFFFFFFFFu && ! (rf64 && ds64Data != 0);
            // The file offset of the 32-bit size, given only for plain RIFF, where that field
            // alone holds the length.
            if (! rf64)
                c.dataSizeField = off + 4;
            // Bytes after the stated end count as audio unless they parse as chunks. With 4-byte
            // frames, 400 bytes stated and 4000 present, that gives 1000 - 100 = 900 frames.
            if (! c.statedNoLength && declared < available && ! onlyChunksFrom (readAt, start + declared + (declared & 1u), size))
                c.unstatedFrames = c.framesToEnd - (std::int64_t) (declared / (std::uint64_t) blockAlign);
            return c;
        }
        off += 8 + (std::uint64_t) chunk + (chunk & 1u);
    }
    return c;
}

ContainerCheck checkWave64 (const ReadAt& readAt, std::uint64_t size)
{
    ContainerCheck c;
    int tag = 0, channels = 0, blockAlign = 0, bits = 0;
    bool haveFormat = false;
    std::uint8_t h[24], f[40];
    // Wave64 opens with a 16-byte id, an 8-byte size and another 16-byte id, so its chunks start
    // at 40. Chunk ids are 16 bytes too; the first four are compared.
    for (std::uint64_t off = 40; off + 24 <= size;)
    {
        if (! readAt (off, h, 24))
            break;
        const auto chunk = le64 (h + 16);       // includes its 24 header bytes
        // A size below the header's own 24 bytes is invalid, and zero would keep the walk in place
        // for ever.
        if (chunk < 24)
            break;
        if (is (h, "fmt ") && chunk >= 40 && readAt (off + 24, f, 16))
        {
            tag = le16 (f);
            channels = le16 (f + 2);
            blockAlign = le16 (f + 12);
            bits = le16 (f + 14);
            haveFormat = true;
            c.refusal = checkFormat (tag, channels, blockAlign, bits);
            if (! c.refusal.empty())
                return c;
        }
        if (is (h, "data"))
        {
            if (haveFormat && (tag == 1 || tag == 3))
                measure (c, chunk - 24, size - (off + 24), blockAlign);
            return c;
        }
        // Chunks are aligned to 8 bytes: a size of 45 moves on by 48.
        off += (chunk + 7) & ~(std::uint64_t) 7;
    }
    return c;
}

ContainerCheck checkAiff (const ReadAt& readAt, std::uint64_t size, bool aifc)
{
    ContainerCheck c;
    // Stays -1 until a COMM chunk is read, as 0 is a valid frame count.
    std::int64_t frames = -1;
    int frameBytes = 0;
    bool linear = true;
    std::uint8_t h[8], f[22];
    for (std::uint64_t off = 12; off + 8 <= size;)
    {
        if (! readAt (off, h, 8))
            break;
        const auto chunk = be32 (h + 4);
        if (is (h, "COMM") && chunk >= 18 && readAt (off + 8, f, aifc && chunk >= 22 ? 22 : 18))
        {
            const int channels = be16 (f);
            frames = be32 (f + 2);
            const int bits = be16 (f + 6);
            // The listed types store every sample in a fixed number of bytes. For others the frame
            // size cannot be worked out, so SSND is left unmeasured.
            if (aifc && chunk >= 22)
                linear = is (f + 18, "NONE") || is (f + 18, "twos") || is (f + 18, "sowt") || is (f + 18, "fl32")
                      || is (f + 18, "FL32") || is (f + 18, "fl64") || is (f + 18, "FL64") || is (f + 18, "in24")
                      || is (f + 18, "in32") || is (f + 18, "raw ");
            // Samples take whole bytes: 20 bits need 3, so a stereo frame has 6.
            frameBytes = channels * ((bits + 7) / 8);
            if (channels < 1 || bits < 1)
            {
                c.refusal = "its COMM header states " + std::to_string (channels) + " channels of " + std::to_string (bits)
                          + "-bit samples; it cannot be read";
                return c;
            }
        }
        if (is (h, "SSND") && readAt (off + 8, f, 8))
        {
            if (frames < 0 || ! linear || frameBytes <= 0)
                return c;
            // The chunk header and two 4-byte fields make 16 bytes; the first field is an offset
            // to the first sample.
            const std::uint64_t start = off + 16 + be32 (f);
            // An offset that points past the end leaves nothing available instead of wrapping
            // below zero.
            const std::uint64_t available = start <= size ? size - start : 0;
            c.frameBytes = frameBytes;
            c.statedFrames = frames;
            const auto declared = (std::uint64_t) frames * (std::uint64_t) frameBytes;
            // Only a file shorter than stated can end inside a frame; otherwise the bytes after
            // the audio belong to padding or other chunks.
            c.partialFrameBytes = declared > available ? (int) (available % (std::uint64_t) frameBytes) : 0;
            return c;
        }
        off += 8 + (std::uint64_t) chunk + (chunk & 1u);
    }
    return c;
}

} // namespace

ContainerCheck checkContainer (const ReadAt& readAt, std::uint64_t size)
{
    std::uint8_t head[16];
    if (size < 16 || ! readAt (0, head, 16))
        return {};
    if ((is (head, "RIFF") || is (head, "RF64")) && is (head + 8, "WAVE"))
        return checkRiff (readAt, size, is (head, "RF64"));
    // The lower-case id is not enough on its own: the next four bytes of the Wave64 id must match
    // as well.
    if (is (head, "riff") && std::memcmp (head + 4, "\x2e\x91\xcf\x11", 4) == 0)
        return checkWave64 (readAt, size);
    if (is (head, "FORM") && (is (head + 8, "AIFF") || is (head + 8, "AIFC")))
        return checkAiff (readAt, size, is (head + 8, "AIFC"));
    return {};
}

} // namespace tarvelo::render
