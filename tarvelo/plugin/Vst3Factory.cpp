// The module's VST3 entry points. JUCE 7's factory (compiled here as
// juceGetPluginFactory) lists the audio module and the edit controller; the
// proxy below passes everything to it and adds the third class, the
// "Plugin Compatibility Class", whose object tells a host which older class
// ids the audio module replaces (none: an empty list). The audio module it
// hands out is JUCE's behind a thin layer that makes the latency true as
// soon as the host announces the rate (ComponentWithLatencyAtSetup).
#include "NoDefaultDisplay.h"
#include "Vst3BlockPieces.h"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#undef GetPluginFactory

using namespace Steinberg;

// JUCE's own entry point; the SDK header declares it under the new name.
namespace
{

// The interface id of the SDK's IPluginCompatibility (3.7.5 and later); the
// SDK that ships with JUCE 7 predates it.
const TUID compatibilityIid = INLINE_UID (0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);

// JUCE forms its class ids from the manufacturer and plug-in codes; its
// compatibility class takes the second word C0DEF00D.
const TUID compatibilityCid = INLINE_UID (0xABCDEF01, 0xC0DEF00D, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);

constexpr const char* compatibilityCategory = "Plugin Compatibility Class";

class PluginCompatibility
{
public:
    virtual tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) = 0;
    virtual uint32 PLUGIN_API addRef() = 0;
    virtual uint32 PLUGIN_API release() = 0;
    /** Writes the UTF-8 JSON that maps this module's classes to the ones
        they replace. */
    virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;

protected:
    virtual ~PluginCompatibility() = default;
};

/** The reference count of every object we hand to a host; the last release
    deletes it. */
template <typename Interface>
class RefCounted : public Interface
{
public:
    uint32 PLUGIN_API addRef() override { return (uint32) ++refCount; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --refCount;

        if (left == 0)
            delete this;

        return (uint32) left;
    }

protected:
    virtual ~RefCounted() = default;

private:
    std::atomic<int> refCount { 1 };
};

class CompatibilityObject final : public RefCounted<PluginCompatibility>
{
public:
    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (interfaceId, FUnknown_iid) || FUnknownPrivate::iidEqual (interfaceId, compatibilityIid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }


    tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;

        // The SDK's reader refuses an entry whose "Old" list is empty, so a
        // module that replaces nothing writes no entry at all.
        const std::string json = "[]";
        int32 written = 0;
        const auto result = stream->write (const_cast<char*> (json.data()), (int32) json.size(), &written);
        return result == kResultOk && written == (int32) json.size() ? kResultOk : kResultFalse;
    }
};

/** JUCE's audio module with its latency made true at setupProcessing.

    Hosts read getLatencySamples between setupProcessing and setActive (and
    some right after setActive) without running a message loop. JUCE 7's
    wrapper only records the rate in setupProcessing: the latency, which
    depends on the rate (1024 samples at 48 kHz, 2048 above 60 kHz), is
    computed in prepareToPlay inside setActive, and the host hears of it
    through restartComponent from the message thread, later. So once the
    inner setupProcessing accepts a setup, the module is activated and
    deactivated once (prepareToPlay, then releaseResources): the latency
    for the announced rate is in place before the host asks. VST3 calls
    setupProcessing only while inactive, so nothing is processing then.

    A process call longer than setupProcessing announced is handed over in
    pieces (Vst3BlockPieces.h). Every other call and interface goes straight
    to JUCE's object. */
class ComponentWithLatencyAtSetup final : public Vst::IComponent, public Vst::IAudioProcessor
{
public:
    ComponentWithLatencyAtSetup (Vst::IComponent* juceComponent, Vst::IAudioProcessor* juceProcessor)
        : component (juceComponent), processor (juceProcessor) {}

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (interfaceId, FUnknown_iid) || FUnknownPrivate::iidEqual (interfaceId, IPluginBase_iid)
            || FUnknownPrivate::iidEqual (interfaceId, Vst::IComponent_iid))
        {
            addRef();
            *obj = static_cast<Vst::IComponent*> (this);
            return kResultOk;
        }

        if (FUnknownPrivate::iidEqual (interfaceId, Vst::IAudioProcessor_iid))
        {
            addRef();
            *obj = static_cast<Vst::IAudioProcessor*> (this);
            return kResultOk;
        }

        return component->queryInterface (interfaceId, obj);
    }

    uint32 PLUGIN_API addRef() override { return (uint32) ++refCount; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --refCount;

        if (left == 0)
            delete this;

        return (uint32) left;
    }

    // IPluginBase, IComponent
    tresult PLUGIN_API initialize (FUnknown* context) override { return component->initialize (context); }
    tresult PLUGIN_API terminate() override { return component->terminate(); }
    tresult PLUGIN_API getControllerClassId (TUID classId) override { return component->getControllerClassId (classId); }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override { return component->setIoMode (mode); }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override { return component->getBusCount (type, dir); }

    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return component->getBusInfo (type, dir, index, bus);
    }

    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override
    {
        return component->getRoutingInfo (inInfo, outInfo);
    }

    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return component->activateBus (type, dir, index, state);
    }

    tresult PLUGIN_API setActive (TBool state) override { return component->setActive (state); }
    tresult PLUGIN_API setState (IBStream* state) override { return component->setState (state); }
    tresult PLUGIN_API getState (IBStream* state) override { return component->getState (state); }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                           Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        return processor->setBusArrangements (inputs, numIns, outputs, numOuts);
    }

    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
    {
        return processor->getBusArrangement (dir, index, arr);
    }

    tresult PLUGIN_API canProcessSampleSize (int32 symbolicSampleSize) override
    {
        return processor->canProcessSampleSize (symbolicSampleSize);
    }

    uint32 PLUGIN_API getLatencySamples() override { return processor->getLatencySamples(); }

    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override
    {
        const auto result = processor->setupProcessing (setup);

        if (result == kResultOk)
            maxSamplesPerBlock = setup.maxSamplesPerBlock;

        if (result == kResultOk && component->setActive (true) == kResultOk)
            component->setActive (false);

        return result;
    }

    tresult PLUGIN_API setProcessing (TBool state) override { return processor->setProcessing (state); }
    // A block longer than the host announced goes to JUCE in pieces.
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        return qv::processInPieces (*processor, data, maxSamplesPerBlock);
    }
    uint32 PLUGIN_API getTailSamples() override { return processor->getTailSamples(); }

private:
    ~ComponentWithLatencyAtSetup()
    {
        processor->release();
        component->release();
    }

    Vst::IComponent* component;
    Vst::IAudioProcessor* processor;
    // Set in setupProcessing, which VST3 calls only while nothing processes.
    int32 maxSamplesPerBlock = 0;
    std::atomic<int> refCount { 1 };
};

/** Wraps a new JUCE audio module (any interface of it in obj) and hands
    back the wrapper's interfaceId instead; anything else is left alone. */
tresult wrapComponent (FIDString interfaceId, void** obj)
{
    auto* created = static_cast<FUnknown*> (*obj);
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    created->queryInterface (Vst::IComponent_iid, reinterpret_cast<void**> (&component));
    created->queryInterface (Vst::IAudioProcessor_iid, reinterpret_cast<void**> (&processor));

    if (component == nullptr || processor == nullptr)
    {
        if (component != nullptr) component->release();
        if (processor != nullptr) processor->release();
        return kResultOk;
    }

    // The references the wrapper holds now keep JUCE's object alive.
    created->release();
    auto* wrapper = new ComponentWithLatencyAtSetup (component, processor);
    const auto result = wrapper->queryInterface (reinterpret_cast<const int8*> (interfaceId), obj);
    wrapper->release();
    return result;
}

class ProxyFactory;
ProxyFactory* globalFactory = nullptr;

class ProxyFactory final : public RefCounted<IPluginFactory3>
{
public:
    explicit ProxyFactory (IPluginFactory* juceFactory) : inner (juceFactory)
    {
        inner->queryInterface (IPluginFactory2_iid, reinterpret_cast<void**> (&inner2));
        inner->queryInterface (IPluginFactory3_iid, reinterpret_cast<void**> (&inner3));
        innerCount = inner->countClasses();

        PClassInfo2 ours (compatibilityCid, PClassInfo::kManyInstances, compatibilityCategory, JucePlugin_Name,
                          0, "", JucePlugin_Manufacturer, JucePlugin_VersionString, kVstVersionString);
        compatibility2 = ours;
        compatibilityW.fromAscii (ours);
    }

    ~ProxyFactory()
    {
        if (inner3 != nullptr) inner3->release();
        if (inner2 != nullptr) inner2->release();
        inner->release();

        if (globalFactory == this)
            globalFactory = nullptr;
    }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (interfaceId, FUnknown_iid) || FUnknownPrivate::iidEqual (interfaceId, IPluginFactory_iid)
            || (inner2 != nullptr && FUnknownPrivate::iidEqual (interfaceId, IPluginFactory2_iid))
            || (inner3 != nullptr && FUnknownPrivate::iidEqual (interfaceId, IPluginFactory3_iid)))
        {
            addRef();
            *obj = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }


    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return inner->getFactoryInfo (info); }
    int32 PLUGIN_API countClasses() override { return innerCount + 1; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (index < 0 || index > innerCount)
            return kInvalidArgument;

        if (index != innerCount)
            return inner->getClassInfo (index, info);

        if (info == nullptr)
            return kInvalidArgument;

        // PClassInfo2 begins with PClassInfo's fields.
        std::memcpy (static_cast<void*> (info), &compatibility2, sizeof (PClassInfo));
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        if (index < 0 || index > innerCount)
            return kInvalidArgument;

        if (index != innerCount)
            return inner2 != nullptr ? inner2->getClassInfo2 (index, info) : kNotImplemented;

        if (info == nullptr)
            return kInvalidArgument;

        *info = compatibility2;
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        if (index < 0 || index > innerCount)
            return kInvalidArgument;

        if (index != innerCount)
            return inner3 != nullptr ? inner3->getClassInfoUnicode (index, info) : kNotImplemented;

        if (info == nullptr)
            return kInvalidArgument;

        std::memcpy (info, &compatibilityW, sizeof (PClassInfoW));
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString interfaceId, void** obj) override
    {
        if (cid == nullptr || interfaceId == nullptr || obj == nullptr)
            return kInvalidArgument;

        if (! FUnknownPrivate::iidEqual (cid, compatibilityCid))
        {
            const qv::NoDefaultDisplay noDefaultDisplay;
            const auto result = inner->createInstance (cid, interfaceId, obj);
            return result == kResultOk && *obj != nullptr ? wrapComponent (interfaceId, obj) : result;
        }

        auto* object = new CompatibilityObject();
        const auto result = object->queryInterface (reinterpret_cast<const int8*> (interfaceId), obj);
        object->release();
        return result;
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
    }

private:
    IPluginFactory* inner = nullptr;
    IPluginFactory2* inner2 = nullptr;
    IPluginFactory3* inner3 = nullptr;
    int32 innerCount = 0;
    PClassInfo2 compatibility2;
    PClassInfoW compatibilityW;
};

} // namespace

extern "C"
{

SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    if (globalFactory == nullptr)
    {
        auto* juceFactory = juceGetPluginFactory();

        if (juceFactory == nullptr)
            return nullptr;

        globalFactory = new ProxyFactory (juceFactory);
    }
    else
    {
        globalFactory->addRef();
    }

    return globalFactory;
}

} // extern "C"
