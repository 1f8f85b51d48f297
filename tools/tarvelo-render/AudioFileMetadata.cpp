// What a file says besides its samples, between libsndfile's records and
// the tool's AudioMetadata. Part of the audio-file layer.
#include "AudioFileMetadata.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace tarvelo::render
{

namespace
{

/** Only the bytes up to the first zero of a fixed-size text field. */
template <size_t N>
std::string field (const char (&text)[N])
{
    // strnlen stops at N, so a field filled to its last byte, with no terminating zero, is read
    // whole and never past its end.
    return std::string (text, strnlen (text, N));
}

// Counterpart of field(): the text is cut to N bytes and the rest of the field is zero. A value of
// N bytes or more leaves no terminating zero, so the result must be read with a length limit, as
// field() does.
template <size_t N>
void setField (char (&text)[N], const std::string& value)
{
    std::memset (text, 0, N);
    std::memcpy (text, value.data(), std::min (N, value.size()));
}

// Pairs libsndfile's string ids with the keys used in AudioMetadata::strings. Both directions go
// through this table, so a key added here is read and written alike.
const struct { int id; const char* key; } stringKeys[] = {
    { SF_STR_TITLE, "title" }, { SF_STR_COPYRIGHT, "copyright" }, { SF_STR_SOFTWARE, "software" },
    { SF_STR_ARTIST, "artist" }, { SF_STR_COMMENT, "comment" }, { SF_STR_DATE, "date" },
    { SF_STR_ALBUM, "album" }, { SF_STR_LICENSE, "license" }, { SF_STR_TRACKNUMBER, "tracknumber" },
    { SF_STR_GENRE, "genre" },
};

// libsndfile takes up to (not including) 16 KB of coding history.
using Broadcast = SF_BROADCAST_INFO_VAR (16000);

/** Cue points and sampler loops: libsndfile writes them into WAV only;
    AIFF's markers and instrument are written by writeChunkMetadata. */
bool holdsCuesAndLoops (AudioFormat::Container c)
{
    // RF64 is not among these, so writeMetadata reports cues and loops as dropped for it, although
    // it takes the same file ending as WAV.
    return c == AudioFormat::Container::wav || c == AudioFormat::Container::wavex;
}

// For these containers writeMetadata neither writes cues and loops nor lists them in `dropped`,
// because they are handled elsewhere.
bool holdsCuesAndLoopsOfOurOwn (AudioFormat::Container c)
{
    return c == AudioFormat::Container::aiff;
}

} // namespace

// Asks libsndfile for one kind of metadata after another. A kind the file lacks leaves its member
// unset or empty, so a file with none of them gives a result whose empty() is true.
AudioMetadata readMetadata (SNDFILE* file)
{
    AudioMetadata m;

    // The structure holds 16000 bytes of coding history, so it lives on the heap rather than the
    // stack.
    auto bext = std::make_unique<Broadcast>();
    std::memset (bext.get(), 0, sizeof (Broadcast));
    if (sf_command (file, SFC_GET_BROADCAST_INFO, bext.get(), sizeof (Broadcast)) == SF_TRUE)
    {
        BroadcastInfo b;
        b.description = field (bext->description);
        b.originator = field (bext->originator);
        b.originatorReference = field (bext->originator_reference);
        b.originationDate = field (bext->origination_date);
        b.originationTime = field (bext->origination_time);
        // The sample count is stored as two 32-bit halves. Ten hours after midnight at 192 kHz is
        // 6912000000 samples: high 1, low 2617032704. The cast must come before the shift, or the
        // high half would be lost.
        b.timeReference = ((std::uint64_t) bext->time_reference_high << 32) | bext->time_reference_low;
        b.version = bext->version;
        // The UMID is binary and may contain zero bytes, so all of it is taken instead of stopping
        // at the first zero as field() does.
        b.umid.assign (bext->umid, sizeof (bext->umid));
        b.loudness[0] = bext->loudness_value;
        b.loudness[1] = bext->loudness_range;
        b.loudness[2] = bext->max_true_peak_level;
        b.loudness[3] = bext->max_momentary_loudness;
        b.loudness[4] = bext->max_shortterm_loudness;
        // The stated size comes from the file's data, so it is capped at the array's size before
        // strnlen looks for an earlier zero.
        b.codingHistory.assign (bext->coding_history, strnlen (bext->coding_history, std::min<size_t> (bext->coding_history_size, sizeof (bext->coding_history))));
        m.broadcast = b;
    }

    // Absent and empty tags are both skipped. The resulting order is that of stringKeys, not that
    // of the file.
    for (const auto& s : stringKeys)
        if (const char* text = sf_get_string (file, s.id); text != nullptr && *text != 0)
            m.strings.emplace_back (s.key, text);

    std::uint32_t cueCount = 0;
    if (sf_command (file, SFC_GET_CUE_COUNT, &cueCount, sizeof (cueCount)) == SF_TRUE && cueCount > 0)
    {
        // SF_CUES declares a fixed number of points, so the buffer is sized for the real count
        // instead: three cues take 8 bytes plus three SF_CUE_POINT records.
        std::vector<std::uint8_t> buffer (sizeof (std::uint32_t) * 2 + cueCount * sizeof (SF_CUE_POINT));
        auto* cues = reinterpret_cast<SF_CUES*> (buffer.data());     // same layout for any count
        if (sf_command (file, SFC_GET_CUE, cues, (int) buffer.size()) == SF_TRUE)
            for (std::uint32_t i = 0; i < std::min (cueCount, cues->cue_count); ++i)
                m.cues.push_back ({ cues->cue_points[i].indx, cues->cue_points[i].position, field (cues->cue_points[i].name) });
    }

    SF_INSTRUMENT instrument {};
    if (sf_command (file, SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE)
    {
        LoopInfo l;
        l.gain = instrument.gain;
        l.baseNote = instrument.basenote;
        l.detune = instrument.detune;
        l.velocityLow = instrument.velocity_lo;
        l.velocityHigh = instrument.velocity_hi;
        l.keyLow = instrument.key_lo;
        l.keyHigh = instrument.key_hi;
        // SF_INSTRUMENT has 16 loop slots, so a count of 20 reads 16 and a negative one reads
        // none. It carries no marker id, hence the final 0.
        for (int i = 0; i < std::clamp (instrument.loop_count, 0, 16); ++i)
            l.loops.push_back ({ instrument.loops[i].mode, instrument.loops[i].start, instrument.loops[i].end, instrument.loops[i].count, 0 });
        m.loops = l;
    }
    return m;
}

// Must run before any samples are written, since libsndfile refuses a new broadcast extension
// after that. What the container cannot take is added to `dropped` as text for a warning, and the
// remaining kinds are still written.
void writeMetadata (SNDFILE* file, AudioFormat::Container container, const AudioMetadata& m, std::vector<std::string>& dropped)
{
    if (m.broadcast)
    {
        const auto& b = *m.broadcast;
        auto bext = std::make_unique<Broadcast>();
        std::memset (bext.get(), 0, sizeof (Broadcast));
        setField (bext->description, b.description);
        setField (bext->originator, b.originator);
        setField (bext->originator_reference, b.originatorReference);
        setField (bext->origination_date, b.originationDate);
        setField (bext->origination_time, b.originationTime);
        bext->time_reference_low = (std::uint32_t) (b.timeReference & 0xFFFFFFFFu);
        bext->time_reference_high = (std::uint32_t) (b.timeReference >> 32);
        bext->version = (short) b.version;
        // A shorter or empty UMID leaves the remaining bytes zero from the memset.
        std::memcpy (bext->umid, b.umid.data(), std::min (sizeof (bext->umid), b.umid.size()));
        bext->loudness_value = b.loudness[0];
        bext->loudness_range = b.loudness[1];
        bext->max_true_peak_level = b.loudness[2];
        bext->max_momentary_loudness = b.loudness[3];
        bext->max_shortterm_loudness = b.loudness[4];
        // One byte is held back so that the history stays zero-terminated: 20000 bytes are cut to
        // 15999. The stored size does not count that zero.
        const auto history = std::min (b.codingHistory.size(), sizeof (bext->coding_history) - 1);
        std::memcpy (bext->coding_history, b.codingHistory.data(), history);
        bext->coding_history_size = (std::uint32_t) history;
        if (sf_command (file, SFC_SET_BROADCAST_INFO, bext.get(), sizeof (Broadcast)) != SF_TRUE)
            dropped.push_back ("the broadcast extension (bext, with its time reference)");
    }

    // One flag for all tags, so several refused strings give a single warning. sf_set_string
    // returns 0 on success, unlike sf_command's SF_TRUE here.
    bool stringsLost = false;
    for (const auto& [key, value] : m.strings)
        for (const auto& s : stringKeys)
            if (key == s.key && sf_set_string (file, s.id, value.c_str()) != 0)
                stringsLost = true;
    if (stringsLost)
        dropped.push_back ("the text tags (LIST/INFO)");

    if (! m.cues.empty() && ! holdsCuesAndLoopsOfOurOwn (container))
    {
        if (! holdsCuesAndLoops (container))
        {
            // The names are mentioned only if at least one cue has one, so the warning does not
            // claim a loss that did not happen.
            dropped.push_back (std::any_of (m.cues.begin(), m.cues.end(), [] (const CuePoint& c) { return ! c.name.empty(); })
                                   ? "the cue points with their names" : "the cue points");
        }
        else
        {
            // Same layout as in readMetadata. The vector starts zeroed, so chunk_start and
            // block_start, which are not set below, go out as 0.
            std::vector<std::uint8_t> buffer (sizeof (std::uint32_t) * 2 + m.cues.size() * sizeof (SF_CUE_POINT));
            auto* cues = reinterpret_cast<SF_CUES*> (buffer.data());
            cues->cue_count = (std::uint32_t) m.cues.size();
            for (size_t i = 0; i < m.cues.size(); ++i)
            {
                auto& p = cues->cue_points[i];
                p.indx = m.cues[i].id;
                p.position = m.cues[i].position;
                p.fcc_chunk = 0x61746164;       // "data", little-endian
                p.sample_offset = m.cues[i].position;
                setField (p.name, m.cues[i].name);
            }
            sf_command (file, SFC_SET_CUE, cues, (int) buffer.size());
        }
    }

    // Loops take the same three ways as cues: left alone for AIFF, reported for containers without
    // them, and otherwise handed to libsndfile.
    if (m.loops && ! holdsCuesAndLoopsOfOurOwn (container))
    {
        if (! holdsCuesAndLoops (container))
        {
            dropped.push_back ("the loop points (smpl)");
        }
        else
        {
            const auto& l = *m.loops;
            SF_INSTRUMENT instrument {};
            instrument.gain = l.gain;
            instrument.basenote = (char) l.baseNote;
            instrument.detune = (char) l.detune;
            instrument.velocity_lo = (char) l.velocityLow;
            instrument.velocity_hi = (char) l.velocityHigh;
            instrument.key_lo = (char) l.keyLow;
            instrument.key_hi = (char) l.keyHigh;
            // Bounded by the 16 slots of instrument.loops, which the loop below indexes. Slots
            // beyond the count stay zero from the initialiser.
            instrument.loop_count = (int) std::min<size_t> (16, l.loops.size());
            for (int i = 0; i < instrument.loop_count; ++i)
            {
                instrument.loops[i].mode = l.loops[(size_t) i].mode;
                instrument.loops[i].start = l.loops[(size_t) i].start;
                instrument.loops[i].end = l.loops[(size_t) i].end;
                instrument.loops[i].count = l.loops[(size_t) i].count;
            }
            if (sf_command (file, SFC_SET_INSTRUMENT, &instrument, sizeof (instrument)) != SF_TRUE)
                dropped.push_back ("the loop points (smpl)");
        }
    }
}

} // namespace tarvelo::render
