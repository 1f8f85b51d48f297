#include "EngineKit.h"
#include "tarvelo/Plugin.h"
#include "tarvelo/engine/Engine.h"
#include "tarvelo/engine/EngineSettings.h"

namespace tarvelo::render
{

EngineKit makeTarveloKit()
{
    EngineKit kit;
    kit.make = [] { return std::unique_ptr<qv::Engine> (std::make_unique<tarvelo::Engine>()); };
    kit.settings = tarvelo::engineSettings();

    // Start where the plug-in does: the Lite's full vector, in which every
    // setting the Lite does not expose is fixed.
    kit.defaults = qv::makeLiteParamMap().base;
    if (kit.defaults.size() != kit.settings.size())
    {
        kit.defaults.clear();
        for (const auto& spec : kit.settings)
            kit.defaults.push_back (spec.def);
    }
    return kit;
}

} // namespace tarvelo::render
