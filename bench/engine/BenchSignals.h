// The benchmarks' material: a snare-like channel with hat-like bleed, the hat
// on the side-chain (its right side with a little snare), from a fixed seed.
#pragma once
#include <cmath>
#include <random>
#include <vector>

namespace qvbench
{
struct Signals
{
    std::vector<float> main, side, sideRight;
    explicit Signals (int n) : main ((size_t) n), side ((size_t) n), sideRight ((size_t) n)
    {
        std::mt19937 rng (7);
        std::normal_distribution<float> g (0.0f, 1.0f);
        float prev = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float hatEnv = std::exp (-(float) (i % 7200) / 1500.0f);
            const float noise = g (rng);
            const float hat = 0.3f * (noise - prev) * hatEnv;
            prev = noise;
            const float snare = 0.5f * std::sin (0.0245f * (float) i) * std::exp (-(float) (i % 28800) / 4000.0f);
            side[(size_t) i] = hat;
            sideRight[(size_t) i] = 0.9f * hat + 0.05f * snare;
            main[(size_t) i] = snare + 0.2f * hat;
        }
    }
};
} // namespace qvbench
