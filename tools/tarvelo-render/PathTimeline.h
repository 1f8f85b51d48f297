#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>
#include "EngineKit.h"
#include "SampleReader.h"

namespace tarvelo::render
{

/** The bleed path over a whole file, for --auto: a first pass of the engine
    (with the settings the analysis found, following rises) records the path
    it uses, band by band, each time it changes; the render then gives every
    moment the path measured over the playing just after it,
        P(t) = (F(t + lead - s) F(t + lead) F(t + lead + s))^(1/3),
        lead = 0.5 s, s = 0.25 s
    (F: the first pass's path once it has heard the input up to a time,
    which takes two quarter-second chunks to show a rise; the first path it
    found serves before that; the mean of three chunks' paths, in dB, follows
    a moving bleed more closely than one chunk's, whose estimate wanders),
    handed to the engine as a learned path. A step of the bleed is met where it happens instead of a
    chunk or more later, and the first moments get the path that the first
    quarter second of playing shows. The plug-in never does this: it cannot
    hear ahead. */
class PathTimeline
{
public:
    static constexpr int bands = 96;
    static constexpr double leadSeconds = 0.5;
    static constexpr double spreadSeconds = 0.25;
    static constexpr float maxHandedOver = 4.0f;     // what the engine takes as a learned path

    /** The first pass over channel and reference (from their start, in
        blocks as the render's); empty when the engine reported no path, or
        one above what a learned path may hold. */
    static PathTimeline measure (const EngineKit& kit, const std::vector<float>& params, SampleReader& channel,
                                 SampleReader& reference);

    PathTimeline() = default;
    PathTimeline (PathTimeline&&) noexcept;
    PathTimeline& operator= (PathTimeline&&) noexcept;
    ~PathTimeline();

    bool empty() const noexcept { return count == 0; }
    std::size_t changes() const noexcept { return count; }

    /** Before the block [pos, pos + n) of the render: hands the engine the
        path for the block when it differs from the last one handed over. */
    void feed (qv::Engine& engine, std::int64_t pos, int n, double sampleRate);

    /** Empty, or why the path stopped being handed over during the render. */
    const std::string& failure() const noexcept { return failed; }

private:
    struct Change
    {
        std::int64_t at;                        // input samples heard when the path took effect
        std::array<float, bands> path;          // linear power ratios
    };
    // A change every quarter second or so, 3 MB an hour: they go to a
    // private temporary file in pages of this many, so any length fits in
    // the same memory. Without such a file they stay in memory.
    static constexpr std::size_t perPage = 1024;

    bool add (std::int64_t at, const std::array<float, bands>& path);
    bool finishWriting();
    bool keepInMemory();
    const Change* change (std::size_t k);
    bool heardBy (std::int64_t t, std::size_t& i);

    static constexpr std::size_t none = (std::size_t) -1;

    int spool = -1;
    std::vector<Change> page;                   // being written, or the page read last
    std::vector<Change> spare;                  // the page read before it
    std::size_t count = 0, pageFirst = 0, spareFirst = 0;
    std::array<std::size_t, 3> fed { none, none, none };   // the changes last handed over (mixed)
    bool inMemory = false;
    std::string failed;
};

} // namespace tarvelo::render
