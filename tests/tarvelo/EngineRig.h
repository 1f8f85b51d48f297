/*
 * Feeds whole signals through one engine in host-sized blocks and hands back what comes out, so a
 * test can compare input and output sample by sample. The settings in params go with each block,
 * messages enter through receive() and the answers are read from report(). The engine keeps its
 * state between runs, so successive runs on one Rig form one continuous stream, and a test that
 * needs a fresh start builds a new Rig. The generators are deterministic, which lets two rigs hear
 * exactly the same input.
 */
#pragma once

// A small host for the engine in tests: default settings, stereo blocks
// through the frame, side-chain, messages and reports.
#include <cmath>
#include <vector>
#include "tarvelo/engine/Engine.h"
#include "tarvelo/engine/EngineSettings.h"

namespace tarvelo
{
/** White-box access for tests. */
struct EngineProbe
{
    // The pointer is borrowed from the engine, which keeps ownership; quality indexes the array
    // unchecked.
    static SpectralState* state (Engine& e, int quality) { return e.states[quality].get(); }
    static const double* adapt (Engine& e) { return e.adapt; }
    static const double* profile (Engine& e) { return e.profile; }
    static bool hasProfile (Engine& e) { return e.hasProfile; }
    static bool useLearned (Engine& e) { return e.useLearned; }
    static const ChunkRing& ring (Engine& e) { return e.ring; }
    static double learnSecs (Engine& e) { return e.learnSecs; }
    static const RoomTail& roomTail (Engine& e) { return e.roomTail; }
    static const double* pathInUse (Engine& e) { return e.pathInUse(); }
    static double riseGain (Engine& e) { return e.rise.gain(); }
};
}

namespace enginetest
{
constexpr double pi = 3.14159265358979323846;

using tarvelo::defaultSettings;

struct Rig
{
    tarvelo::Engine engine;
    std::vector<float> params = defaultSettings();
    double rate;
    // Computed once, in the constructor: a test that changes the quality in params later has to
    // call computeLatency() again.
    int latency = 0;

    explicit Rig (double sampleRate = 48000.0, int quality = 1) : rate (sampleRate)
    {
        params[tarvelo::setting::quality] = (float) quality;
        engine.prepare (rate, 512, 2);
        latency = engine.computeLatency (params.data());
    }

    /** Processes left/right in place, in blocks; side may be null. */
    void process (std::vector<float>& left, std::vector<float>& right,
                  const std::vector<float>* sideLeft = nullptr, const std::vector<float>* sideRight = nullptr,
                  int block = 512)
    {
        // The left length rules: right and any side signal must be at least as long, since their
        // pointers advance unchecked.
        const int n = (int) left.size();
        qv::HostInfo host;
        for (int o = 0; o < n; o += block)
        {
            const int m = std::min (block, n - o);
            float* chans[2] { left.data() + o, right.data() + o };
            // The buffer refers to the vectors' own samples, so the engine's output overwrites the
            // input without a copy.
            juce::AudioBuffer<float> buffer (chans, 2, m);
            engine.setSideChain (sideLeft != nullptr ? sideLeft->data() + o : nullptr,
                                 sideRight != nullptr ? sideRight->data() + o : nullptr);
            engine.process (buffer, params.data(), host);
        }
    }

    /** Mono convenience: the same signal in both channels; returns the left output. */
    std::vector<float> run (std::vector<float> in, const std::vector<float>* side = nullptr, int block = 512)
    {
        // The input is taken by value, so the caller's signal stays intact for comparison; side
        // feeds only the left side-chain input.
        auto right = in;
        process (in, right, side, nullptr, block);
        return in;
    }

    void set (const char* key, bool value)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("type", "set");
        o->setProperty ("k", key);
        o->setProperty ("v", value);
        engine.receive (juce::var (o));
    }

    juce::var report()
    {
        juce::DynamicObject::Ptr o (new juce::DynamicObject());
        engine.report (*o);
        return juce::var (o.get());
    }
};

inline std::vector<float> sine (int n, double hz, double rate, double amp = 1.0)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = (float) (amp * std::sin (2.0 * pi * hz * i / rate));
    return v;
}

inline std::vector<float> silence (int n) { return std::vector<float> ((size_t) n, 0.0f); }

/** White-ish noise from a fixed seed (linear congruential, so it is the same everywhere). */
inline std::vector<float> noise (int n, double amp, unsigned seed = 1)
{
    std::vector<float> v ((size_t) n);
    unsigned x = seed;
    for (auto& s : v)
    {
        x = x * 1664525u + 1013904223u;
        // Unsigned arithmetic wraps, and dropping the low 8 bits leaves 0 .. 16777215, which maps
        // to -1 up to just below 1: an x >> 8 of 12582912 gives 0.5 times amp.
        s = (float) (amp * ((double) (x >> 8) / 8388608.0 - 1.0));
    }
    return v;
}

inline std::vector<float> scaled (const std::vector<float>& v, float g)
{
    auto r = v;
    for (auto& s : r)
        s *= g;
    return r;
}

inline bool allFinite (const std::vector<float>& v)
{
    for (float s : v)
        if (! std::isfinite (s))
            return false;
    return true;
}

/** The learning results a report posts (its "post" array), none if it has none. */
inline juce::Array<juce::var> postsOf (const juce::var& report)
{
    if (auto* a = report["post"].getArray())
        return *a;
    return {};
}

inline juce::var profileMessage (const juce::Array<juce::var>& ratio)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", "profile");
    o->setProperty ("ratio", ratio);
    return juce::var (o);
}

// The count is not checked, so tests can build lists of the wrong length.
inline juce::Array<juce::var> ratioOf (double value, int count = tarvelo::numBands)
{
    juce::Array<juce::var> a;
    for (int i = 0; i < count; ++i)
        a.add (value);
    return a;
}
} // namespace enginetest
