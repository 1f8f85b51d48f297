/*
 * Spaces the band centres geometrically and sets each edge half a ratio step away, so neighbouring
 * bands meet without gaps.
 */
#include "BandGrid.h"

#include <cmath>

namespace tarvelo
{

double bandCentre (int band) noexcept
{
    return bandLowHz * std::pow (1000.0, band / 95.0);
}

double bandLowEdge (int band) noexcept
{
    return bandCentre (band) / std::sqrt (std::pow (1000.0, 1.0 / 95.0));
}

double bandHighEdge (int band) noexcept
{
    return bandCentre (band) * std::sqrt (std::pow (1000.0, 1.0 / 95.0));
}

} // namespace tarvelo
