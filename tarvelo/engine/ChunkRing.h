#pragma once

#include <cstdint>
#include <vector>
#include "BandGrid.h"

namespace tarvelo
{

/** The last 64 quarter-second chunks of measured band power of the channel
    and the reference, from which the bleed path is taken: per band, a
    quantile of the chunk ratios channel / reference. Each chunk's ratios are
    taken once, when it is pushed, and every band keeps its chunks in
    ascending order of ratio, so a quantile is a walk along that order
    instead of a selection. Allocated once; nothing here allocates
    afterwards. */
class ChunkRing
{
public:
    static constexpr int chunks = 64;

    ChunkRing();

    /** Empties the ring and the chunk being collected. */
    void clear() noexcept;

    /** Adds one measured window's band powers to the current chunk. */
    void add (int band, double channelPower, double referencePower) noexcept
    {
        cX[band] += channelPower;
        cR[band] += referencePower;
    }

    /** The current chunk's band sums, for a caller that adds to them itself
        (as add does). */
    double* channelSums() noexcept { return cX; }
    double* referenceSums() noexcept { return cR; }

    /** Stores the current chunk (with its total reference power cT) as the
        newest row and starts a new one. */
    void push() noexcept;

    /** For each band, the value at index floor(q (m - 1)) of the m usable
        ratios sorted ascending (0 when there is none), at most top. Usable:
        the chunk's reference total is at least 5 % of the loudest chunk's,
        the band's reference power is above 1e-11, the ratio is finite and not
        negative. A ring whose loudest chunk is not above 1e-9 gives 0
        everywhere. Returns the number of bands that had a usable ratio. */
    int quantile (double q, double* out, double top) const noexcept;

    double cT = 0.0;      // total reference power of the current chunk
    int cframes = 0;      // measured windows in the current chunk
    int rcount = 0;       // rows filled, at most 64
    int rpos = 0;         // row written next

private:
    // Band-major (a band's chunks side by side): the ratio of each row, and
    // the rows with a usable ratio (reference above 1e-11, finite, not
    // negative) in ascending order of it, count of them per band.
    std::vector<double> ratio;
    std::vector<std::uint8_t> order;
    int usable[numBands] {};
    double ringT[chunks] {};
    double cX[numBands] {}, cR[numBands] {};
};

} // namespace tarvelo
