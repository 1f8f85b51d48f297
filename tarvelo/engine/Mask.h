#pragma once

#include "SpectralState.h"

namespace tarvelo
{

/** The per-bin mask of one window: a target gain T from Reference or Gate
    mode, smoothing in time into G, then smoothing across frequency and the
    focus range into the applied gain GA. All sums over bin ranges are prefix
    sums (cx, cb), so the cost does not depend on the smoothing width. */
namespace mask
{
    /** Reference mode. Holds the reference power (PRd, 12 ms fall), forms the
        bleed estimate PB = Hbin x PRd, and inside the focus range sets
        T = max(floor, 1 - s x bleed / channel) over each bin's width; J marks
        bins whose estimate more than doubled since the last window. A room
        tail's term (half + 1 values) is added to PB when given; null, its
        neutral value, adds nothing. */
    void referenceTarget (SpectralState& st, double s, double floor, const double* tailTerm = nullptr) noexcept;

    /** Hold time in windows: hold / 1000 / hopSec rounded (halves to even);
        0 for a negative or not-a-number hold. */
    int holdWindows (double holdMs, double hopSec) noexcept;

    /** Gate mode: a 2:1 downward expander below thr (a power ratio) under
        each bin's remembered loud level pk (falling 1 dB per second), after
        holdN windows. PB takes the threshold level for the display. */
    void gateTarget (SpectralState& st, double thr, int holdN, double floor) noexcept;

    /** G follows T: opening with aUp, closing with aDn, at once where J is
        set; snaps to 1 above 0.999999. Leaves the prefix sums of G in cb. */
    void smoothInTime (SpectralState& st, double aUp, double aDn) noexcept;

    /** GA from the mean of G over half the detection width, clamped to
        floor..1 and faded by the focus weight; 1 outside the focus range.
        Returns the output power, the sum of PX[k] x GA[k]^2 over the bins in
        their order. With quad (4 x (half + 1) values), also lays out
        quad[4k .. 4k + 3] = PX[k], PR[k], PB[k], PX[k] GA[k]^2 for the bins
        below bandBinsEnd, in the room the running sum leaves. */
    double acrossFrequency (SpectralState& st, double floor, double* quad = nullptr) noexcept;
}

} // namespace tarvelo
