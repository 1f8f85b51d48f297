#include "PathTimeline.h"

#include <algorithm>
#include <cmath>

namespace tarvelo::render
{

PathTimeline PathTimeline::measure (const EngineKit& kit, const std::vector<float>& params, SampleReader& channel,
                                    SampleReader& reference)
{
    PathTimeline t;
    auto engine = kit.make();
    constexpr int block = 512;
    engine->prepare (channel.sampleRate(), block, 2);
    engine->computeLatency (params.data());
    std::vector<float> left (block), right (block), sideLeft (block), sideRight (block);
    float* channels[] = { left.data(), right.data() };
    const qv::HostInfo host;
    qv::Engine::WindowFigures figures;
    const auto length = channel.length();
    for (std::int64_t pos = 0; pos < length; pos += block)
    {
        const int n = (int) std::min ((std::int64_t) block, length - pos);
        channel.read (pos, n, left.data(), right.data());
        reference.read (pos, n, sideLeft.data(), sideRight.data());
        engine->setSideChain (sideLeft.data(), sideRight.data());
        juce::AudioBuffer<float> buffer (channels, std::min (2, channel.channels()), n);
        engine->process (buffer, params.data(), host);
        // Taken after every block, so that every window is published.
        if (! engine->takeWindowFigures (figures) || figures.numBands != bands || ! figures.reference)
            continue;
        std::array<float, bands> p;
        for (int b = 0; b < bands; ++b)
        {
            p[(size_t) b] = figures.pathDb[b] <= -60.0f ? 0.0f : std::pow (10.0f, figures.pathDb[b] / 10.0f);
            // A learned path holds at most +6 dB: a path above it (a reference
            // recorded far quieter than its bleed) stays the adaptive one's.
            if (p[(size_t) b] > maxHandedOver)
                return {};
        }
        if (t.path.empty() || p != t.path.back())
        {
            t.at.push_back (pos + n);
            t.path.push_back (p);
        }
    }
    return t;
}

void PathTimeline::feed (qv::Engine& engine, std::int64_t pos, int n, double sampleRate)
{
    if (at.empty())
        return;
    const auto ahead = pos + n + (std::int64_t) std::llround (leadSeconds * sampleRate);
    // The last change heard by then; before the first, the first.
    const auto next = std::upper_bound (at.begin(), at.end(), ahead);
    const auto i = next == at.begin() ? (std::size_t) 0 : (std::size_t) (next - at.begin() - 1);
    if (i == fed)
        return;
    fed = i;
    juce::Array<juce::var> ratio;
    for (float v : path[i])
        ratio.add ((double) v);
    auto* message = new juce::DynamicObject();
    message->setProperty ("type", "profile");
    message->setProperty ("ratio", ratio);
    engine.receive (juce::var (message));
}

} // namespace tarvelo::render
