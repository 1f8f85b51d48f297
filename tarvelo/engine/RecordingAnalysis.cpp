#include "RecordingAnalysis.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include "EngineSettings.h"
#include "RoomTail.h"

namespace tarvelo
{

namespace
{
    // Pieces read at a time: a multiple of the envelopes' runs of 256, so
    // they sum exactly as over the whole recording at once.
    constexpr long piece = 1L << 16;

    void addHighBand (HighBandEnvelope& env, const float* l, const float* r, long n, std::vector<float>& out)
    {
        double a[256], b[256];
        for (long o = 0; o < n; o += 256)
        {
            const int m = (int) std::min (256L, n - o);
            for (int i = 0; i < m; ++i)
            {
                a[i] = l[o + i];
                b[i] = r[o + i];
            }
            env.add (a, b, m, [&] (double e) { out.push_back ((float) e); });
        }
    }

    /** Adds the energies of left + right of frames [first, first + m) to
        their blocks of len samples, read shift samples later (frame k
        belongs to block (k - shift) / len); frames in no block are left out. */
    void addBlockEnergies (const float* l, const float* r, long first, long m, long len, long shift, std::vector<double>& out)
    {
        for (long i = 0; i < m; ++i)
        {
            const long at = first + i - shift;
            if (at < 0)
                continue;
            const auto j = (size_t) (at / len);
            if (j >= out.size())
                break;
            const double x = (double) l[i] + r[i];
            out[j] += x * x;
        }
    }
}

RecordingAnalysis analyseRecording (const RecordingReader& channel, const RecordingReader& reference, long n, double rate)
{
    RecordingAnalysis a;
    if (! channel || ! reference || n <= 0 || ! (rate > 0.0))
        return a;

    // One pass in pieces: the reference's peak, both high-band envelopes
    // and the channel's energies in 10 ms blocks.
    const long len = std::max (1L, std::lround (0.010 * rate));
    HighBandEnvelope chEnv (rate), refEnv (rate);
    std::vector<float> ch, ref;
    ch.reserve ((size_t) (n / chEnv.blockLength() + 1));
    ref.reserve (ch.capacity());
    std::vector<double> ec ((size_t) (n / len), 0.0), er (ec.size(), 0.0);
    std::vector<float> l ((size_t) std::min (piece, n)), r (l.size()), rl (l.size()), rr (l.size());
    double peak = 0.0;
    for (long o = 0; o < n; o += piece)
    {
        const int m = (int) std::min (piece, n - o);
        channel (o, m, l.data(), r.data());
        reference (o, m, rl.data(), rr.data());
        for (int i = 0; i < m; ++i)
            peak = std::max (peak, (double) std::abs (rl[(size_t) i]) + std::abs (rr[(size_t) i]));
        addHighBand (chEnv, l.data(), r.data(), m, ch);
        addHighBand (refEnv, rl.data(), rr.data(), m, ref);
        addBlockEnergies (l.data(), r.data(), o, m, len, 0, ec);
    }
    a.hasReference = peak > 1e-6;
    if (! a.hasReference)
        return a;

    a.offset = estimateOffset (ch.data(), ref.data(), (int) std::min (ch.size(), ref.size()), chEnv.envelopeRate());

    // Level, with the reference moved onto its bleed: a second pass over
    // the reference from where its first block starts.
    const long shift = a.offset.confidence > 0.0 ? std::lround (a.offset.offsetMs * rate / 1000.0) : 0;
    const long to = std::min (n, (long) er.size() * len + shift);
    for (long o = std::max (0L, shift); o < to; o += piece)
    {
        const int m = (int) std::min (piece, to - o);
        reference (o, m, rl.data(), rr.data());
        addBlockEnergies (rl.data(), rr.data(), o, m, len, shift, er);
    }
    const double loudest = er.empty() ? 0.0 : *std::max_element (er.begin(), er.end());
    std::vector<double> ratios;
    for (size_t j = 0; j < er.size(); ++j)
        if (loudest > 0.0 && er[j] >= 0.05 * loudest)
            ratios.push_back (ec[j] / er[j]);
    if (! ratios.empty())
    {
        std::sort (ratios.begin(), ratios.end());
        const double g = ratios[(size_t) std::floor (0.25 * (double) (ratios.size() - 1))];
        a.levelDb = g > 1e-12 ? 10.0 * std::log10 (g) : -120.0;
    }

    // The tail over the whole band and over the high band, where a room
    // brighter than the direct path shows; the better explained one counts.
    double share = 1.0, shareHigh = 1.0;
    const double tail = fitRoomTail (ec, er, 0.010, &share);
    const int M = HighBandEnvelope (rate).blockLength();
    const size_t per = (size_t) std::max (1L, std::lround (0.010 * rate / M));
    const long envShift = std::lround ((double) shift / M);
    std::vector<double> ech (ch.size() / per, 0.0), erh (ech.size(), 0.0);
    for (size_t j = 0; j < ech.size(); ++j)
        for (size_t i = j * per; i < (j + 1) * per; ++i)
        {
            ech[j] += ch[i];
            const long k = (long) i + envShift;
            if (k >= 0 && k < (long) ref.size())
                erh[j] += ref[(size_t) k];
        }
    const double tailHigh = fitRoomTail (ech, erh, (double) per * M / rate, &shareHigh);
    a.tailMs = shareHigh < share ? tailHigh : tail;
    return a;
}

RecordingAnalysis analyseRecording (const float* left, const float* right, const float* refLeft, const float* refRight,
                                    long n, double rate)
{
    if (refLeft == nullptr)
        return {};
    const auto from = [] (const float* l, const float* r) -> RecordingReader
    {
        return [l, r] (long start, int count, float* outLeft, float* outRight)
        {
            std::copy (l + start, l + start + count, outLeft);
            std::copy (r + start, r + start + count, outRight);
        };
    };
    return analyseRecording (from (left, right), from (refLeft, refRight != nullptr ? refRight : refLeft), n, rate);
}

void applyAnalysis (const RecordingAnalysis& a, float* settings)
{
    if (! a.hasReference)
        return;
    if (a.offset.confidence >= 0.3)
        settings[setting::offset] = (float) std::clamp (a.offset.offsetMs + 0.5, -50.0, 50.0);
    if (a.levelDb > -6.0)
        settings[setting::capMode] = 1.0f;
    settings[setting::tail] = (float) a.tailMs;
    settings[setting::smoothing] = 0.0f;
    settings[setting::follow] = 1.0f;
    if (a.tailMs > 0.0)
    {
        // A short room rings mostly under the hits, where the channel's own
        // instrument plays: the plain tail at 150 %. A long one rings on
        // alone between them, where its diffuse peaks pass a cut at its
        // mean: the tail at 400 %, the direct path back at 120 %. Between
        // 250 and 400 ms, in proportion.
        const double longer = std::clamp ((a.tailMs - 250.0) / 150.0, 0.0, 1.0);
        settings[setting::strength] = (float) (150.0 - 30.0 * longer);
        settings[setting::diffuse] = (float) (100.0 + 300.0 * longer);
        // A hall or a reverberator: the fit's long estimates fall short of
        // their decay (sox's reverb at 60 %: 1 s in the top octaves, 2 to
        // 2.7 s below 4 kHz, read as 600-1000 ms), so the tail is taken at
        // its longest; its diffuse field at 450 %, the strength at 130 %,
        // and the long window, whose finer bins part the direct bleed from
        // it better.
        if (a.tailMs >= 600.0)
        {
            settings[setting::tail] = 1000.0f;
            settings[setting::diffuse] = 450.0f;
            settings[setting::strength] = 130.0f;
            settings[setting::quality] = 2.0f;
        }
    }
}

} // namespace tarvelo
