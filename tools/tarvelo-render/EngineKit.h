#pragma once

#include <functional>
#include <memory>
#include <vector>
#include "Shared/dsp/ParamSpec.h"
#include "Shared/dsp/QvEngine.h"

namespace tarvelo::render
{

/** What the renderer needs to know about the engine it drives: a way to make
    a fresh one, its settings table (ids, ranges, parameter-vector order) and
    the values every setting starts from. */
struct EngineKit
{
    std::function<std::unique_ptr<qv::Engine>()> make;
    std::vector<qv::ParamSpec> settings;
    std::vector<float> defaults;

    int indexOf (const juce::String& id) const
    {
        for (size_t i = 0; i < settings.size(); ++i)
            if (settings[i].id == id)
                return (int) i;
        return -1;
    }
};

/** The spectral bleed remover with the plug-in's Lite defaults. */
EngineKit makeTarveloKit();

} // namespace tarvelo::render
