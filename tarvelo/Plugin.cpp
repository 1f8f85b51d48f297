#include "Plugin.h"
#include "PageResources.h"
#include "tarvelo/engine/Engine.h"
#include "tarvelo/engine/EngineSettings.h"

namespace qv
{

namespace
{
// Full positions the Lite exposes, in host order, with their display names.
struct LiteSetting
{
    int fullIndex;
    const char* name;
};

constexpr LiteSetting liteSettings[] = {
    { tarvelo::setting::strength, "Strength" },
    { tarvelo::setting::reduction, "Reduction" },
    { tarvelo::setting::bypass, "Bypass" },
};

// Fixed for the Lite: Reference mode, adaptive path, Normal quality; no
// reference offset, the unity level cap, no room tail (the engine still
// measures the offset and reports it).
constexpr std::pair<int, float> pinned[] = {
    { tarvelo::setting::mode, 0.0f },
    { tarvelo::setting::path, 0.0f },
    { tarvelo::setting::quality, 1.0f },
    { tarvelo::setting::offset, 0.0f },
    { tarvelo::setting::capMode, 0.0f },
    { tarvelo::setting::tail, 0.0f },
};
} // namespace

ParamMap makeLiteParamMap()
{
    ParamMap map;

    map.base = tarvelo::defaultSettings();

    for (auto [index, value] : pinned)
        if (index < (int) map.base.size())
            map.base[(size_t) index] = value;

    for (int i = 0; i < (int) std::size (liteSettings); ++i)
        map.routes.emplace_back (i, ParamMap::storeAt (liteSettings[i].fullIndex));

    return map;
}

ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.designWidth = 900;
    info.designHeight = 560;

    const auto full = tarvelo::engineSettings();

    for (auto& lite : liteSettings)
    {
        auto spec = full[(size_t) lite.fullIndex];
        spec.name = lite.name;
        info.paramSpecs.push_back (spec);
    }

    info.bypassId = "bypass";
    info.engineOwnsBypass = true;
    info.hasSidechain = true;
    info.wantsMidi = false;
    info.outputOnly = false;
    info.midiOnly = false;
    info.resources = tarvelo::pageResources();
    info.makeEngine = tarvelo::makeLiteEngine;
    return info;
}

} // namespace qv

namespace tarvelo
{

std::unique_ptr<qv::Engine> makeLiteEngine()
{
    return std::make_unique<qv::LiteEngine> (qv::makeLiteParamMap(), std::make_unique<Engine>());
}

} // namespace tarvelo
