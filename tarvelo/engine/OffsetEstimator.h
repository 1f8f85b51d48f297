#pragma once

#include <atomic>
#include <memory>
#include <vector>

namespace tarvelo
{

/** What the offset estimator found: the time by which the reference arrives
    after its bleed in the channel (ms; negative = early) and a confidence
    0..1, 0 meaning "no offset found". */
struct OffsetEstimate
{
    double offsetMs = 0.0;
    double confidence = 0.0;
};

/** High-band energy envelopes of channel and reference at about 4 kHz
    (blocks of M = rate / 4000 samples, rounded): per block,
    e = sum of (x[n] - 2 x[n-1] + x[n-2])^2 over the block, x = left + right.
    The second difference keeps the top octaves, where the hits' attacks are
    sharp and the channel's own instrument matters least. */
class HighBandEnvelope
{
public:
    explicit HighBandEnvelope (double sampleRate = 48000.0);

    int blockLength() const noexcept { return M; }
    double envelopeRate() const noexcept { return rate; }

    /** Adds n samples; calls emit (energy) for every finished block. The
        squares are formed in runs of up to 128 samples (loops without a
        carried dependency) and summed per block with four partial sums. */
    template <typename Emit>
    void add (const double* left, const double* right, int n, Emit&& emit) noexcept
    {
        double x[130], sq[128];
        for (int start = 0; start < n; start += 128)
        {
            const int m = n - start < 128 ? n - start : 128;
            x[0] = x2;
            x[1] = x1;
            for (int i = 0; i < m; ++i)
                x[i + 2] = left[start + i] + right[start + i];
            for (int i = 0; i < m; ++i)
            {
                const double d = x[i + 2] - 2.0 * x[i + 1] + x[i];
                sq[i] = d * d;
            }
            x2 = x[m];
            x1 = x[m + 1];
            for (int i = 0; i < m;)
            {
                const int take = M - count < m - i ? M - count : m - i;
                double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
                int j = 0;
                for (; j + 4 <= take; j += 4)
                {
                    p0 += sq[i + j];
                    p1 += sq[i + j + 1];
                    p2 += sq[i + j + 2];
                    p3 += sq[i + j + 3];
                }
                for (; j < take; ++j)
                    p0 += sq[i + j];
                acc += (p0 + p1) + (p2 + p3);
                count += take;
                i += take;
                if (count == M)
                {
                    emit (acc);
                    acc = 0.0;
                    count = 0;
                }
            }
        }
    }

    void clear() noexcept { x1 = x2 = acc = 0.0; count = 0; }

private:
    int M;
    double rate;
    double x1 = 0.0, x2 = 0.0, acc = 0.0;
    int count = 0;
};

/** Onsets and their correlation. An onset function per envelope,
    o[n] = max(0, ln(e[n] / (4 b[n]))) where e is above -60 dB of the
    envelope's loudest block, b the mean of the blocks before (10 ms time
    constant): a block at least 6 dB over what came just before. Then
    rho(L) = sum o_ch[n] o_ref[n + L] / sqrt(sum o_ch^2 sum o_ref^2) over
    L = -60..+60 ms; the best L (refined by a parabola) is the offset.
    Confidence: 0 unless both sides have at least eight onsets, the peak is
    above 0.15 and no other peak (further than 2 ms) comes within 80 % of it;
    then (rho - 0.15) / 0.35, at most 1. */
OffsetEstimate estimateOffset (const float* channelEnergy, const float* referenceEnergy, int count,
                               double envelopeRate);

/** The estimator as the engine runs it: the audio side adds each run's
    channel and reference (allocation- and lock-free: two rings of atomics and
    a counter); the message side takes the newest five seconds every half
    second and correlates them there. Reporting only: nothing here changes
    the sound. The audio side works only while someone reads the estimate
    (wanted() within the last three seconds of audio, as the editor's reports
    do), so an instance whose face is closed pays nothing; it starts afresh
    when it is wanted again. */
class OffsetEstimator
{
public:
    static constexpr int ringSize = 1 << 15;    // about 8 s of envelope
    static constexpr double windowSeconds = 5.0;

    OffsetEstimator();

    /** Audio side, at start: the envelope for this rate, the rings emptied. */
    void prepare (double sampleRate) noexcept;
    /** Audio side: one run of the (cleaned) channel and reference; a missing
        reference is given as null and counts as silence. */
    void add (const double* left, const double* right, const double* refLeft, const double* refRight, int n) noexcept;
    /** add in two steps, for a caller that gathers the signals only when
        they are taken: counts n samples and says whether they are; if so,
        addTaken adds them. */
    bool takes (int n) noexcept;
    void addTaken (const double* left, const double* right, const double* refLeft, const double* refRight,
                   int n) noexcept;

    /** Message side: the estimate is read (each report). */
    void wanted() noexcept;

    /** Message side: a new estimate when half a second came in since the last. */
    void update();
    OffsetEstimate latest() const noexcept { return found; }

private:
    std::unique_ptr<std::atomic<float>[]> chRing, refRing;
    std::atomic<unsigned> written { 0 };
    std::atomic<double> envRate { 4000.0 };
    std::atomic<unsigned> generation { 0 };
    std::atomic<long long> fed { 0 }, wantedUntil { 0 };    // samples of audio
    std::atomic<double> rateNow { 48000.0 };
    bool feeding = false;
    HighBandEnvelope chEnv, refEnv;
    float pendingCh = 0.0f;
    int slot = 0;

    // Message side.
    std::vector<float> ch, ref;
    unsigned lastWritten = 0, lastGeneration = 0;
    OffsetEstimate found;
};

} // namespace tarvelo
