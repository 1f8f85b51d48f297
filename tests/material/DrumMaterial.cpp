/*
 * Builds drum recordings from one-shot samples and measures how well a processed channel gets the
 * snare back. make() lays a kit's hat and snare on a bar grid, applies the paths a Situation asks
 * for, and keeps the clean snare and the bleed beside their sum, so the right answer is known
 * exactly. The ideal masks compute their gains from those two parts, while score() and
 * scoreWhole() compare an output with the same truth. They share the grid: even bars, counted from
 * zero, hold the hat alone and odd bars add the snare. Callers check ok first, since make()
 * returns early on failure.
 */
#include "DrumMaterial.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sndfile.h>
#include <unistd.h>
#include "tarvelo/engine/Fft.h"

namespace material
{

namespace
{
constexpr double pi = 3.14159265358979323846;

/** A sample as mono (the mean of its channels), peak 0.5. */
bool load (const std::string& path, std::vector<double>& out, double& rate, std::string& error)
{
    SF_INFO info {};
    SNDFILE* f = sf_open (path.c_str(), SFM_READ, &info);
    if (f == nullptr)
    {
        error = "cannot open " + path;
        return false;
    }
    std::vector<double> frames ((size_t) info.frames * (size_t) info.channels);
    const sf_count_t got = sf_readf_double (f, frames.data(), info.frames);
    sf_close (f);
    out.assign ((size_t) got, 0.0);
    double peak = 0.0;
    for (sf_count_t i = 0; i < got; ++i)
    {
        double s = 0.0;
        for (int c = 0; c < info.channels; ++c)
            s += frames[(size_t) (i * info.channels + c)];
        out[(size_t) i] = s / info.channels;
        peak = std::max (peak, std::abs (out[(size_t) i]));
    }
    // An empty file ends here too, as its peak stays at zero; going on would divide by that peak
    // below.
    if (! (peak > 0.0))
    {
        error = "silent sample " + path;
        return false;
    }
    for (double& s : out)
        s *= 0.5 / peak;
    rate = info.samplerate;
    return true;
}

// The smallest power of two that is at least n, never below 4: 5 gives 8, and 1 gives 4.
// convolve() relies on it for the index mask n - 1.
int pow2AtLeast (size_t n)
{
    int p = 4;
    while ((size_t) p < n)
        p *= 2;
    return p;
}

/** x convolved with h (full length), through one transform pair. */
std::vector<double> convolve (const std::vector<double>& x, const std::vector<double>& h)
{
    // The full length of a linear convolution. A transform shorter than this would wrap the tail
    // round onto the start. Neither input may be empty, as the size would then come out wrong.
    const size_t len = x.size() + h.size() - 1;
    const int n = pow2AtLeast (len);
    tarvelo::Fft fft (n);
    // Both real: x as real part, h as imaginary part of one transform.
    std::vector<double> re ((size_t) n, 0.0), im ((size_t) n, 0.0);
    std::copy (x.begin(), x.end(), re.begin());
    std::copy (h.begin(), h.end(), im.begin());
    fft.forward (re.data(), im.data());
    std::vector<double> pr ((size_t) n), pi2 ((size_t) n);
    for (int k = 0; k < n; ++k)
    {
        // The mirrored bin, with bin 0 mapped to itself: for n = 8, k = 3 gives 5, and k = 0 gives
        // 8 & 7 = 0.
        const int m = (n - k) & (n - 1);
        // X = (Z[k] + conj Z[m]) / 2, H = (Z[k] - conj Z[m]) / 2i.
        const double xr = 0.5 * (re[(size_t) k] + re[(size_t) m]), xi = 0.5 * (im[(size_t) k] - im[(size_t) m]);
        const double hr = 0.5 * (im[(size_t) k] + im[(size_t) m]), hi = -0.5 * (re[(size_t) k] - re[(size_t) m]);
        pr[(size_t) k] = xr * hr - xi * hi;
        pi2[(size_t) k] = xr * hi + xi * hr;
    }
    fft.inverse (pr.data(), pi2.data());
    pr.resize (len);
    return pr;
}

// Mixes a hit into the track from sample `at` on. Whatever falls before the start or past the end
// is dropped, so a hit near the last bar's end may ring out of the recording.
void addAt (std::vector<double>& track, const std::vector<double>& hit, long at, double gain)
{
    for (size_t i = 0; i < hit.size(); ++i)
    {
        const long j = at + (long) i;
        if (j >= 0 && j < (long) track.size())
            track[(size_t) j] += gain * hit[i];
    }
}

// The sum of squares over [from, to), read `shift` samples later. With the latency as shift, the
// same from and to cover the same stretch of music in the input and in a delayed output. The range
// is cut at the end of v, so a range wholly outside it gives 0.
double energy (const std::vector<float>& v, long from, long to, long shift = 0)
{
    double e = 0.0;
    for (long i = std::max (0L, from); i < to && i + shift < (long) v.size(); ++i)
        e += (double) v[(size_t) (i + shift)] * v[(size_t) (i + shift)];
    return e;
}

// For ratios of power, hence 10 and not 20: a ratio of 100 gives 20 dB.
double db (double ratio) { return 10.0 * std::log10 (ratio); }

constexpr int sincHalf = 16;

/** x delayed by sincHalf + frac samples (0 <= frac < 1), through a windowed
    sinc of 2 sincHalf + 1 taps (Blackman). */
std::vector<double> fractionalDelay (const std::vector<double>& x, double frac)
{
    // The sinc's centre lies at tap 16 + frac. With frac 0.25, tap 16 has t = -0.25 and tap 17 has
    // t = 0.75, so both carry part of the sample; with frac 0, tap 16 alone is 1 and the rest are
    // practically zero.
    std::vector<double> h (2 * sincHalf + 1);
    for (int i = 0; i < (int) h.size(); ++i)
    {
        const double t = i - sincHalf - frac;
        const double sinc = std::abs (t) < 1e-12 ? 1.0 : std::sin (pi * t) / (pi * t);
        // The window moves with the fraction, so its peak stays on the sinc's centre; a tap that
        // falls outside it gets weight zero.
        const double u = (i - frac) / (2.0 * sincHalf);
        const double w = u < 0.0 || u > 1.0 ? 0.0 : 0.42 - 0.5 * std::cos (2.0 * pi * u) + 0.08 * std::cos (4.0 * pi * u);
        h[(size_t) i] = sinc * w;
    }
    auto y = convolve (x, h);
    y.resize (x.size());
    return y;
}

bool writeMono (const std::string& path, const std::vector<double>& x, double rate)
{
    SF_INFO info {};
    info.samplerate = (int) rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    const bool ok = sf_writef_double (f, x.data(), (sf_count_t) x.size()) == (sf_count_t) x.size();
    sf_close (f);
    return ok;
}

/** sox's reverb (wet only) of x at this reverberance, as long as x. */
bool soxReverb (const std::vector<double>& x, double rate, double reverberance, std::vector<double>& wet,
                std::string& error)
{
    // The process id and the counter together keep the temporary files of parallel test processes
    // and of threads in one process apart.
    static std::atomic<int> counter { 0 };
    const auto dir = std::filesystem::temp_directory_path();
    const auto tag = std::to_string ((long) getpid()) + "-" + std::to_string (counter++);
    const auto in = (dir / ("qv-reverb-in-" + tag + ".wav")).string(), out = (dir / ("qv-reverb-out-" + tag + ".wav")).string();
    bool ok = writeMono (in, x, rate);
    if (ok)
    {
        const auto command = "sox -q '" + in + "' '" + out + "' reverb -w " + std::to_string (reverberance);
        ok = std::system (command.c_str()) == 0;
    }
    SF_INFO info {};
    SNDFILE* f = ok ? sf_open (out.c_str(), SFM_READ, &info) : nullptr;
    if (f != nullptr)
    {
        std::vector<double> frames ((size_t) (info.frames * info.channels));
        sf_readf_double (f, frames.data(), info.frames);
        sf_close (f);
        // Zeros stand in where sox's file is shorter than x, and anything longer is cut, so wet
        // can be added to the dry signal sample by sample.
        wet.assign (x.size(), 0.0);
        for (size_t i = 0; i < wet.size() && i < (size_t) info.frames; ++i)
            wet[i] = frames[i * (size_t) info.channels];
    }
    else
        error = "sox's reverb did not run (is sox installed?)";
    std::filesystem::remove (in);
    std::filesystem::remove (out);
    // The handle is closed by now; only its being non-null is used, as the sign that sox ran and
    // its file opened.
    return f != nullptr;
}
}

// The environment variable QV_DRUMKITS takes the place of Hydrogen's system folder when it is set.
std::string drumkitFolder()
{
    if (const char* env = std::getenv ("QV_DRUMKITS"))
        return env;
    return "/usr/share/hydrogen/data/drumkits";
}

const std::vector<Kit>& kits()
{
    static const std::vector<Kit> k {
        { "Colombo", "ColomboAcousticDrumkit", "hihat-closed-1.flac", "hihat-open-1.flac",
          "snare-opaque-normal-mic-normal_shot2.flac" },
        { "Forzee", "ForzeeStereo", "HiHatClosed-0.wav", "HiHatOpen-0.wav", "Snare-0.wav" },
        { "BJA Pacific", "BJA_Pacific", "HH_01.aiff", "HH3_01.aiff", "SN3_01.aiff" },
    };
    return k;
}

// Copies kits() and appends to it, so the first entries keep the same indices in both lists.
const std::vector<Kit>& moreKits()
{
    static const std::vector<Kit> k = []
    {
        auto v = kits();
        v.push_back ({ "Millo", "Millo-Drums_v.1", "closehihat3.flac", "openhat2.flac", "snare1.flac" });
        v.push_back ({ "Black Pearl", "The Black Pearl 1.0", "SabianHatClosed-Hard.wav", "SabianHatOpen-Hard.wav",
                       "PearlSnare-Hard.wav" });
        return v;
    }();
    return k;
}

const std::vector<Situation>& situations()
{
    static const std::vector<Situation> s = []
    {
        std::vector<Situation> v;
        v.push_back ({ "direct bleed" });
        Situation room { "room tail 250 ms" };
        room.roomMs = 250.0;
        v.push_back (room);
        Situation r1 { "room tail 150 ms" };
        r1.roomMs = 150.0;
        v.push_back (r1);
        Situation r4 { "room tail 400 ms" };
        r4.roomMs = 400.0;
        v.push_back (r4);
        for (double ms : { -20.0, -40.0, 5.0, 20.0, 40.0 })
        {
            // The thresholds only pick a name for each of the five offsets, so a new value in the
            // list needs its own branch or it would carry another one's name.
            Situation o { ms < 0 ? (ms < -30 ? "early 40 ms" : "early 20 ms")
                                 : (ms < 10 ? "late 5 ms" : ms < 30 ? "late 20 ms" : "late 40 ms") };
            o.offsetMs = ms;
            v.push_back (o);
        }
        Situation late { "late 1024 samples" };
        late.offsetSamples = 1024;
        v.push_back (late);
        Situation quiet { "reference 12 dB down" };
        quiet.referenceDb = -12.0;
        quiet.bleedDb = -6.0;     // so the bleed is louder than the reference itself
        v.push_back (quiet);
        return v;
    }();
    return s;
}

// Works in this order: samples, dry hat and snare tracks, path delays, bleed, then the mix for
// each mic. The noise for the room and the reference comes from fixed seeds, so the same kit and
// situation give the same recording each time.
Recording make (const Kit& kit, const Situation& s)
{
    Recording r;
    const std::string dir = drumkitFolder() + "/" + kit.folder + "/";
    std::vector<double> closed, open, snare;
    double rc = 0, ro = 0, rs = 0;
    if (! load (dir + kit.closedHat, closed, rc, r.error) || ! load (dir + kit.openHat, open, ro, r.error)
        || ! load (dir + kit.snare, snare, rs, r.error))
        return r;
    // Nothing here resamples, so hits from files of different rates could not share one time grid.
    if (rc != ro || rc != rs)
    {
        r.error = "samples of different rates in " + std::string (kit.name);
        return r;
    }
    r.rate = rc;
    const double rate = rc;
    r.bars = s.bars;
    r.startSeconds = s.introSeconds;
    const long n = (long) std::lround ((s.introSeconds + s.bars * r.barSeconds) * rate);

    // The hat mic's own track and the snare's, before any path.
    std::vector<double> hat ((size_t) n, 0.0), sn ((size_t) n, 0.0), room ((size_t) n, 0.0);
    std::vector<double> closedRoom, openRoom;
    if (s.roomMs > 0.0)
    {
        std::vector<double> h ((size_t) std::lround (s.roomMs / 1000.0 * rate), 0.0);
        unsigned x = 987654321u;
        double e = 0.0;
        // The first 5 ms of the room response stay zero, a gap ahead of the diffuse tail. roomMs
        // has to be longer than this gap, since the tail's energy e is a divisor below.
        const long pre = (long) std::lround (0.005 * rate);
        for (size_t i = (size_t) pre; i < h.size(); ++i)
        {
            x = x * 1664525u + 1013904223u;
            // The top 24 bits of the generator, scaled to the range from -1 up to but not
            // including 1. The unsigned multiplication may wrap; that is defined and part of the
            // sequence.
            const double u = (double) (x >> 8) / 8388608.0 - 1.0;
            // 6.907755 is the natural logarithm of 1000, so the envelope has fallen by 60 dB at
            // roomMs.
            h[i] = u * std::exp (-6.907755 * (double) i / (s.roomMs / 1000.0 * rate));
            e += h[i] * h[i];
        }
        // Scales the response to a total energy of roomDb whatever its length, so a longer room is
        // not a louder one as well.
        const double g = std::sqrt (std::pow (10.0, s.roomDb / 10.0) / e);
        for (double& v : h)
            v *= g;
        closedRoom = convolve (closed, h);
        openRoom = convolve (open, h);
    }
    for (int bar = 0; bar < s.bars; ++bar)
    {
        // Eight hits 0.25 s apart, the off-beats at 0.6. The last, at 1.75 s, is the open hat,
        // whose ring carries over into the next bar.
        for (int k = 0; k < 8; ++k)
        {
            const long at = (long) std::lround ((s.introSeconds + bar * r.barSeconds + k * 0.25) * rate);
            const double vel = k % 2 == 0 ? 1.0 : 0.6;
            const bool isOpen = k == 7;
            addAt (hat, isOpen ? open : closed, at, vel);
            if (s.roomMs > 0.0)
                addAt (room, isOpen ? openRoom : closedRoom, at, vel);
        }
        // Snare only in odd bars, which leaves the even ones free for measuring the hat alone. The
        // times go into snareHits because both scorers place their windows by them.
        if (bar % 2 == 1)
            for (double beat : { 0.5, 1.5 })
            {
                const double t = s.introSeconds + bar * r.barSeconds + beat;
                r.snareHits.push_back (t);
                addAt (sn, snare, (long) std::lround (t * rate), 1.0);
            }
    }

    // Delays in whole samples: the bleed path and the reference's own.
    const long natural = (long) std::lround (0.0015 * rate);
    // A positive offset means the reference arrives after the bleed, a negative one before it; a
    // sample count other than zero overrides the milliseconds. At 48 kHz, -20 ms gives off = -960,
    // so dBleed = 960 and dRef = 0, while 5 ms gives dBleed = 72 and dRef = 72 + 240 = 312.
    // Neither delay can come out negative.
    const long off = s.offsetSamples != 0 ? s.offsetSamples : (long) std::lround (s.offsetMs / 1000.0 * rate);
    long dBleed, dRef;
    if (off <= 0)
    {
        dBleed = -off;
        dRef = 0;
    }
    else
    {
        dBleed = natural;
        dRef = natural + off;
    }
    r.offsetMs = (double) (dRef - dBleed + s.fractionSamples) * 1000.0 / rate;

    // A fractional part of the bleed's delay: the hat (and its room) through
    // a windowed sinc, whose own whole delay comes off the bleed's.
    std::vector<double> hatB = hat, roomB = room;
    // The sinc brings 16 whole samples of delay with it, which must fit into dBleed. At 72 the
    // whole part drops to 56, and 56 + 16 + the fraction is the delay the bleed ends up with.
    if (s.fractionSamples != 0.0 && dBleed >= sincHalf)
    {
        hatB = fractionalDelay (hat, s.fractionSamples);
        if (s.roomMs > 0.0)
            roomB = fractionalDelay (room, s.fractionSamples);
        dBleed -= sincHalf;
    }

    const double gb = std::pow (10.0, s.bleedDb / 20.0), gr = std::pow (10.0, s.referenceDb / 20.0);
    // The coefficient of a one-pole low-pass with its corner at toneHz. It dulls the direct bleed
    // only: the room and the reference are taken from the unfiltered hat.
    const double c = 1.0 - std::exp (-2.0 * pi * s.toneHz / rate);
    std::vector<double> direct ((size_t) n, 0.0), diffuse ((size_t) n, 0.0);
    double y = 0.0;
    for (long i = 0; i < n; ++i)
    {
        const double h = i >= dBleed ? hatB[(size_t) (i - dBleed)] : 0.0;
        y += c * (h - y);
        direct[(size_t) i] = gb * y;
        // The room reaches the mic as a diffuse field: its level is its own.
        diffuse[(size_t) i] = i >= dBleed ? roomB[(size_t) (i - dBleed)] : 0.0;
    }
    if (s.reverb > 0.0)
    {
        std::vector<double> wet;
        // The reverb is fed with the direct bleed, already delayed, filtered and at its level, so
        // its tail starts where the bleed does.
        if (! soxReverb (direct, rate, s.reverb, wet, r.error))
            return r;
        double ed = 0.0, ew = 0.0;
        for (long i = 0; i < n; ++i)
        {
            ed += direct[(size_t) i] * direct[(size_t) i];
            ew += wet[(size_t) i] * wet[(size_t) i];
        }
        // Sets the reverb's energy relative to the direct bleed's over the whole recording: at
        // reverbDb = -10 the wet part holds a tenth of it. A silent wet signal gets gain 0 instead
        // of a division by zero.
        const double g = ew > 0.0 ? std::sqrt (std::pow (10.0, s.reverbDb / 10.0) * ed / ew) : 0.0;
        for (long i = 0; i < n; ++i)
            diffuse[(size_t) i] += g * wet[(size_t) i];
    }

    // How the bleed's level moves: a step, a slow swing.
    auto level = [&] (long i)
    {
        const double t = (double) i / rate;
        double dbAt = 0.0;
        if (s.stepDb != 0.0 && t >= s.stepAtSeconds)
            dbAt += s.stepDb;
        // Step and swing add up in dB. The swing starts at 0, reaches moveDb after a quarter of
        // moveSeconds and is back at 0 after half of it.
        if (s.moveDb != 0.0)
            dbAt += s.moveDb * std::sin (2.0 * pi * t / s.moveSeconds);
        return dbAt == 0.0 ? 1.0 : std::pow (10.0, dbAt / 20.0);
    };

    unsigned noiseSeed = 24681357u;
    // Uniform noise of peak A has power A²/3 and a sine of peak a has a²/2, so equal power needs A
    // = a times the root of 3/2: at -60 dB, 0.001 becomes about 0.00122.
    const double noiseAmp = std::pow (10.0, s.referenceNoiseDb / 20.0) * std::sqrt (3.0 / 2.0);    // uniform, a sine's power
    auto refNoise = [&]
    {
        if (s.referenceNoiseDb < -300.0)
            return 0.0;
        noiseSeed = noiseSeed * 1664525u + 1013904223u;
        return noiseAmp * ((double) (noiseSeed >> 8) / 8388608.0 - 1.0);
    };

    r.channel.assign ((size_t) n, 0.0f);
    r.reference.assign ((size_t) n, 0.0f);
    r.snare.assign ((size_t) n, 0.0f);
    r.bleed.assign ((size_t) n, 0.0f);
    for (long i = 0; i < n; ++i)
    {
        // The level moves the bleed, room and reverb included, but not the reference, so the ratio
        // between the two changes over time as a processor would have to follow it.
        const double g = level (i);
        const float b = (float) (g == 1.0 ? direct[(size_t) i] + diffuse[(size_t) i] : g * (direct[(size_t) i] + diffuse[(size_t) i]));
        r.bleed[(size_t) i] = b;
        r.snare[(size_t) i] = (float) sn[(size_t) i];
        r.channel[(size_t) i] = r.snare[(size_t) i] + b;
        const double hr = i >= dRef ? hat[(size_t) (i - dRef)] : 0.0;
        // The snare reaches the hat's mic later than the hat does by the natural path, 1.5 ms, and
        // at the crosstalk's gain.
        const double sr = i >= dRef + natural ? sn[(size_t) (i - dRef - natural)] : 0.0;
        r.reference[(size_t) i] = (float) (gr * (hr + s.crosstalk * sr) + refNoise());
    }

    if (s.stereo)
    {
        // The right snare mic a little further off: the snare 2 dB down, the
        // hat 3 dB down and 0.4 ms later; the second hat mic 2 dB down and
        // two samples later, with the snare's crosstalk alike.
        const long dx = (long) std::lround (0.0004 * rate);
        // The right channels are filled only for a stereo situation; the scorers and the masks
        // take an empty channelR to mean mono. bleedR is derived from the finished left bleed, so
        // it follows the same level moves.
        r.channelR.assign ((size_t) n, 0.0f);
        r.snareR.assign ((size_t) n, 0.0f);
        r.bleedR.assign ((size_t) n, 0.0f);
        r.referenceR.assign ((size_t) n, 0.0f);
        for (long i = 0; i < n; ++i)
        {
            const float b = i >= dx ? (float) (0.708 * r.bleed[(size_t) (i - dx)]) : 0.0f;
            r.bleedR[(size_t) i] = b;
            r.snareR[(size_t) i] = (float) (0.794 * sn[(size_t) i]);
            r.channelR[(size_t) i] = r.snareR[(size_t) i] + b;
            const long j = i - 2;
            const double hr = j >= dRef ? hat[(size_t) (j - dRef)] : 0.0;
            const double sr = j >= dRef + natural ? sn[(size_t) (j - dRef - natural)] : 0.0;
            // Goes on with the same noise sequence where the left reference stopped, so the two
            // references do not share their noise.
            r.referenceR[(size_t) i] = (float) (0.794 * gr * (hr + s.crosstalk * sr) + refNoise());
        }
    }
    // Set last, so every early return above leaves a recording that is not marked as good.
    r.ok = true;
    return r;
}

// Scores the later bars only, leaving a processor the first two to adapt. Sample i of the
// recording is compared with out[i + latency], so out must be at least as long as the channel.
// Times count from the first sample, which suits recordings without an intro, and four bars or
// more are needed for snare hits to fall in the range.
Figures score (const Recording& r, const std::vector<float>& out, int latency)
{
    Figures f;
    const double rate = r.rate;
    const long end = (long) r.channel.size() - latency;
    // Bar 2, which holds the hat alone, from half a second in: with two-second bars that is 4.5 s
    // to 6 s, clear of the snare hit at 3.5 s.
    const long h0 = (long) ((2 * r.barSeconds + 0.5) * rate), h1 = std::min (end, (long) (3 * r.barSeconds * rate));
    f.removedDb = db (energy (r.channel, h0, h1) / energy (out, h0, h1, latency));

    double snIn = 0.0, snOut = 0.0;
    for (double t : r.snareHits)
    {
        if (t < 3 * r.barSeconds)
            continue;
        const long s0 = (long) std::lround (t * rate), s1 = std::min (end, s0 + (long) (0.12 * rate));
        snIn += energy (r.snare, s0, s1);
        snOut += energy (out, s0, s1, latency);
    }
    // Compares the output with the clean snare over 120 ms from each hit: near 0 dB the hit is
    // kept, below it the hit has lost level. Bleed left in the window counts as output too.
    f.snareChangeDb = db (snOut / snIn);

    const long b0 = (long) (3 * r.barSeconds * rate), b1 = end;
    double sig = 0.0, errIn = 0.0, errOut = 0.0;
    for (long i = b0; i < b1; ++i)
    {
        const double s = r.snare[(size_t) i];
        sig += s * s;
        errIn += (r.channel[(size_t) i] - s) * (r.channel[(size_t) i] - s);
        const double e = out[(size_t) (i + latency)] - s;
        errOut += e * e;
    }
    // How far the distance to the clean snare has shrunk: an error with a tenth of the channel's
    // error energy gives 10 dB. Lost snare and leftover bleed both count as error.
    f.sdrGainDb = db (errIn / errOut);
    return f;
}

namespace
{
/** The ideal ratio mask over one or two channels (the right ones empty for
    mono): per bin max(floor, S / (S + B)) from the powers summed over the
    channels, the same gain to each, through the engine's framing. */
void maskChannels (const Recording& r, double floorDb, std::vector<float>& out, std::vector<float>* outR)
{
    const bool stereo = outR != nullptr && ! r.channelR.empty();
    const int N = r.rate > 60000.0 ? 2048 : 1024, hop = N / 4;
    // floorDb is a positive number of dB of greatest reduction: 20 gives a gain never below 0.1.
    const double floor = std::pow (10.0, -floorDb / 20.0);
    const long n = (long) r.channel.size();
    // The recording sits N samples into the padded track, with N zeros on either side, so its
    // first and last samples are covered by four overlapping frames like those in the middle.
    const long padded = n + 2 * N;
    std::vector<double> y ((size_t) padded, 0.0), yR (stereo ? (size_t) padded : 0, 0.0), win ((size_t) N);
    for (int i = 0; i < N; ++i)
        win[(size_t) i] = std::sin (pi * (i + 0.5) / N);
    tarvelo::Fft fft (N);
    // Left in the real parts, right in the imaginary parts: one transform
    // for both, as the engine packs them.
    std::vector<double> sre ((size_t) N), sim ((size_t) N), bre ((size_t) N), bim ((size_t) N), P ((size_t) N);
    auto at = [&] (const std::vector<float>& v, long i) { const long j = i - N; return j >= 0 && j < n ? (double) v[(size_t) j] : 0.0; };
    for (long t = 0; t + N <= padded; t += hop)
    {
        for (int i = 0; i < N; ++i)
        {
            sre[(size_t) i] = win[(size_t) i] * at (r.snare, t + i);
            bre[(size_t) i] = win[(size_t) i] * at (r.bleed, t + i);
            sim[(size_t) i] = stereo ? win[(size_t) i] * at (r.snareR, t + i) : 0.0;
            bim[(size_t) i] = stereo ? win[(size_t) i] * at (r.bleedR, t + i) : 0.0;
        }
        fft.forward (sre.data(), sim.data());
        fft.forward (bre.data(), bim.data());
        for (int k = 0; k < N; ++k)
        {
            // |Z[k]|^2 + |Z[N-k]|^2 is twice the power of left plus right at k.
            const int m = (N - k) & (N - 1);
            // The factor of two is in S and in B alike and cancels in the ratio: powers of 3 and 1
            // give a gain of 0.75 either way.
            const double S = sre[(size_t) k] * sre[(size_t) k] + sim[(size_t) k] * sim[(size_t) k]
                           + sre[(size_t) m] * sre[(size_t) m] + sim[(size_t) m] * sim[(size_t) m];
            const double B = bre[(size_t) k] * bre[(size_t) k] + bim[(size_t) k] * bim[(size_t) k]
                           + bre[(size_t) m] * bre[(size_t) m] + bim[(size_t) m] * bim[(size_t) m];
            P[(size_t) k] = S + B > 0.0 ? std::max (floor, S / (S + B)) : 1.0;
        }
        // A loop of its own, because the gain at k also reads bin N - k, which must still be
        // unscaled at that point. P is equal at k and N - k, and this keeps left in the real part
        // and right in the imaginary part after the inverse.
        for (int k = 0; k < N; ++k)
        {
            // Snare plus bleed is the channel's own spectrum, as the transform is linear; no third
            // transform is needed.
            sre[(size_t) k] = P[(size_t) k] * (sre[(size_t) k] + bre[(size_t) k]);
            sim[(size_t) k] = P[(size_t) k] * (sim[(size_t) k] + bim[(size_t) k]);
        }
        fft.inverse (sre.data(), sim.data());
        for (int i = 0; i < N; ++i)
        {
            // Windowed a second time on the way out. The squared sine at a hop of N / 4 adds up to
            // 2 over the four frames, so 0.5 brings a gain of 1 back to the input's level.
            y[(size_t) (t + i)] += sre[(size_t) i] * win[(size_t) i] * 0.5;
            if (stereo)
                yR[(size_t) (t + i)] += sim[(size_t) i] * win[(size_t) i] * 0.5;
        }
    }
    out.assign ((size_t) n, 0.0f);
    for (long i = 0; i < n; ++i)
        out[(size_t) i] = (float) y[(size_t) (i + N)];
    if (stereo)
    {
        outR->assign ((size_t) n, 0.0f);
        for (long i = 0; i < n; ++i)
            (*outR)[(size_t) i] = (float) yR[(size_t) (i + N)];
    }
}
}

// The left channel alone, whether or not the recording has a right one. The imaginary parts start
// at zero, so each bin's power is read directly and its gain can be applied at once. The result
// lines up with the recording and is scored with latency 0.
std::vector<float> idealMask (const Recording& r, double floorDb)
{
    const int N = r.rate > 60000.0 ? 2048 : 1024, hop = N / 4;
    const double floor = std::pow (10.0, -floorDb / 20.0);
    const long n = (long) r.channel.size();
    const long padded = n + 2 * N;
    std::vector<double> y ((size_t) padded, 0.0), win ((size_t) N);
    for (int i = 0; i < N; ++i)
        win[(size_t) i] = std::sin (pi * (i + 0.5) / N);
    tarvelo::Fft fft (N);
    std::vector<double> sre ((size_t) N), sim ((size_t) N), bre ((size_t) N), bim ((size_t) N);
    auto at = [&] (const std::vector<float>& v, long i) { const long j = i - N; return j >= 0 && j < n ? (double) v[(size_t) j] : 0.0; };
    for (long t = 0; t + N <= padded; t += hop)
    {
        for (int i = 0; i < N; ++i)
        {
            sre[(size_t) i] = win[(size_t) i] * at (r.snare, t + i);
            bre[(size_t) i] = win[(size_t) i] * at (r.bleed, t + i);
            sim[(size_t) i] = bim[(size_t) i] = 0.0;
        }
        fft.forward (sre.data(), sim.data());
        fft.forward (bre.data(), bim.data());
        for (int k = 0; k < N; ++k)
        {
            const double S = sre[(size_t) k] * sre[(size_t) k] + sim[(size_t) k] * sim[(size_t) k];
            const double B = bre[(size_t) k] * bre[(size_t) k] + bim[(size_t) k] * bim[(size_t) k];
            // A bin where both parts are silent passes unchanged, which avoids 0 / 0.
            const double m = S + B > 0.0 ? std::max (floor, S / (S + B)) : 1.0;
            sre[(size_t) k] = m * (sre[(size_t) k] + bre[(size_t) k]);
            sim[(size_t) k] = m * (sim[(size_t) k] + bim[(size_t) k]);
        }
        fft.inverse (sre.data(), sim.data());
        for (int i = 0; i < N; ++i)
            y[(size_t) (t + i)] += sre[(size_t) i] * win[(size_t) i] * 0.5;
    }
    std::vector<float> out ((size_t) n);
    for (long i = 0; i < n; ++i)
        out[(size_t) i] = (float) y[(size_t) (i + N)];
    return out;
}

std::vector<float> idealMaskStereo (const Recording& r, std::vector<float>& outR, double floorDb)
{
    std::vector<float> out;
    // Cleared first because maskChannels() leaves outR alone for a mono recording; an empty outR
    // then tells scoreWhole() to score one channel.
    outR.clear();
    maskChannels (r, floorDb, out, &outR);
    return out;
}

// Scores from the first sample on, so the time a processor needs to adapt counts against it.
// Energies of left and right are summed before the ratio is taken, and the bars are counted from
// startSeconds, which allows for an intro. out[i + latency] again belongs to sample i.
WholeFigures scoreWhole (const Recording& r, const Situation& s, const std::vector<float>& out,
                         const std::vector<float>& outR, int latency)
{
    WholeFigures f;
    const double rate = r.rate;
    const long n = (long) r.channel.size(), end = n - latency;
    // The right side counts only if both the recording and the output have one; otherwise left is
    // scored alone.
    const bool stereo = ! r.channelR.empty() && ! outR.empty();
    auto both = [&] (const std::vector<float>& a, const std::vector<float>& b, long from, long to, long shift)
    {
        return energy (a, from, std::min (to, end), shift) + (stereo ? energy (b, from, std::min (to, end), shift) : 0.0);
    };
    auto removedOver = [&] (long from, long to)
    {
        return db (both (r.channel, r.channelR, from, to, 0) / both (out, outR, from, to, latency));
    };

    // Hat-only bars; after the first, from half a second in (past the
    // last snare hit's ring).
    double in = 0.0, left = 0.0;
    // Steps by two to visit just the bars without snare. With two-second bars and no intro, bar 0
    // counts from 0 s to 2 s and bar 2 from 4.5 s to 6 s.
    for (int bar = 0; bar < r.bars; bar += 2)
    {
        const double b0 = r.startSeconds + bar * r.barSeconds;
        const long a = (long) ((b0 + (bar > 0 ? 0.5 : 0.0)) * rate), z = (long) ((b0 + r.barSeconds) * rate);
        in += both (r.channel, r.channelR, a, z, 0);
        left += both (out, outR, a, z, latency);
    }
    f.removedDb = db (in / left);

    double snIn = 0.0, snOut = 0.0;
    for (double t : r.snareHits)
    {
        const long s0 = (long) std::lround (t * rate), s1 = s0 + (long) (0.12 * rate);
        snIn += both (r.snare, r.snareR, s0, s1, 0);
        snOut += both (out, outR, s0, s1, latency);
    }
    f.snareChangeDb = db (snOut / snIn);

    double errIn = 0.0, errOut = 0.0;
    // Both channels add to the same two sums, so a louder channel weighs more than it would in a
    // mean of two dB figures.
    for (int c = 0; c < (stereo ? 2 : 1); ++c)
    {
        const auto& ch = c == 0 ? r.channel : r.channelR;
        const auto& sn = c == 0 ? r.snare : r.snareR;
        const auto& o = c == 0 ? out : outR;
        for (long i = 0; i < end; ++i)
        {
            const double x = sn[(size_t) i];
            errIn += (ch[(size_t) i] - x) * (ch[(size_t) i] - x);
            const double e = o[(size_t) (i + latency)] - x;
            errOut += e * e;
        }
    }
    f.sdrGainDb = db (errIn / errOut);

    // Covers the second that begins one second after the step, so the first moments of following
    // it are left out. stepAtSeconds counts from the start of the recording, as it does in make().
    // Snare hits in that second count as well.
    if (s.stepDb != 0.0)
        f.afterStepDb = removedOver ((long) ((s.stepAtSeconds + 1.0) * rate), (long) ((s.stepAtSeconds + 2.0) * rate));
    return f;
}

} // namespace material
