#pragma once

namespace qv
{

/** What the song is doing, built once per host block from the play head.
    A plain value: bpm keeps 120 when the host gives no usable tempo, so an
    engine may always compute with it. */
struct HostInfo
{
    double bpm = 120.0;
    bool hasBpm = false;
    bool playing = false;
    bool hasPosition = false;
    double ppq = 0.0;        // quarter notes at the first sample handed over
    int numerator = 4;
    int denominator = 4;
};

} // namespace qv
