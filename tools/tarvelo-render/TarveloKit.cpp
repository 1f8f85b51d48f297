#include "EngineKit.h"
#include "tarvelo/engine/Engine.h"
#include "tarvelo/engine/EngineSettings.h"

namespace tarvelo::render
{

EngineKit makeTarveloKit()
{
    EngineKit kit;
    kit.make = [] { return std::unique_ptr<qv::Engine> (std::make_unique<tarvelo::Engine>()); };
    kit.settings = tarvelo::engineSettings();
    for (const auto& spec : kit.settings)
        kit.defaults.push_back (spec.def);
    return kit;
}

} // namespace tarvelo::render
