/*
 * Parses and builds WAV and AIFF chunks directly, for the cue and loop details that AudioMetadata
 * carries. Reading recognises the container by its first 12 bytes; for WAV it fills in names and
 * ids on entries already in m, for AIFF it replaces the entries. Writing works on a finished file
 * through its descriptor: it patches loop ids in place, collects new chunks in a string, appends
 * them and last of all grows the size in the file header. The check before writing touches no file
 * and only lists what AIFF cannot hold.
 */
#include "ChunkMetadata.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelo::render
{

namespace
{

using Container = AudioFormat::Container;

std::uint32_t le32 (const std::uint8_t* p) { return (std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[3] << 24; }
std::uint32_t be32 (const std::uint8_t* p) { return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | (std::uint32_t) p[3]; }
// The cast restores the sign: the bytes FF FE give -2.
int be16s (const std::uint8_t* p) { return (std::int16_t) (p[0] << 8 | p[1]); }
bool is (const std::uint8_t* p, const char* id) { return std::memcmp (p, id, 4) == 0; }

void putLe32 (std::string& s, std::uint32_t v) { for (int i = 0; i < 4; ++i) s += (char) (v >> (8 * i)); }
void putBe32 (std::string& s, std::uint32_t v) { for (int i = 3; i >= 0; --i) s += (char) (v >> (8 * i)); }
void putBe16 (std::string& s, int v) { s += (char) ((v >> 8) & 0xFF); s += (char) (v & 0xFF); }

/** The chunks of a RIFF (little-endian sizes) or FORM (big-endian) file:
    calls each (id, offset of its body, size) until it returns false. */
template <typename Each>
void forEachChunk (const ReadAt& readAt, std::uint64_t size, bool bigEndian, Each&& each)
{
    std::uint8_t h[8];
    // The first chunk follows 12 bytes of file id, size and form type.
    for (std::uint64_t off = 12; off + 8 <= size;)
    {
        if (! readAt (off, h, 8))
            return;
        const auto n = bigEndian ? be32 (h + 4) : le32 (h + 4);
        // The size passed on is the stated one and may run past the end of the file, so the
        // callback has to check it before reading a body.
        if (! each (h, off + 8, (std::uint64_t) n))
            return;
        // Chunks start on even offsets: a body of 5 bytes takes 8 + 5 + 1 = 14. The sum is 64-bit,
        // so a large size cannot wrap it.
        off += 8 + (std::uint64_t) n + (n & 1u);
    }
}

bool readBytes (const ReadAt& readAt, std::uint64_t at, std::uint64_t n, std::uint64_t size, std::vector<std::uint8_t>& out)
{
    // Bodies over 16 MiB are refused, so a wrong size field cannot cause a huge allocation.
    if (at + n > size || n > (1u << 24))
        return false;
    out.resize ((size_t) n);
    return n == 0 || readAt (at, out.data(), (size_t) n);
}

// AIFF loop play modes and libsndfile's.
constexpr int sfLoopNone = 800, sfLoopForward = 801, sfLoopBackward = 802, sfLoopAlternating = 803;

void readWav (const ReadAt& readAt, std::uint64_t size, AudioMetadata& m)
{
    // Names and ids are collected during the walk and matched after it, so the order of the chunks
    // in the file does not matter.
    std::map<std::uint32_t, std::string> names;
    std::vector<std::uint32_t> loopIds;
    std::vector<std::uint8_t> body;
    forEachChunk (readAt, size, false, [&] (const std::uint8_t* id, std::uint64_t at, std::uint64_t n)
    {
        if (is (id, "LIST") && n >= 4 && readBytes (readAt, at, n, size, body) && is (body.data(), "adtl"))
        {
            // The entries start after the four bytes of adtl; each has its own id, length and
            // padding, like a chunk.
            for (size_t p = 4; p + 8 <= body.size();)
            {
                const auto len = le32 (body.data() + p + 4);
                if (p + 8 + len > body.size())
                    break;
                if (is (body.data() + p, "labl") && len >= 4)
                {
                    const auto* text = reinterpret_cast<const char*> (body.data() + p + 12);
                    // The body is a cue id, then text that ends at a zero byte or at the entry's
                    // end. With a length of 9 there are 5 bytes of text, and Kick plus its zero
                    // gives the name Kick.
                    names[le32 (body.data() + p + 8)] = std::string (text, strnlen (text, len - 4));
                }
                p += 8 + len + (len & 1u);
            }
        }
        if (is (id, "smpl") && n >= 36 && readBytes (readAt, at, n, size, body))
        {
            const auto count = le32 (body.data() + 28);
            // Loop records of 24 bytes follow a 36-byte header, each starting with its id, so the
            // second id is at byte 60. The stated count is not relied on alone: a record must also
            // fit in the body.
            for (std::uint32_t i = 0; i < count && 36 + 24 * (size_t) (i + 1) <= body.size(); ++i)
                loopIds.push_back (le32 (body.data() + 36 + 24 * i));
        }
        return true;
    });
    for (auto& cue : m.cues)
        if (auto found = names.find ((std::uint32_t) cue.id); found != names.end())
            cue.name = found->second;
    // Ids are matched by position, so the loops in m must be in the order of the smpl chunk.
    if (m.loops)
        for (size_t i = 0; i < m.loops->loops.size() && i < loopIds.size(); ++i)
            m.loops->loops[i].id = loopIds[i];
}

void readAiff (const ReadAt& readAt, std::uint64_t size, AudioMetadata& m)
{
    std::vector<CuePoint> markers;
    std::vector<std::uint8_t> body, inst;
    forEachChunk (readAt, size, true, [&] (const std::uint8_t* id, std::uint64_t at, std::uint64_t n)
    {
        if (is (id, "MARK") && n >= 2 && readBytes (readAt, at, n, size, body))
        {
            const int count = body[0] << 8 | body[1];
            size_t p = 2;
            // Seven bytes come before a marker's text: a 2-byte id, a 4-byte position and a 1-byte
            // length.
            for (int i = 0; i < count && p + 7 <= body.size(); ++i)
            {
                CuePoint c;
                c.id = be16s (body.data() + p);
                c.position = be32 (body.data() + p + 2);
                const size_t length = body[p + 6];
                if (p + 7 + length > body.size())
                    break;
                c.name.assign (reinterpret_cast<const char*> (body.data() + p + 7), length);
                markers.push_back (c);
                // A 4-letter name takes 7 + 4 + 1 = 12 bytes, a 3-letter one 7 + 3 = 10.
                p += 7 + length + ((length + 1) & 1u);     // the name's count and text padded to even
            }
        }
        if (is (id, "INST") && n >= 20)
            readBytes (readAt, at, 20, size, inst);
        return true;
    });
    // With neither chunk in the file, m keeps what it already held.
    if (markers.empty() && inst.empty())
        return;

    m.cues = markers;
    if (inst.size() == 20)
    {
        LoopInfo l;
        l.baseNote = (std::int8_t) inst[0];
        l.detune = (std::int8_t) inst[1];
        l.keyLow = (std::int8_t) inst[2];
        l.keyHigh = (std::int8_t) inst[3];
        l.velocityLow = (std::int8_t) inst[4];
        l.velocityHigh = (std::int8_t) inst[5];
        l.gain = be16s (inst.data() + 6);
        // The two loops lie at bytes 8 and 14, each as mode, begin marker id and end marker id of
        // two bytes. INST holds no positions itself, so they come from the markers.
        for (int which = 0; which < 2; ++which)
        {
            const auto* loop = inst.data() + 8 + 6 * which;
            const int mode = be16s (loop);
            const auto begin = std::find_if (markers.begin(), markers.end(), [&] (const CuePoint& c) { return c.id == be16s (loop + 2); });
            const auto end = std::find_if (markers.begin(), markers.end(), [&] (const CuePoint& c) { return c.id == be16s (loop + 4); });
            // An unused loop, or one that names a marker not in the list, is left out. A file with
            // only a release loop therefore yields it as the first entry.
            if (mode == 0 || begin == markers.end() || end == markers.end())
                continue;
            LoopInfo::Loop x;
            // Mode 2 is the alternating one; other nonzero modes are taken as forward.
            x.mode = mode == 2 ? sfLoopAlternating : sfLoopForward;
            x.start = begin->position;
            x.end = end->position;
            x.id = (std::uint32_t) begin->id;
            l.loops.push_back (x);
        }
        m.loops = l;
    }
}

} // namespace

void readChunkMetadata (const ReadAt& readAt, std::uint64_t size, AudioMetadata& m)
{
    std::uint8_t head[12];
    if (size < 12 || ! readAt (0, head, 12))
        return;
    if (is (head, "RIFF") && is (head + 8, "WAVE"))
        readWav (readAt, size, m);
    else if (is (head, "FORM") && (is (head + 8, "AIFF") || is (head + 8, "AIFC")))
        readAiff (readAt, size, m);
}

void checkChunkMetadata (Container container, const AudioMetadata& m, std::vector<std::string>& dropped)
{
    if (container != Container::aiff || ! m.loops)
        return;
    // INST holds a sustain and a release loop, forward or forward-backward.
    const auto& loops = m.loops->loops;
    if (loops.size() > 2)
        dropped.push_back ("the loops after the second (of " + std::to_string (loops.size()) + ")");
    for (size_t i = 0; i < std::min<size_t> (2, loops.size()); ++i)
        if (loops[i].mode == sfLoopBackward)
            dropped.push_back ("a backward loop");
}

// Needs a descriptor open for reading and writing, on a file whose chunks are already complete.
// With nothing to add it returns without changing the file's length.
bool writeChunkMetadata (int fd, Container container, const AudioMetadata& m)
{
    struct stat st {};
    if (::fstat (fd, &st) != 0)
        return false;
    const auto size = (std::uint64_t) st.st_size;
    // A short read counts as a failure.
    auto readAt = [fd] (std::uint64_t at, void* to, size_t n) { return ::pread (fd, to, n, (off_t) at) == (ssize_t) n; };
    std::string tail;

    if (container == Container::wav || container == Container::wavex)
    {
        // The loops' cue ids, in the smpl chunk the library wrote.
        bool ok = true;
        if (m.loops)
            forEachChunk (readAt, size, false, [&] (const std::uint8_t* id, std::uint64_t at, std::uint64_t n)
            {
                if (! is (id, "smpl"))
                    return true;
                std::uint8_t count[4];
                if (n < 36 || ! readAt (at + 28, count, 4))
                    return false;
                // Bounded by the count in the file, the loops in m and the chunk's size, so no
                // write lands outside the chunk.
                for (std::uint32_t i = 0; i < le32 (count) && i < m.loops->loops.size() && 36 + 24 * (std::uint64_t) (i + 1) <= n; ++i)
                {
                    std::string v;
                    putLe32 (v, m.loops->loops[i].id);
                    ok = ok && ::pwrite (fd, v.data(), 4, (off_t) (at + 36 + 24 * i)) == 4;
                }
                // Only the first smpl chunk is patched; returning false ends the walk.
                return false;
            });

        std::string labels;
        for (const auto& cue : m.cues)
        {
            if (cue.name.empty())
                continue;
            // The closing zero counts towards the length, the padding byte does not: Kick gives 5
            // bytes of text, a length of 9 and one byte of padding.
            const auto text = cue.name.substr (0, 65535) + '\0';
            labels += "labl";
            putLe32 (labels, (std::uint32_t) (4 + text.size()));
            putLe32 (labels, (std::uint32_t) cue.id);
            labels += text;
            if (text.size() & 1u)
                labels += '\0';
        }
        if (! labels.empty())
        {
            tail = "LIST";
            // The list's size includes the four bytes of adtl.
            putLe32 (tail, (std::uint32_t) (4 + labels.size()));
            tail += "adtl" + labels;
        }
        if (tail.empty())
            return ok;
    }
    else if (container == Container::aiff)
    {
        // Markers: the cues with ids that fit AIFF's 16 bits, then a begin and
        // an end for each loop that has none among them.
        std::vector<CuePoint> markers;
        int nextId = 1;
        for (const auto& c : m.cues)
            nextId = std::max (nextId, c.id + 1);
        for (const auto& c : m.cues)
        {
            auto x = c;
            if (x.id < 1 || x.id > 32767)
                x.id = nextId++;
            markers.push_back (x);
        }
        // Gives the id of a marker at this position, adding one only if there is none. Loops that
        // meet at a point, or lie on a cue, thus share a marker.
        auto markerAt = [&] (std::uint32_t position, const std::string& name)
        {
            for (const auto& x : markers)
                if (x.position == position)
                    return x.id;
            markers.push_back ({ nextId, position, name });
            return nextId++;
        };
        // A slot left at zero reads as no loop. Slots keep the loop's index, so when the first
        // loop is skipped the second still lands in the release slot.
        int loopMarkers[2][3] {};       // mode, begin, end
        if (m.loops)
            for (size_t i = 0; i < std::min<size_t> (2, m.loops->loops.size()); ++i)
            {
                const auto& l = m.loops->loops[i];
                // INST has no backward mode; checkChunkMetadata has such loops listed as dropped.
                if (l.mode == sfLoopNone || l.mode == sfLoopBackward)
                    continue;
                loopMarkers[i][0] = l.mode == sfLoopAlternating ? 2 : 1;
                loopMarkers[i][1] = markerAt (l.start, "loop " + std::to_string (i + 1) + " start");
                loopMarkers[i][2] = markerAt (l.end, "loop " + std::to_string (i + 1) + " end");
            }
        if (! markers.empty())
        {
            std::string body;
            putBe16 (body, (int) markers.size());
            for (const auto& x : markers)
            {
                putBe16 (body, x.id);
                putBe32 (body, x.position);
                // The length is a single byte, hence at most 255. Length byte and text together
                // are padded to even: the 10 letters of "loop 1 end" make 11 bytes and one of
                // padding.
                const auto name = x.name.substr (0, 255);
                body += (char) name.size();
                body += name;
                if ((name.size() + 1) & 1u)
                    body += '\0';
            }
            // The body is 2 bytes plus an even number per marker, so INST can follow without
            // padding.
            tail += "MARK";
            putBe32 (tail, (std::uint32_t) body.size());
            tail += body;
        }
        if (m.loops)
        {
            const auto& l = *m.loops;
            std::string inst;
            // Six single bytes, the 2-byte gain and two loops of 6 bytes make the 20 bytes that
            // readAiff expects.
            for (int v : { l.baseNote, l.detune, l.keyLow, l.keyHigh, l.velocityLow, l.velocityHigh })
                inst += (char) v;
            putBe16 (inst, l.gain);
            for (const auto& loop : loopMarkers)
                for (int v : loop)
                    putBe16 (inst, v);
            tail += "INST";
            putBe32 (tail, (std::uint32_t) inst.size());
            tail += inst;
        }
        if (tail.empty())
            return true;
    }
    else
    {
        return true;
    }

    // Appended after the last chunk (padded to even), the container's size grown.
    std::uint8_t head[8];
    if (! readAt (0, head, 8))
        return false;
    const bool big = container == Container::aiff;
    const std::uint64_t stated = big ? be32 (head + 4) : le32 (head + 4);
    // A size of all ones means the real length is not in this field, so it cannot be grown here.
    // The second test keeps the new total within 32 bits, with one byte spare for padding.
    if (stated == 0xFFFFFFFFu || size + 1 + tail.size() > 0xFFFFFFF0ull)
        return false;
    // Put in front, the zero completes the old last chunk, so the first new one starts on an even
    // offset.
    if (size & 1u)
        tail.insert (tail.begin(), '\0');
    // The chunks go in before the size is changed: if this write fails, the header still states
    // the old length.
    if (::pwrite (fd, tail.data(), tail.size(), (off_t) size) != (ssize_t) tail.size())
        return false;
    std::string newSize;
    // The size leaves out the first 8 bytes. A file of 1001 bytes with 30 to append gets one of
    // padding: 1001 + 31 - 8 = 1024.
    const auto total = (std::uint32_t) (size + tail.size() - 8);
    if (big)
        putBe32 (newSize, total);
    else
        putLe32 (newSize, total);
    return ::pwrite (fd, newSize.data(), 4, 4) == 4;
}

} // namespace tarvelo::render
