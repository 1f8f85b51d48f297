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
    double offsetMs = 0.0;        // the true offset, from the whole samples used
    double barSeconds = 2.0;
    std::vector<double> snareHits;  // seconds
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

/** The ideal ratio mask from the stems, max(floor, S / (S + B)) per bin in
    power, floor = 10^(-floorDb / 20), through sine windows of 1024 points
    (2048 above 60 kHz) and a quarter hop, as the engine frames; aligned. */
std::vector<float> idealMask (const Recording& r, double floorDb = 18.0);

} // namespace material
