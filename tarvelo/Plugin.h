#pragma once

#include <memory>
#include "Shared/vst3/LiteEngine.h"
#include "Shared/vst3/ProductInfo.h"

namespace qv
{

/** The Lite's mapping onto the full engine: base = every setting's default
    with mode, path and quality pinned to Reference, Adaptive and Normal;
    strength, reduction and bypass are stored at full positions 0, 1, 14. */
ParamMap makeLiteParamMap();

} // namespace qv

namespace tarvelo
{

/** The product's engine: a qv::LiteEngine that owns a tarvelo::Engine. */
std::unique_ptr<qv::Engine> makeLiteEngine();

} // namespace tarvelo
