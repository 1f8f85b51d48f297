/*
 * Estimates the room's lingering part of the bleed and turns it into a power term per bin. Data
 * goes round a loop: window() decays the reference into Q and returns the term, measure() collects
 * band sums from that same Q, push() stores them as one chunk and may derive a new band path, and
 * the next window() spreads that path onto the bins. So window() has to run before measure() for
 * each frame, and prepare() before both. The dirty flag links the two halves: whatever changes a
 * band path sets it. fitRoomTail() stands apart and works on whole lists of block energies,
 * sharing only the decay constant.
 */
#include "RoomTail.h"

#include <algorithm>
#include <cmath>
#include "SpectralState.h"

namespace tarvelo
{

namespace
{
    // exp (-t * ln1e6 / T60) has fallen to one millionth when t reaches T60.
    constexpr double ln1e6 = 13.815510557964274;    // 60 dB of power
}

// The rings have a fixed size, so they are allocated once here and push() never has to grow them.
RoomTail::RoomTail()
    : ringX ((size_t) (chunks * numBands), 0.0),
      ringQ ((size_t) (chunks * numBands), 0.0)
{
}

void RoomTail::prepare (int maxBins)
{
    Q.assign ((size_t) maxBins, 0.0);
    term.assign ((size_t) maxBins, 0.0);
    binPath.assign ((size_t) maxBins, 0.0);
    clear();
}

// Ring, band path and learned tail survive. binPath needs no care here, since window() notices a
// changed window length through builtFor.
void RoomTail::reset() noexcept
{
    std::fill (Q.begin(), Q.end(), 0.0);
    std::fill (cX, cX + numBands, 0.0);
    std::fill (cQ, cQ + numBands, 0.0);
}

void RoomTail::clear() noexcept
{
    reset();
    std::fill (ringX.begin(), ringX.end(), 0.0);
    std::fill (ringQ.begin(), ringQ.end(), 0.0);
    std::fill (path, path + numBands, 0.0);
    rpos = rcount = 0;
    forgetLearned();
}

// Q, the band path and the previous learned tail stay as they are. With rcount back at 0, early()
// works again until the first chunk is pushed.
void RoomTail::startLearning() noexcept
{
    std::fill (ringX.begin(), ringX.end(), 0.0);
    std::fill (ringQ.begin(), ringQ.end(), 0.0);
    std::fill (cX, cX + numBands, 0.0);
    std::fill (cQ, cQ + numBands, 0.0);
    rpos = rcount = 0;
}

void RoomTail::finishLearning() noexcept
{
    quantile (0.5, 4.0, learned);
    // Without a stored chunk the quantile gives zeros, and the invalid flag makes window() use the
    // adaptive path instead. A chunk still being collected does not count.
    learnedValid = rcount > 0;
    dirty = true;
}

void RoomTail::forgetLearned() noexcept
{
    std::fill (learned, learned + numBands, 0.0);
    learnedValid = false;
    dirty = true;
}

const double* RoomTail::window (const SpectralState& st, double tailMs, bool learnedInUse, double strength) noexcept
{
    const int bins = st.half + 1;
    // More bins than prepare() made room for: nothing is touched and the caller gets no term.
    if (bins > (int) Q.size())
        return nullptr;
    const bool useLearned = learnedInUse && learnedValid;
    // The spreading is repeated only when the band path, the window length or the choice between
    // learned and adaptive has changed.
    if (dirty || builtFor != st.N || builtLearned != useLearned)
    {
        const double* from = useLearned ? learned : path;
        // The band path onto bins, as the direct path is spread.
        for (int k = 0; k < bins; ++k)
        {
            const int b = st.bi[(size_t) k];
            // Linear between neighbouring bands: a fraction of 0.25 between 2.0 and 4.0 gives 2.5.
            // bi ends at 94, so b + 1 stays inside the 96 bands.
            binPath[(size_t) k] = from[b] + (from[b + 1] - from[b]) * st.bf[(size_t) k];
        }
        builtFor = st.N;
        builtLearned = useLearned;
        dirty = false;
    }
    // With a hop of 10 ms and a tail of 500 ms, a is exp (-0.276), about 0.76.
    const double a = std::exp (-st.hopSec * ln1e6 / (tailMs / 1000.0));
    const double* PR = st.PR.data();
    for (int k = 0; k < bins; ++k)
    {
        double q = a * Q[(size_t) k] + (1.0 - a) * PR[k];
        // Ends the decay at a true zero long before the values become denormal, and lets the sq >
        // 0 test in measure() fail after long silence.
        if (q < 1e-30)
            q = 0.0;
        Q[(size_t) k] = q;
        term[(size_t) k] = binPath[(size_t) k] * q * strength;    // exact at 1
    }
    return term.data();
}

void RoomTail::measure (const SpectralState& st, const double* H) noexcept
{
    const double* PX = st.PX.data();
    const double* PR = st.PR.data();
    const double* q = Q.data();
    for (int b = 0; b < numBands; ++b)
    {
        double sx, sr, sq;
        // A band narrower than a bin is read between two bins, a wider one is summed. All three
        // powers are read the same way, so the band's width cancels in the later ratio cX / cQ.
        if (st.nar[b])
        {
            const int k = st.k0[b];
            const double f = st.kfr[b];
            sx = PX[k] * (1.0 - f) + PX[k + 1] * f;
            sr = PR[k] * (1.0 - f) + PR[k + 1] * f;
            sq = q[k] * (1.0 - f) + q[k + 1] * f;
        }
        else
        {
            sx = sr = sq = 0.0;
            for (int k = st.k0[b]; k <= st.k1[b]; ++k)
            {
                sx += PX[k];
                sr += PR[k];
                sq += q[k];
            }
        }
        // Only where the tail rings alone: the reference 5 dB under its decay.
        if (sq > 0.0 && sr < 0.3 * sq)
        {
            // With sx = 5, H = 0.5, sr = 2 and sq = 10, this adds 4 to cX and 10 to cQ, a ratio of
            // 0.4. A window the direct path explains fully adds 0 above but still counts below,
            // which pulls the ratio down.
            cX[b] += std::max (0.0, sx - H[b] * sr);
            cQ[b] += sq;
        }
    }
}

void RoomTail::push (double cap, bool adapt) noexcept
{
    for (int b = 0; b < numBands; ++b)
    {
        // Each band's chunks lie side by side, as quantile() reads them. A band with no usable
        // window stores zeros, which quantile() leaves out.
        ringX[(size_t) (b * chunks + rpos)] = cX[b];
        ringQ[(size_t) (b * chunks + rpos)] = cQ[b];
        cX[b] = cQ[b] = 0.0;
    }
    rpos = (rpos + 1) % chunks;
    // Until the ring is full, the slots in use are 0 to rcount - 1. After that the oldest is
    // overwritten, and the order no longer matters because quantile() sorts.
    rcount = std::min (chunks, rcount + 1);
    // Without adapt the chunk is still kept, but the path holds its value.
    if (adapt)
    {
        quantile (0.25, cap, path);
        dirty = true;
    }
}

void RoomTail::early (double cap) noexcept
{
    if (rcount > 0)
        return;
    // Bands that have gathered nothing yet keep the path they had.
    for (int b = 0; b < numBands; ++b)
        if (cQ[b] > 0.0)
        {
            const double v = cX[b] / cQ[b];
            if (std::isfinite (v))
                path[b] = std::min (cap, v);
        }
    dirty = true;
}

void RoomTail::quantile (double q, double top, double* out) const noexcept
{
    for (int b = 0; b < numBands; ++b)
    {
        const double* x = &ringX[(size_t) (b * chunks)];
        const double* qq = &ringQ[(size_t) (b * chunks)];
        double loudest = 0.0;
        for (int c = 0; c < rcount; ++c)
            loudest = std::max (loudest, qq[c]);
        double sorted[chunks];
        int m = 0;
        for (int c = 0; loudest > 0.0 && c < rcount; ++c)
        {
            // Leaves out chunks whose decayed reference is over 13 dB below the band's loudest,
            // where other sound would dominate the ratio. Written as a negation so that NaN is
            // dropped too.
            if (! (qq[c] >= 0.05 * loudest))
                continue;
            const double v = x[c] / qq[c];
            if (! std::isfinite (v))
                continue;
            // Insertion sort into a stack array, so nothing is allocated.
            int i = m++;
            for (; i > 0 && sorted[i - 1] > v; --i)
                sorted[i] = sorted[i - 1];
            sorted[i] = v;
        }
        // Rounds down to a stored ratio: 10 ratios at q = 0.25 give index 2, the third smallest.
        // With no usable ratio the band gets no tail.
        out[b] = m > 0 ? std::min (top, sorted[(int) std::floor (q * (m - 1))]) : 0.0;
    }
}

double fitRoomTail (const std::vector<double>& ec, const std::vector<double>& erIn, double blockSeconds, double* fitShare)
{
    // Set first, so that each early return reports no gain over the direct path.
    if (fitShare != nullptr)
        *fitShare = 1.0;
    const size_t n = std::min (ec.size(), erIn.size());
    if (n < 16)
        return 0.0;
    // The reference's own noise floor is no bleed, yet a floor the channel
    // lacks looks like a slow tail. Where the channel is digitally silent
    // (an edited or gated track) the reference holds nothing but that floor.
    std::vector<double> er (erIn.begin(), erIn.begin() + (long) n);
    {
        std::vector<double> quiet;
        for (size_t j = 0; j < n; ++j)
            if (ec[j] <= 0.0)
                quiet.push_back (er[j]);
        double floor = 0.0;
        if (quiet.size() >= 10)
        {
            const auto mid = quiet.begin() + (long) (quiet.size() / 2);
            std::nth_element (quiet.begin(), mid, quiet.end());
            floor = *mid;
        }
        for (auto& e : er)
            e = std::max (0.0, e - floor);
    }
    const double loudest = *std::max_element (er.begin(), er.begin() + (long) n);
    if (! (loudest > 0.0))
        return 0.0;

    // Weighted least squares of ec ~ A er + B q on the relative error. With
    // no fixed set of blocks, three rounds, each setting aside the blocks
    // more than 6 dB above the model; returns the mean error and the set.
    struct Fit { double err = 1e300; std::vector<char> use; };
    auto fit = [&] (const std::vector<double>* q, const std::vector<char>* fixed)
    {
        Fit f;
        f.use.assign (n, 0);
        // Blocks need ec > 0 because the weight below divides by its square.
        for (size_t j = 0; j < n; ++j)
            f.use[j] = fixed != nullptr ? (*fixed)[j]
                                        : (char) (ec[j] > 0.0 && (er[j] > 1e-4 * loudest || (q != nullptr && (*q)[j] > 1e-4 * loudest)));
        for (int round = 0; round < (fixed != nullptr ? 1 : 3); ++round)
        {
            double s11 = 0, s12 = 0, s22 = 0, t1 = 0, t2 = 0;
            for (size_t j = 0; j < n; ++j)
                if (f.use[j])
                {
                    const double w = 1.0 / (ec[j] * ec[j]);
                    const double u = er[j], v = q != nullptr ? (*q)[j] : 0.0;
                    s11 += w * u * u; s12 += w * u * v; s22 += w * v * v;
                    t1 += w * u * ec[j]; t2 += w * v * ec[j];
                }
            // Non-negative least squares of two: both terms, or either alone,
            // whichever leaves the least error (the quadratic form of A, B).
            auto error = [&] (double a, double b) { return a * a * s11 + 2.0 * a * b * s12 + b * b * s22 - 2.0 * (a * t1 + b * t2); };
            double A = s11 > 0.0 ? std::max (0.0, t1 / s11) : 0.0, B = 0.0;
            if (q != nullptr)
            {
                // These errors lack the constant sum of w ec^2, so they can be negative and serve
                // only to compare A, B pairs on the same blocks.
                double e = error (A, 0.0);
                const double bOnly = s22 > 0.0 ? std::max (0.0, t2 / s22) : 0.0;
                if (error (0.0, bOnly) < e)
                {
                    A = 0.0;
                    B = bOnly;
                    e = error (0.0, bOnly);
                }
                const double det = s11 * s22 - s12 * s12;
                // When er and q are nearly proportional the determinant vanishes and the joint
                // solution is unreliable, so the better single term stands.
                if (det > 1e-12 * s11 * s22)
                {
                    const double a2 = (t1 * s22 - t2 * s12) / det, b2 = (t2 * s11 - t1 * s12) / det;
                    if (a2 >= 0.0 && b2 >= 0.0 && error (a2, b2) < e)
                    {
                        A = a2;
                        B = b2;
                    }
                }
            }
            A = std::max (A, 0.0);
            double sum = 0.0;
            int count = 0;
            for (size_t j = 0; j < n; ++j)
            {
                if (fixed == nullptr)
                {
                    // Each round chooses from all candidate blocks again, so one set aside earlier
                    // can return once the model has moved.
                    if (! (ec[j] > 0.0 && (er[j] > 1e-4 * loudest || (q != nullptr && (*q)[j] > 1e-4 * loudest))))
                        continue;
                    const double m = A * er[j] + B * (q != nullptr ? (*q)[j] : 0.0);
                    // One-sided: at a model of 0.5, blocks up to 2.0 stay, and blocks below the
                    // model are never set aside.
                    f.use[j] = ec[j] <= 4.0 * m;
                }
                if (f.use[j])
                {
                    const double m = A * er[j] + B * (q != nullptr ? (*q)[j] : 0.0);
                    const double r = (m - ec[j]) / ec[j];
                    sum += r * r;
                    ++count;
                }
            }
            // The mean makes candidates with different block counts comparable. An empty set gets
            // the starting error and so cannot win.
            f.err = count > 0 ? sum / count : 1e300;
        }
        return f;
    };

    std::vector<double> q (n, 0.0);
    Fit best;
    double bestMs = 0.0;
    for (double ms : { 100.0, 150.0, 200.0, 250.0, 300.0, 400.0, 500.0, 600.0, 800.0, 1000.0 })
    {
        const double a = std::exp (-blockSeconds * ln1e6 / (ms / 1000.0));
        double s = 0.0;
        for (size_t j = 0; j < n; ++j)
        {
            s = a * s + (1.0 - a) * er[j];
            q[j] = s;
        }
        Fit f = fit (&q, nullptr);
        // Strictly less, so a tie keeps the shorter time.
        if (f.err < best.err)
        {
            best = std::move (f);
            bestMs = ms;
        }
    }
    // No candidate had a usable block.
    if (bestMs == 0.0)
        return 0.0;
    // The direct path alone on the same blocks: the tail must explain much more.
    const Fit direct = fit (nullptr, &best.use);
    if (fitShare != nullptr && direct.err > 0.0)
        *fitShare = best.err / direct.err;
    // Errors of 0.12 against 0.30 leave a share of 0.4 and the time is returned; 0.15 against 0.30
    // leaves 0.5 and gives 0. A direct error of zero also gives 0.
    return best.err < 0.48 * direct.err ? bestMs : 0.0;
}

} // namespace tarvelo
