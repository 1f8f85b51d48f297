#pragma once

#include <vector>
#include "BandGrid.h"

namespace tarvelo
{

struct SpectralState;

/** The room's share of the bleed: what still rings after the reference has
    died away. Per bin, a slow decay of the reference power
        Q[k] = a Q[k] + (1 - a) PR[k],  a = exp(-hopSec / tau),
    tau = T60 / ln(10^6) (T60: the tail setting, the 60 dB decay time), and a
    second bleed term Ht x Q beside the direct path's H x PRd. Ht is kept on
    the 96 bands and adapted like the direct path: per quarter-second chunk,
    in the windows where a band's reference has fallen 5 dB under its slow
    decay (the tail rings alone), the channel power the direct path does not
    explain, max(0, X - H R), over Q; Ht is the low quarter of those chunk
    ratios of the last 16 s, at most the direct path's cap. Learning ("learn")
    takes the tail with the direct path: the median of the chunk ratios of
    the learned passage, at most 4, used while the learned path is in use
    (kept in the working copy only: the saved state holds the direct path).
    Neutral: tail 0, and then nothing here runs (the estimate gets no term). */
class RoomTail
{
public:
    static constexpr int chunks = 64;

    RoomTail();

    /** Sizes the per-bin arrays for the largest window (half + 1 bins). */
    void prepare (int maxBins);
    /** Empties Q and the chunk being collected (a new window length). */
    void reset() noexcept;
    /** Empties the ring and the band path too (a new start). */
    void clear() noexcept;

    /** Reference mode, every window with the tail on: Q from PR, and the
        term Ht x Q x strength per bin into term (returned; half + 1 values).
        The strength (the "diffuse" setting, 1 = neutral) scales only what
        the mask cuts, never what Ht adapts to. */
    const double* window (const SpectralState& st, double tailMs, bool learnedInUse, double strength = 1.0) noexcept;

    /** After the bands, in a measured window: the tail's share of the band
        statistics, given the direct band path H. */
    void measure (const SpectralState& st, const double* directPath) noexcept;
    /** At the end of a chunk of the direct path: stores it and, when adapt,
        takes a new Ht (cap: the direct path's). */
    void push (double cap, bool adapt) noexcept;

    /** Before the first chunk is stored (a start, a new tail), Ht from the
        windows of that chunk so far, every window: the tail is cut from its
        first rings on instead of a quarter-second late. */
    void early (double cap) noexcept;

    /** Learning: the ring emptied at its start; at a successful end the
        learned tail from it. A path handed in from outside has no tail. */
    void startLearning() noexcept;
    void finishLearning() noexcept;
    void forgetLearned() noexcept;

    const double* bandPath() const noexcept { return path; }
    const double* learnedPath() const noexcept { return learned; }
    bool hasLearned() const noexcept { return learnedValid; }

private:
    std::vector<double> Q, term, binPath;
    std::vector<double> ringX, ringQ;     // chunks x bands
    double cX[numBands] {}, cQ[numBands] {};
    double path[numBands] {}, learned[numBands] {};
    bool learnedValid = false;
    int rpos = 0, rcount = 0;
    int builtFor = -1;                    // window length binPath was built for
    bool builtLearned = false, dirty = true;

    void quantile (double q, double top, double* out) const noexcept;
};

/** Fits a room tail to block energies of channel (ec) and of the reference
    moved onto its bleed (er), blocks of blockSeconds: for each candidate
    T60 (100..1000 ms), ec ~ A er + B Q, Q the reference's energy decayed with
    that T60, weighted least squares on the relative error, blocks more than
    6 dB above the model (the channel's own instrument) set aside. Returns the
    T60 in ms whose fit is best, if it leaves under 48 % of the error of the
    direct path alone; else 0. That share of the error goes to fitShare.
    The reference's noise floor, read where the channel is digitally silent
    (at least 10 blocks), is taken off er first.
    (Dry recorded kits left 51-85 % when a snare rang on, or the hat's bleed
    was darker than the hat; rooms of 150-800 ms and reverberators mostly
    4-46 %.) */
double fitRoomTail (const std::vector<double>& ec, const std::vector<double>& er, double blockSeconds,
                    double* fitShare = nullptr);

} // namespace tarvelo
