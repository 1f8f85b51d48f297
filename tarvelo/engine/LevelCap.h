#pragma once

namespace tarvelo
{

/** The cap of the adaptive path. Unity mode (0, neutral): 1, the bleed never
    louder than the reference in any band. Relative mode (1): max(1, 4 g),
    where g is the broadband level relation between bleed and reference: the
    low quarter, over the last 64 quarter-second chunks whose reference is
    within 13 dB of the loudest, of sum_b X[b] / sum_b R[b] (band powers of
    channel and reference, every band weighted alike). So a reference recorded
    quieter than its own bleed is still followed, with the same +6 dB of room
    per band that a learned path has. */
class LevelCap
{
public:
    static constexpr int chunks = 64;

    void clear() noexcept;
    void add (double channelPower, double referencePower) noexcept
    {
        cX += channelPower;
        cR += referencePower;
    }
    /** The current chunk's two sums, for a caller that adds a window's bands
        to them in band order itself (as add does). */
    double& channelSum() noexcept { return cX; }
    double& referenceSum() noexcept { return cR; }

    /** Ends the current chunk (when the bleed path's ring ends its own). */
    void push() noexcept;

    /** g as above; 0 before any usable chunk. */
    double relation() const noexcept;
    /** The cap for a cap-mode setting (read as a choice: 1 = relative). */
    double capFor (int mode) const noexcept;

private:
    double ringX[chunks] {}, ringR[chunks] {};
    double cX = 0.0, cR = 0.0;
    int rpos = 0, rcount = 0;
};

} // namespace tarvelo
