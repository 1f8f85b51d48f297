#pragma once

#include <functional>
#include "OffsetEstimator.h"

namespace tarvelo
{

/** What a first pass over a recording finds about its reference. */
struct RecordingAnalysis
{
    bool hasReference = false;    // the reference sounded at all
    OffsetEstimate offset;        // by which the reference arrives after its bleed
    double levelDb = -120.0;      // broadband bleed against the reference (power, dB); -120 unknown
    double tailMs = 0.0;          // the room tail's 60 dB decay time; 0 = none found
};

/** Analyses a whole recording: channel left/right and reference left/right
    (a mono signal may be given as the same pointer twice), n frames.
    - offset: estimateOffset over the high-band envelopes of the whole file;
    - level: after shifting the reference by the offset, over 10 ms blocks,
      the low quarter of channel energy / reference energy in the blocks whose
      reference is within 13 dB of the loudest (where the reference
      dominates), in dB;
    - tail: see RoomTail's fit. */
RecordingAnalysis analyseRecording (const float* left, const float* right, const float* refLeft, const float* refRight,
                                    long n, double sampleRate);

/** Gives frames [start, start + count) of a recording, left and right (a
    mono one's left twice). */
using RecordingReader = std::function<void (long start, int count, float* left, float* right)>;

/** The same analysis read a piece at a time (the reference twice, the
    second time from where the offset puts it), so a long recording needs
    only its envelopes and 10 ms energies in memory; the same figures as
    over whole arrays. */
RecordingAnalysis analyseRecording (const RecordingReader& channel, const RecordingReader& reference, long n,
                                    double sampleRate);

/** Writes what an analysis found into a full settings vector: the offset
    (when its confidence is at least 0.3) plus 0.5 ms, so that the reference
    ends up just early, where the engine's hold covers it; the relative cap
    when the bleed is within 6 dB of the reference or louder; the tail; the
    smoothing across frequency off (a bleed estimate is a scaled copy of the
    reference bin by bin, so the mask needs no blur); following rises of the
    bleed path on (a whole file may hold a moved mic); and with a room tail
    150 % strength, because a diffuse tail's power scatters from bin to bin
    around its estimate and its peaks would pass; for a tail of 400 ms or
    more (rising from 250 ms) the tail's own strength at 400 % instead,
    with the strength back at 120 %; for one of 600 ms or more (a hall, a
    reverberator, whose decay the fit reads short) the tail at 1000 ms, its
    strength at 450 %, the strength at 130 % and the High quality.
    Without a reference nothing changes. */
void applyAnalysis (const RecordingAnalysis& analysis, float* settings);

} // namespace tarvelo
