#pragma once

#include <vector>
#include "BandGrid.h"

namespace tarvelo
{

/** Lets the adaptive path rise as soon as the bleed itself grew (a player or
    a mic moved), instead of waiting for three quarters of the path's 16 s of
    chunks to show it. The evidence is taken where the reference alone
    explains the channel:

    Per measured window w, per band b with path H_b > 0, the channel's power
    over the power the path predicts, l_b = X_b / (H_b R_b), weighted by the
    predicted bleed p_b = H_b R_b (bands under 1e-4 of the loudest left out).
    The window's ratio l_w is the weighted median over the bands, when the
    bands agree (weighted quartiles q75 <= 4 q25: an instrument of the
    channel's own raises some bands far more than others); its weight is
    P_w = sum_b p_b.

    At each chunk of the path (a quarter second of measured windows), the
    chunk's windows are judged together: the chunk is explained when the
    windows whose bands agreed make up at least half of its windows and of
    its predicted bleed, and agree in time too, q75 <= 2 q25 of their l_w
    weighted by P_w (bleed follows the reference window by window; a snare
    on a hat hit rings on with a decay and a spectrum of its own); its ratio
    is then their weighted median. With the two newest explained chunks
    among the last four, r0 (newer) and r1, d chunks apart, agreeing within
    a factor 2^d (a bleed that moves moves on between them),
        G = r0, kept to 1 .. 16,
    otherwise G stays as it was (a snare hit that got through is over by the
    next chunk, which then disagrees); the path in use is min(cap, G H_b).
    A fall is left to the adaptive path itself (G = 1 as soon as the chunks
    show no rise). Neutral (the "follow" setting off): nothing here runs and
    the path in use is the adaptive path. */
class RiseFollower
{
public:
    /** Sizes the chunk's window list for a quarter second at the shortest hop. */
    void prepare (double shortestHopSeconds);
    void clear() noexcept;

    /** One measured window: per band the channel and reference power sums
        (sum4[b][0], sum4[b][1]) times c[b], against the adaptive path. */
    void window (const double (*sum4)[4], const double* c, const double* path) noexcept;

    /** At the end of a chunk: its verdict, a new G, and the path in use,
        min(cap, G path[b]), into followed. */
    void update (const double* path, double cap, double* followed) noexcept;

    double gain() const noexcept { return G; }

    /** A ratio and its weight, ordered by the ratio. */
    struct Weighted
    {
        double value, weight;
        bool operator< (const Weighted& o) const noexcept { return value < o.value; }
    };

private:
    static constexpr int chunksKept = 4;

    std::vector<Weighted> windows;          // the chunk's windows: l_w (0 = bands disagree) and P_w
    int count = 0;
    double chunkRatio[chunksKept] {};       // the last chunks' ratios, newest first; 0 = not explained
    double G = 1.0;
};

} // namespace tarvelo
