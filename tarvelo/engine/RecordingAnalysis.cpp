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
    std::vector<float> highBand (const float* l, const float* r, long n, double rate)
    {
        HighBandEnvelope env (rate);
        std::vector<float> out;
        out.reserve ((size_t) (n / env.blockLength() + 1));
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
        return out;
    }

    /** Energies of left + right in blocks of len samples, the reference read
        shift samples later (shift may be negative). */
    void blockEnergies (const float* l, const float* r, long n, long len, long shift, std::vector<double>& out)
    {
        out.assign ((size_t) (n / len), 0.0);
        for (size_t j = 0; j < out.size(); ++j)
            for (long i = (long) j * len; i < (long) (j + 1) * len; ++i)
            {
                const long k = i + shift;
                if (k >= 0 && k < n)
                {
                    const double x = (double) l[k] + r[k];
                    out[j] += x * x;
                }
            }
    }
}

RecordingAnalysis analyseRecording (const float* left, const float* right, const float* refLeft, const float* refRight,
                                    long n, double rate)
{
    RecordingAnalysis a;
    if (refLeft == nullptr || n <= 0 || ! (rate > 0.0))
        return a;
    if (refRight == nullptr)
        refRight = refLeft;

    double peak = 0.0;
    for (long i = 0; i < n; ++i)
        peak = std::max (peak, (double) std::abs (refLeft[i]) + std::abs (refRight[i]));
    a.hasReference = peak > 1e-6;
    if (! a.hasReference)
        return a;

    const auto ch = highBand (left, right, n, rate);
    const auto ref = highBand (refLeft, refRight, n, rate);
    a.offset = estimateOffset (ch.data(), ref.data(), (int) std::min (ch.size(), ref.size()),
                               HighBandEnvelope (rate).envelopeRate());

    // Level, with the reference moved onto its bleed.
    const long shift = a.offset.confidence > 0.0 ? std::lround (a.offset.offsetMs * rate / 1000.0) : 0;
    const long len = std::max (1L, std::lround (0.010 * rate));
    std::vector<double> ec, er;
    blockEnergies (left, right, n, len, 0, ec);
    blockEnergies (refLeft, refRight, n, len, shift, er);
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
        settings[setting::strength] = 150.0f;
}

} // namespace tarvelo
