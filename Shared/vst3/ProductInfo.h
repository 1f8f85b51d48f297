#pragma once

#include <functional>
#include <memory>
#include "Shared/dsp/ParamSpec.h"
#include "Shared/dsp/QvEngine.h"

namespace qv
{

/** One embedded page file, served by its plain file name. */
struct ResourceEntry
{
    const char* fileName = nullptr;
    const unsigned char* data = nullptr;
    int size = 0;
};

/** The page's files as the build embedded them. */
struct ResourceTable
{
    const ResourceEntry* entries = nullptr;
    int count = 0;
};

/** The product description from which the shell is built. */
struct ProductInfo
{
    int designWidth = 900;
    int designHeight = 660;
    std::vector<ParamSpec> paramSpecs;
    juce::String bypassId { "bypass" };
    bool engineOwnsBypass = false;
    bool hasSidechain = false;
    bool wantsMidi = false;
    bool outputOnly = false;
    bool midiOnly = false;
    ResourceTable resources;
    std::function<std::unique_ptr<Engine>()> makeEngine;
};

/** This product's description (defined by the product). */
ProductInfo makeProductInfo();

} // namespace qv
