#pragma once

#include "Shared/vst3/ProductInfo.h"

namespace tarvelo
{

/** The page's eighteen files as the build embedded them, each under its plain
    file name, in the order the editor searches them. */
qv::ResourceTable pageResources();

} // namespace tarvelo
