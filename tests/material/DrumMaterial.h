#pragma once

// Test material from recorded drum kits (Debian's hydrogen-drumkits): a
// snare channel with hi-hat bleed and the hat's own microphone as reference,
// built at test time from the kits' single-hit samples, so the stems are known
// and an ideal ratio mask can serve as the yardstick.
#include <string>
#include <vector>

namespace material
{

/** The folder of the kits: $QV_DRUMKITS, else Debian's place. */
std::string drumkitFolder();

/** One kit: a closed hat, an open hat and a snare hit, by file name. */
struct Kit
{
    const char* name;
    const char* folder;
    const char* closedHat;
    const char* openHat;
    const char* snare;
};

/** The three kits the cases use. */
const std::vector<Kit>& kits();

/** Those three and two more (Millo, Black Pearl), for the wider table. */
const std::vector<Kit>& moreKits();

/** How the two microphones hear each other. offset: the time by which the
    reference arrives after its bleed (ms, negative = early), rounded to whole
    samples, or offsetSamples when not 0. */
struct Situation
{
    const char* name;
    double offsetMs = -1.5;       // the hat reaches the snare mic 1.5 ms after its own
    int offsetSamples = 0;
    double bleedDb = -14.0;       // the hat in the snare mic
    double toneHz = 6000.0;       // and darker there (one-pole low-pass)
    double referenceDb = 0.0;     // the hat mic's own gain
    double roomMs = 0.0;          // room tail: 60 dB decay time (0 = none)
    double roomDb = -25.0;        // its energy in the snare mic against the hat's own
    // Widened material; each default leaves a case as it was.
    int bars = 4;                 // of 2 s; odd bars hat only, even bars hat and snare
    double introSeconds = 0.0;    // before the groove: a silent channel, the reference's noise alone
    double referenceNoiseDb = -400.0; // the reference's own noise floor (dB of a full-scale sine)
    double stepDb = 0.0;          // the bleed path steps by this much ...
    double stepAtSeconds = 0.0;   // ... at this time (a player or a mic moves)
    double moveDb = 0.0;          // the bleed level moves +-moveDb, a sine ...
    double moveSeconds = 5.0;     // ... of this period
    double fractionSamples = 0.0; // a fractional part of the bleed's delay (windowed sinc)
    double reverb = 0.0;          // sox's reverb on the bleed, this reverberance (%); 0 = none
    double reverbDb = -8.0;       // its wet level against the direct bleed
    double crosstalk = 0.08;      // the snare in the hat mic (amplitude)
    bool stereo = false;          // channel and reference in two channels of their own
};

/** The cases of the figures table. */
const std::vector<Situation>& situations();

/** A rendered groove: 4 bars of 2 s (120 bpm): bars 1 and 3 hat only, bars 2
    and 4 hat and snare (beats 2 and 4). Mono material, played as both
    channels. snare + bleed = channel exactly. */
struct Recording
{
    double rate = 0.0;
    std::vector<float> channel, reference, snare, bleed;
    // The right channels of a stereo recording; empty for mono (played as both).
    std::vector<float> channelR, referenceR, snareR, bleedR;
    double offsetMs = 0.0;        // the true offset, from the whole samples used
    double barSeconds = 2.0;
    std::vector<double> snareHits;  // seconds
    double startSeconds = 0.0;      // where the groove starts (after an intro)
    int bars = 4;
    bool ok = false;
    std::string error;
};

Recording make (const Kit& kit, const Situation& s);

/** What came out against the stems, over the second half (bars 3 and 4):
    removal where only the hat plays (bar 3), the snare's level change in the
    120 ms after each hit of bar 4, and the snare SDR gain over bar 4. */
struct Figures
{
    double removedDb = 0.0;       // hat only: channel energy / output energy
    double snareChangeDb = 0.0;   // negative = loss
    double sdrGainDb = 0.0;
};

/** out is aligned with the recording when latency is 0; otherwise it lags by
    latency samples. */
Figures score (const Recording& r, const std::vector<float>& out, int latency);

/** Figures over the whole recording: removal over every hat-only bar, the
    snare's level change in the 120 ms after every hit, the SDR gain over
    everything (both channels when stereo); and, with a step, the removal in
    the second second of hat-only playing after it (afterStepDb, else 0). */
struct WholeFigures
{
    double removedDb = 0.0, snareChangeDb = 0.0, sdrGainDb = 0.0, afterStepDb = 0.0;
};

/** out/outR (outR empty for mono) lag the recording by latency samples. */
WholeFigures scoreWhole (const Recording& r, const Situation& s, const std::vector<float>& out,
                         const std::vector<float>& outR, int latency);

/** The ideal ratio mask over both channels of a stereo recording: one gain
    per bin from the summed powers, as the engine gives both channels; right
    into outR. */
std::vector<float> idealMaskStereo (const Recording& r, std::vector<float>& outR, double floorDb = 18.0);

/** The ideal ratio mask from the stems, max(floor, S / (S + B)) per bin in
    power, floor = 10^(-floorDb / 20), through sine windows of 1024 points
    (2048 above 60 kHz) and a quarter hop, as the engine frames; aligned. */
std::vector<float> idealMask (const Recording& r, double floorDb = 18.0);

} // namespace material
