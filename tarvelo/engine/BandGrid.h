#pragma once

namespace tarvelo
{

/** The fixed band grid of the bleed path and the display: 96 bands with
    centres fc(b) = 20 x 1000^(b / 95) Hz, band 0 at 20 Hz, band 95 at 20 kHz;
    a band runs from fc / sqrt(r) to fc x sqrt(r), r = 1000^(1/95). */
constexpr int numBands = 96;
constexpr double bandLowHz = 20.0;
constexpr double bandHighHz = 20000.0;

/** Centre of band b in Hz. */
double bandCentre (int band) noexcept;

/** Lower and upper edge of band b in Hz. */
double bandLowEdge (int band) noexcept;
double bandHighEdge (int band) noexcept;

} // namespace tarvelo
