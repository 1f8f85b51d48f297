#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include "EngineKernels.h"
#include "Mask.h"

namespace tarvelo
{

namespace
{
    constexpr double initialAdaptivePath = 0.05;    // -13 dB until the first chunk
    constexpr double maxAdaptive = 1.0;
    constexpr double maxLearned = 4.0;

    /** Rounded count (halves to even) for a number of windows; absurd or
        not-a-number inputs give 0. */
    int roundedCount (double x) noexcept
    {
        const double r = std::nearbyint (x);
        if (! (r > 0.0))
            return 0;
        return r < 1e9 ? (int) r : 1000000000;
    }

    /** A ratio element as a number: numbers and truth values as they are, a
        text only when it is a decimal number as a whole ("0.5"); anything
        else is not a number, which makes the message invalid. */
    double elementNumber (const juce::var& v)
    {
        if (v.isDouble() || v.isInt() || v.isInt64() || v.isBool())
            return (double) v;
        if (v.isString())
        {
            const auto text = v.toString().trim();
            auto p = text.getCharPointer();
            if (text.isNotEmpty())
            {
                const double x = juce::CharacterFunctions::readDoubleValue (p);
                if (p.isEmpty())
                    return x;
            }
        }
        return std::numeric_limits<double>::quiet_NaN();
    }

    juce::var floatArray (const float* values, int count)
    {
        juce::Array<juce::var> a;
        a.ensureStorageAllocated (count);
        for (int i = 0; i < count; ++i)
            a.add ((double) values[i]);
        return a;
    }
}

Engine::Engine() : qv::fx::Processor (setting::count, setting::mix, setting::out, setting::bypass)
{
    std::fill (std::begin (adapt), std::end (adapt), initialAdaptivePath);
    inputOnRequest = true;
}

Engine::~Engine() = default;

// ---- frame hooks on the audio side ----

void Engine::start()
{
    for (int q = 0; q < 3; ++q)
        states[q] = std::make_unique<SpectralState> (windowLengthFor (q, sampleRate), sampleRate);

    std::fill (std::begin (profile), std::end (profile), 0.0);
    hasProfile = false;
    std::fill (std::begin (adapt), std::end (adapt), initialAdaptivePath);
    ring.clear();
    learning = false;
    useLearned = false;
    learnWindows = 0;
    hVer = 0;
    learnSecs = 0.0;

    display.clear();
    display.restart();
    removalMeter.clear();
    display.forgetPath();     // the path's versions start again from 0
    shift.prepare (sampleRate);
    offsetEstimator.prepare (sampleRate);
    levelCap.clear();
    roomTail.prepare (states[2]->half + 1);
    rise.prepare (states[0]->hopSec);
    following = false;
    refOn = false;
    sideHold = 0;
    snapped = false;
    lis = 0.0;

    // A path handed in before playback (a loaded project) is taken now.
    if (exchange.take (profile) == ProfileExchange::adopt)
        hasProfile = true;

    // The stored copy outlives a prepare: kept at hand so that a Learned path
    // setting does not silently fall back to adaptive (no audio runs here).
    exchange.takeStaged();
    float stored[numBands];
    hasReserve = ! hasProfile && exchange.storedPath (stored);
    learnWait = 0;
    if (hasReserve)
        std::copy (std::begin (stored), std::end (stored), reserve);
}

void Engine::reset()
{
    for (auto& st : states)
        if (st != nullptr)
            st->reset();
    learnWait = 0;     // the rings are empty: nothing from before a press is left
    display.accIn = 0.0;
    display.accOut = 0.0;

    // The frame resets at every switch of its delay: the channel's share of
    // the reference offset takes effect together with the new delay.
    shift.clear();
    roomTail.reset();
    shift.channelDelay = params != nullptr
        ? ReferenceOffset::channelDelayFor (readOffsetMs (params[setting::offset]), sampleRate) : 0;
}

int Engine::engineLatency()
{
    if (params == nullptr)
        return windowLengthFor (1, sampleRate);
    // A late reference is met by a later channel: the delay grows by as much
    // (neutral offset 0: the window length alone).
    return windowLengthFor (readQuality (params[setting::quality]), sampleRate)
         + ReferenceOffset::channelDelayFor (readOffsetMs (params[setting::offset]), sampleRate);
}

void Engine::adoptHandOver() noexcept
{
    const int kind = exchange.tryTake (profile);
    if (kind == ProfileExchange::adopt)
    {
        roomTail.forgetLearned();
        hasProfile = true;
        hasReserve = false;
        ++hVer;
    }
    else if (kind == ProfileExchange::clear)
    {
        roomTail.forgetLearned();
        std::fill (std::begin (profile), std::end (profile), 0.0);
        hasProfile = false;
        hasReserve = false;
        ++hVer;
    }
    exchange.tryStage();
}

void Engine::learningStep (const SpectralState* st) noexcept
{
    const bool learn = learnSwitch.load();
    if (learn && ! learning)
    {
        learning = true;
        learnWindows = 0;
        learnSecs = 0.0;
        ring.clear();
        roomTail.startLearning();
        // The next windows still hold audio from before the press (the
        // reference that just sounded); only zeros after a reset are harmless.
        learnWait = st != nullptr && st->written > 0 ? st->N : 0;
    }
    else if (! learn && learning)
    {
        learning = false;
        if (ring.cframes >= 4)
        {
            ring.push();     // shorter pieces are dropped
            if (readTailMs (params[setting::tail]) > 0.0)
                roomTail.push (maxLearned, false);
        }

        double result[numBands];
        if (ring.rcount > 0 && ring.quantile (0.5, result, maxLearned) >= 4)
        {
            for (double& v : result)
            {
                if (v > maxLearned)
                    v = maxLearned;
                if (v < 1e-9)
                    v = 0.0;
            }
            std::copy (std::begin (result), std::end (result), profile);
            hasProfile = true;
            hasReserve = false;
            useLearned = readChoice (params[setting::path]) == 1;
            roomTail.finishLearning();
            ++hVer;
            exchange.postResult (ProfileExchange::learned, result);
        }
        else
        {
            exchange.postResult (ProfileExchange::failed, nullptr);
        }
    }
}

void Engine::run (double* left, double* right, int numSamples)
{
    adoptHandOver();

    // The input and the side-chain go from the frame straight into the
    // rings; they are gathered here first only for a stage that reads them
    // or moves them in place: the estimator, the offset's delay lines.
    const bool estimating = offsetEstimator.takes (numSamples);
    const int referenceDelay = std::max (0, -ReferenceOffset::samplesFor (readOffsetMs (params[setting::offset]), sampleRate));
    const bool inputHere = estimating || shift.channelDelay > 0;
    const bool sideHere = hasSideChain && (estimating || referenceDelay > 0);
    if (inputHere)
        copyInput (left, right, 0, numSamples);
    if (sideHere)
        copySideChain (sideLeft, sideRight, 0, numSamples);

    // Measured on the signals as they arrive, whatever the offset setting.
    if (estimating)
        offsetEstimator.addTaken (left, right, hasSideChain ? sideLeft : nullptr, hasSideChain ? sideRight : nullptr,
                                  numSamples);

    const bool listen = listenSwitch.load();
    if (! snapped)
    {
        lis = listen ? 1.0 : 0.0;
        snapped = true;
    }

    SpectralState* st = nullptr;
    for (auto& s : states)
        if (s != nullptr && s->N + shift.channelDelay == currentLatency)
        {
            st = s.get();
            break;
        }

    learningStep (st);

    const bool wantLearned = readChoice (params[setting::path]) == 1;
    if (wantLearned && ! hasProfile && hasReserve)
    {
        std::copy (std::begin (reserve), std::end (reserve), profile);
        hasProfile = true;
        hasReserve = false;
    }
    // Following rises (neutral off: the adaptive path as it is).
    const bool follow = readFollow (params[setting::follow]);
    if (follow != following)
    {
        following = follow;
        rise.clear();
        std::copy (std::begin (adapt), std::end (adapt), followed);
        if (! useLearned)
            ++hVer;
    }
    const bool inUse = wantLearned && hasProfile;
    if (inUse != useLearned)
    {
        useLearned = inUse;
        ++hVer;
    }

    mixOverride = listen ? 100.0 : -1.0;

    if (st == nullptr)
    {
        copyDry (left, right, numSamples);
        return;
    }

    // Reference offset (neutral 0: neither line touches a sample).
    shift.delayChannel (left, right, numSamples);
    if (hasSideChain)
        shift.delayReference (sideLeft, sideRight, numSamples, referenceDelay);

    // In runs up to the next window: samples into the input rings, the
    // output rings' cells out (each window sets the hop sent out since it last
    // added to them). pos and op advance together.
    for (int i = 0; i < numSamples;)
    {
        const int len = std::min (numSamples - i, st->hop - st->fill);
        exchangeRun (*st, left, right, i, len, inputHere, sideHere);
        i += len;
        st->fill += len;
        st->written = std::min (st->N, st->written + len);
        learnWait = std::max (0, learnWait - len);
        if (st->fill == st->hop)
        {
            st->fill = 0;
            processWindow (*st);
        }
    }

    listenStage (left, right, numSamples);

    // Each read on its own by the report: release stores, not full fences.
    constexpr auto release = std::memory_order_release;
    pubRef.store (refOn ? 1 : 0, release);
    pubLearning.store (learning ? 1 : 0, release);
    pubLearned.store (hasProfile ? 1 : 0, release);
    pubUsing.store (useLearned ? 1 : 0, release);
    pubLearnSecs.store ((float) learnSecs, release);
    pubGate.store (readChoice (params[setting::mode]) == 1 ? 1 : 0, release);
}

void Engine::exchangeRun (SpectralState& st, double* left, double* right, int from, int len, bool inputHere,
                          bool sideHere) noexcept
{
    for (int part = 0; part < len;)
    {
        const int p = st.pos, o = st.op, at = from + part;
        const int count = std::min (len - part, st.N - std::max (p, o));   // up to the end of the ring
        if (inputHere)
        {
            std::copy (left + at, left + at + count, st.inL.data() + p);
            std::copy (right + at, right + at + count, st.inR.data() + p);
        }
        else
            copyInput (st.inL.data() + p, st.inR.data() + p, at, count);
        if (sideHere)
        {
            std::copy (sideLeft + at, sideLeft + at + count, st.sdL.data() + p);
            std::copy (sideRight + at, sideRight + at + count, st.sdR.data() + p);
        }
        else
            copySideChain (st.sdL.data() + p, st.sdR.data() + p, at, count);
        std::copy (st.oL.data() + o, st.oL.data() + o + count, left + at);
        std::copy (st.oR.data() + o, st.oR.data() + o + count, right + at);
        st.pos = (p + count) & st.mask;
        st.op = (o + count) & st.mask;
        part += count;
    }
}

void Engine::listenStage (double* left, double* right, int n) noexcept
{
    const double t = listenSwitch.load() ? 1.0 : 0.0;
    const double l0 = lis;
    double l1 = l0;
    if (l0 != t)
    {
        l1 = l0 + (t - l0) * (1.0 - std::exp (-n / (sampleRate * 0.02)));
        if (std::abs (t - l1) < 1e-4)
            l1 = t;
    }
    lis = l1;

    if (l0 > 0.0 || l1 > 0.0)
    {
        double dryLeft[subBlock], dryRight[subBlock];
        copyDry (dryLeft, dryRight, n);
        for (int i = 0; i < n; ++i)
        {
            // At a = 1: the aligned dry signal minus the processed one.
            const double a = l0 + (l1 - l0) * (i + 1) / n;
            left[i] = left[i] + a * (dryLeft[i] - 2.0 * left[i]);
            right[i] = right[i] + a * (dryRight[i] - 2.0 * right[i]);
        }
    }
}

void Engine::processWindow (SpectralState& st) noexcept
{
    const EngineKernels& kernels = engineKernels();
    const float* p = params;
    const int N = st.N, half = st.half;
    const bool gateMode = readChoice (p[setting::mode]) == 1;
    double* re = st.re.data();
    double* im = st.im.data();
    const double* win = st.win.data();

    // Channel analysis, left as real part and right as imaginary part; the
    // window is applied as the transform reads the rings.
    st.fft.forwardWindowed (st.inL.data(), st.inR.data(), win, st.pos, re, im);
    kernels.packedPower (re, im, N, st.PX.data());

    // Side-chain analysis; transformed only when it is needed.
    bool heard = false;
    bool sounding = false;
    if (hasSideChain)
    {
        sounding = kernels.windowedPowerAbove (win, st.sdL.data(), st.sdR.data(), st.pos, N, 1e-14);
        if (sounding && (! gateMode || learning))
        {
            st.fft.forwardWindowed (st.sdL.data(), st.sdR.data(), win, st.pos, st.sre.data(), st.sim.data());
            kernels.packedPower (st.sre.data(), st.sim.data(), N, st.PR.data());
            heard = true;
            st.prClear = false;
        }
    }
    if (! heard && ! st.prClear)
    {
        std::fill (st.PR.begin(), st.PR.end(), 0.0);
        st.prClear = true;
    }

    // Reference presence, held for 1.5 s after the side-chain last sounded.
    if (! hasSideChain)
        sideHold = 0;
    else if (sounding)
        sideHold = roundedCount (1.5 / st.hopSec);
    else if (sideHold > 0)
        --sideHold;
    refOn = sideHold > 0;

    const double low = p[setting::low], high = p[setting::high], smoothing = p[setting::smoothing];
    if (low != st.tLow || high != st.tHigh || smoothing != st.tSm)
        st.buildFocus (low, high, smoothing);
    if (st.hVer != hVer)
        st.buildBinPath (pathInUse(), hVer);

    // Mask.
    const double floor = st.floorOf.get (p[setting::reduction], [] (double v) { return std::pow (10.0, -v / 20.0); });
    const double s = gateMode ? 1.0 : (double) p[setting::strength] / 100.0;
    if (gateMode)
    {
        const double thr = st.thresholdOf.get (p[setting::threshold], [] (double v) { return std::pow (10.0, v / 10.0); });
        const int holdN = mask::holdWindows ((double) p[setting::hold], st.hopSec);
        mask::gateTarget (st, thr, holdN, floor);
    }
    else
    {
        // Room tail (neutral 0 ms: no term), at its own strength (neutral 100 %).
        const double tailMs = readTailMs (p[setting::tail]);
        mask::referenceTarget (st, s, floor,
                               tailMs > 0.0 ? roomTail.window (st, tailMs, useLearned, readDiffuse (p[setting::diffuse])) : nullptr);
    }
    const double hopSec = st.hopSec;
    const double aUp = st.upOf.get (p[setting::attack], [hopSec] (double v) { return 1.0 - std::exp (-hopSec / (v / 1000.0)); });
    const double aDn = st.downOf.get (p[setting::release], [hopSec] (double v) { return 1.0 - std::exp (-hopSec / (v / 1000.0)); });
    mask::smoothInTime (st, aUp, aDn);
    // The window's band values are read by the statistics when the window is
    // measured, by the display while it is watched and by the room tail.
    const bool measured = heard && refOn && ! (learning && learnWait > 0);
    const bool shown = display.watched (st.hopSec);
    const bool tailOn = readTailMs (p[setting::tail]) > 0.0 && ! gateMode;
    const bool banded = measured || shown || (tailOn && refOn);
    // The bins' quads for the band sums are laid out in the same pass.
    double* quad = kernels.bandsFromQuads && banded ? st.quad.data() : nullptr;
    const double outPow = mask::acrossFrequency (st, floor, quad);
    // The channel's power summed over the bins in their order: the last of
    // the running sums both targets keep.
    const double inPow = st.cx[(size_t) half + 1];

    if (! (outPow >= 0.0 && outPow < 1e300))
    {
        st.reset();
        learnWait = 0;
        return;
    }

    // The gains applied as the inverse transform reads the spectrum (into
    // the arrays of the reference's, no longer needed: two arrays fewer pass
    // through the cache each window); then the overlap-add, with the window
    // again on the way out, 0.5 for unity gain and the transform's 1/N
    // (exact: N is a power of two).
    double* outRe = st.sre.data();
    double* outIm = st.sim.data();
    st.fft.inverseMasked (re, im, st.GA.data(), outRe, outIm);
    kernels.overlapAdd (st.oL.data(), st.oR.data(), outRe, outIm, win, 1.0 / N, st.op, N, st.hop);

    if (shown)
    {
        display.accIn += inPow * st.norm;
        display.accOut += outPow * st.norm;
    }
    if (banded)
        bandStatistics (st, measured, s, shown, tailOn);
    else
        removalMeter.addWindow (st.hopSec, false, nullptr, nullptr, nullptr, 0.0, 1.0);
    if (shown)
        display.publish (pathInUse(), hVer);
}

void Engine::bandStatistics (SpectralState& st, bool measured, double s, bool shown, bool tailOn) noexcept
{
    const EngineKernels& kernels = engineKernels();
    const double norm = st.norm;

    // Per band the sums (or the interpolation of a band narrower than a
    // bin) of PX, PR, PB, PX GA^2 and GA, and the band's 1 / bins (in the
    // vector form from the bins' quads, which the mask's last pass laid out).
    alignas (32) double sum4[numBands][4];
    double sm[numBands], c[numBands];
    kernels.bandSums (st, sum4, sm, c);

    // The reference's total (used only when measured) rides with the level
    // cap's two sums: three running sums side by side, each in band order.
    double refTotal = 0.0;
    if (measured)
        kernels.measuredBands (sum4, c, st.bw, norm, ring.channelSums(), ring.referenceSums(), levelCap.channelSum(),
                               levelCap.referenceSum(), refTotal);
    if (shown)
        display.accumulateSums (sum4, sm, c, st.bw, norm, s);
    removalMeter.addWindow (st.hopSec, refOn || readChoice (params[setting::mode]) == 1, sum4, c, st.bw, norm, s);

    // The room tail's statistics while a reference is present (its decay
    // rings on where the reference itself is no longer heard).
    if (tailOn && refOn)
        roomTail.measure (st, pathInUse());

    if (! measured)
        return;
    if (following && ! learning)
        rise.window (sum4, c, adapt);

    ring.cT += refTotal;
    if (learning)
    {
        ++learnWindows;
        learnSecs = learnWindows * st.hopSec;
    }
    if (++ring.cframes >= st.chunkFrames)
    {
        ring.push();
        levelCap.push();
        // Cap mode unity (neutral): maxAdaptive.
        const double cap = readChoice (params[setting::capMode]) == 1 ? levelCap.capFor (1) : maxAdaptive;
        if (tailOn)
            roomTail.push (cap, ! learning);
        if (! learning)
        {
            ring.quantile (0.25, adapt, cap);
            if (following)
                rise.update (adapt, cap, followed);
            if (! useLearned)
                ++hVer;
        }
    }
    else if (tailOn && ! learning)
        roomTail.early (readChoice (params[setting::capMode]) == 1 ? levelCap.capFor (1) : maxAdaptive);
}

// ---- message side ----

void Engine::setValue (const juce::String& key, const juce::var& value)
{
    if (key == "learn")
        learnSwitch.store ((bool) value);
    else if (key == "listen")
        listenSwitch.store ((bool) value);
}

void Engine::message (const juce::var& value)
{
    const juce::String type = value["type"].toString();
    if (type == "wantProfile")
    {
        answerWanted.store (true);
        return;
    }
    if (type != "profile")
        return;

    // A learning result that finished before this message must not land in
    // the stored copy after it, or the saved path would differ from the one
    // the audio side ends up using.
    exchange.takeStaged();

    if ((bool) value["clear"])
    {
        exchange.offerClear();
        return;
    }

    const juce::var& ratio = value["ratio"];
    const auto* list = ratio.getArray();
    if (list == nullptr || list->size() != numBands)
        return;
    float values[numBands];
    for (int b = 0; b < numBands; ++b)
    {
        double x = elementNumber (list->getReference (b));
        if (! (x >= 0.0))
            return;     // negative or not a number: the whole message is ignored
        if (x > maxLearned)
            x = maxLearned;
        if (x < 1e-9)
            x = 0.0;
        values[b] = (float) x;
    }
    exchange.offer (values);
}

void Engine::idle (const float*)
{
    exchange.takeStaged();
    offsetEstimator.update();
}

juce::String Engine::saveState()
{
    return exchange.saveText();
}

void Engine::loadState (const juce::String& text)
{
    exchange.takeStaged();     // keeps the order of results and loads, as for a "profile" message
    exchange.loadText (text);
}

bool Engine::takeWindowFigures (WindowFigures& out)
{
    static_assert (numBands <= WindowFigures::maxBands);
    float snap[BandDisplay::snapshotSize];
    if (! display.take (snap))
        return false;
    out.numBands = numBands;
    std::copy (snap, snap + numBands, out.inDb);
    std::copy (snap + 2 * numBands, snap + 3 * numBands, out.outDb);
    std::copy (snap + 4 * numBands, snap + 5 * numBands, out.pathDb);
    out.reduction = (double) snap[5 * numBands];
    out.reference = pubRef.load() != 0;
    return true;
}

qv::Engine::Removal Engine::removal() const
{
    return { removalMeter.recentDb(), removalMeter.totalDb(), removalMeter.measured() };
}

void Engine::addReport (juce::DynamicObject& out)
{
    float snap[BandDisplay::snapshotSize];
    if (display.take (snap))
    {
        out.setProperty ("inDb", floatArray (snap, numBands));
        out.setProperty ("estDb", floatArray (snap + numBands, numBands));
        out.setProperty ("outDb", floatArray (snap + 2 * numBands, numBands));
        out.setProperty ("maskDb", floatArray (snap + 3 * numBands, numBands));
        out.setProperty ("pathDb", floatArray (snap + 4 * numBands, numBands));
        out.setProperty ("reduction", (double) snap[5 * numBands]);
    }
    out.setProperty ("removed", removalMeter.recentDb());

    out.setProperty ("ref", pubRef.load());
    out.setProperty ("learning", pubLearning.load());
    out.setProperty ("learned", pubLearned.load());
    out.setProperty ("usingLearned", pubUsing.load());
    out.setProperty ("learnSecs", (double) pubLearnSecs.load());
    out.setProperty ("gate", pubGate.load());
    offsetEstimator.wanted();
    const OffsetEstimate offset = offsetEstimator.latest();
    out.setProperty ("offsetMs", offset.offsetMs);
    out.setProperty ("offsetConf", offset.confidence);

    juce::Array<juce::var> posts;
    auto profileMessage = [] { auto* o = new juce::DynamicObject(); o->setProperty ("type", "profile"); return o; };
    float path[numBands];

    exchange.takeStaged();
    const int code = exchange.takeReportCode();
    if (code == ProfileExchange::failed)
    {
        auto* o = profileMessage();
        o->setProperty ("ok", false);
        posts.add (juce::var (o));
    }
    else if (code == ProfileExchange::learned && exchange.storedPath (path))
    {
        auto* o = profileMessage();
        o->setProperty ("ok", true);
        o->setProperty ("ratio", floatArray (path, numBands));
        posts.add (juce::var (o));
    }

    if (answerWanted.exchange (false))
    {
        auto* o = profileMessage();
        if (exchange.storedPath (path))
        {
            o->setProperty ("ok", true);
            o->setProperty ("ratio", floatArray (path, numBands));
            o->setProperty ("quiet", true);
        }
        else
        {
            o->setProperty ("none", true);
        }
        posts.add (juce::var (o));
    }

    if (! posts.isEmpty())
        out.setProperty ("post", posts);
}

} // namespace tarvelo
