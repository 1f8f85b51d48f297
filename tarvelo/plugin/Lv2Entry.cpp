// The LV2 entry points hosts call: JUCE's plug-in and UI descriptors, each
// instance wrapped in one of ours.
//
// Display: each instance is made while NoDefaultDisplay holds. The first
// instance starts JUCE's message thread, which opens an X display (":0.0"
// when the host gave none): a headless host would otherwise hang on a server
// that is not its own and die when that server goes away.
//
// Controls: JUCE 7 describes the parameters as patch properties only, and a
// host keeps no value for those (Ardour 7 shows them as 0.0 after a session
// is reopened and never learns a value the plug-in sets). Our description
// (Lv2Description.cmake) gives each parameter a control input port after
// JUCE's ports instead; the values hosts keep and restore are theirs. This
// wrapper applies a port's value when the host changes it, turns the Bypass
// port into JUCE's "enabled" input, and takes JUCE's patch messages for the
// parameters out of its output, since they describe properties no longer
// declared. A restored state wins over the ports as they stand at that
// moment: a session saved before the ports existed keeps its values, and the
// ports take over at the host's next change; Ardour is offered those values
// for its controls through its automation extension. While the plug-in's
// window is open, a value changed in it is written to the host's port, as an
// LV2 UI does, so the host's control follows.
//
// JUCE's own entries are renamed for this file's sake (definitions on the
// LV2 target) and not exported.
#undef lv2_descriptor
#undef lv2ui_descriptor
#include "NoDefaultDisplay.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* juce_lv2ui_descriptor (uint32_t index);

namespace qv
{
// Set by createPluginFilter (PluginEntry.cpp) on the thread that makes the
// plug-in: JUCE's instance does not hand its processor out.
extern thread_local juce::AudioProcessor* pluginCreatedOnThisThread;
} // namespace qv

namespace
{
const LV2_Descriptor& juceDescriptor()
{
    static const LV2_Descriptor* const descriptor = juce_lv2_descriptor (0);
    return *descriptor;
}

const LV2UI_Descriptor& juceUiDescriptor()
{
    static const LV2UI_Descriptor* const descriptor = juce_lv2ui_descriptor (0);
    return *descriptor;
}

template <typename Data>
Data findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return static_cast<Data> ((*f)->data);
    return nullptr;
}

/** One parameter's control port. */
struct Control
{
    juce::RangedAudioParameter* parameter = nullptr;
    juce::String uri; // the patch property JUCE names it by
    LV2_URID urid = 0;
    const float* port = nullptr;
    float seen = 0.0f; // the port's value at the last run
    bool haveSeen = false;
    std::atomic<float> hostValue { std::numeric_limits<float>::quiet_NaN() }; // for the UI
};

struct Instance
{
    LV2_Handle juce = nullptr;
    juce::AudioProcessor* processor = nullptr;
    uint32_t firstControlPort = 0, enabledPort = 0, outPort = 0;
    std::vector<std::unique_ptr<Control>> controls;
    Control* bypass = nullptr;
    const float* hostEnabled = nullptr;
    float enabledForJuce = 1.0f;
    // The Bypass the plug-in runs with: the host's port, or a change made
    // inside the plug-in (the face, a state) until the host's port moves.
    bool bypassOn = false;
    std::atomic<bool> bypassWanted { false }; // for the UI
    LV2_Atom_Sequence* out = nullptr;
    LV2_URID atomSequence = 0, atomObject = 0, atomBlank = 0, atomInt = 0, atomFloat = 0, patchSet = 0, patchProperty = 0;
    LV2_URID hostSetsControl = 0, hostControlPort = 0, hostControlValue = 0;
    uint32_t outCapacity = 0;
    // Runs left in which a value the plug-in took from a state, that its
    // port does not hold, is offered to the host (see offerRestoredValues).
    int offersLeft = 0;
    // Set by a state restore: the ports as they then stand are not news.
    std::atomic<bool> restored { false };

    // Equal but for the rounding of a trip through the normalised value.
    static bool same (const Control& c, float a, float b)
    {
        const auto& range = c.parameter->getNormalisableRange();
        return std::abs (a - b) <= 1.0e-6f * (range.end - range.start);
    }

    Control* controlAt (uint32_t port)
    {
        if (port < firstControlPort || port - firstControlPort >= controls.size())
            return nullptr;
        return controls[port - firstControlPort].get();
    }

    void applyPorts()
    {
        const auto afterRestore = restored.exchange (false);
        if (afterRestore)
            offersLeft = offerRuns;

        for (auto& c : controls)
        {
            if (c->port == nullptr || c.get() == bypass)
                continue;
            const auto value = *c->port;
            if (std::isnan (value))
                continue;
            c->hostValue.store (value, std::memory_order_relaxed);
            if (c->haveSeen && ! afterRestore && value != c->seen)
            {
                const auto& range = c->parameter->getNormalisableRange();
                const auto normalised = c->parameter->convertTo0to1 (juce::jlimit (range.start, range.end, value));
                if (normalised != c->parameter->getValue())
                    c->parameter->setValueNotifyingHost (normalised);
            }
            c->seen = value;
            c->haveSeen = true;
        }

        // JUCE sets its bypass parameter from the "enabled" port every block:
        // the Bypass port bypasses by switching that off. A bypass parameter
        // that no longer holds what JUCE set it to in the last run was changed
        // inside the plug-in (the face's button, a restored state): that
        // holds, and the UI hands it to the host's port, until the host moves
        // the port. While the host has the plug-in disabled, the parameter is
        // JUCE's echo of that and is never taken as a change.
        const auto enabled = hostEnabled == nullptr || *hostEnabled > 0.5f;
        if (bypass != nullptr && bypass->port != nullptr && ! std::isnan (*bypass->port))
        {
            const auto port = *bypass->port;
            bypass->hostValue.store (port, std::memory_order_relaxed);
            const auto juceSet = enabledForJuce < 0.5f;
            const auto parameter = bypass->parameter->getValue() > 0.5f;
            if (bypass->haveSeen && port != bypass->seen)
                bypassOn = port > 0.5f;
            else if (enabled && parameter != juceSet)
                bypassOn = parameter;
            else if (! bypass->haveSeen)
                bypassOn = port > 0.5f;
            bypass->seen = port;
            bypass->haveSeen = true;
            bypassWanted.store (bypassOn, std::memory_order_relaxed);
        }
        enabledForJuce = enabled && ! bypassOn ? 1.0f : 0.0f;
    }

    bool isParameterMessage (const LV2_Atom_Event& event) const
    {
        if (event.body.type != atomObject && event.body.type != atomBlank)
            return false;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event.body);
        if (object->body.otype != patchSet)
            return false;
        const LV2_Atom* property = nullptr;
        lv2_atom_object_get (object, patchProperty, &property, 0);
        if (property == nullptr || property->size != sizeof (LV2_URID))
            return false;
        const auto urid = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
        for (auto& c : controls)
            if (c->urid == urid)
                return true;
        return false;
    }

    // Ardour's automation extension lets a plug-in set its own control
    // ports' values (an "automationController" port, a "finalize" message
    // with the port and its value): after a restore, the values the state
    // gave that the ports do not hold are offered that way, each run for a
    // while (the host may run us before it reads our output), until the
    // ports hold them. Other hosts ignore the message.
    static constexpr int offerRuns = 64;

    void offerRestoredValues()
    {
        if (offersLeft <= 0 || out == nullptr || out->atom.type != atomSequence)
            return;
        --offersLeft;
        auto agree = true;
        for (size_t i = 0; i < controls.size(); ++i)
        {
            auto& c = *controls[i];
            if (&c == bypass || c.port == nullptr || ! c.haveSeen)
                continue;
            const auto value = c.parameter->convertFrom0to1 (c.parameter->getValue());
            if (same (c, value, c.seen))
                continue;
            agree = false;

            struct Message
            {
                LV2_Atom_Event event;
                LV2_Atom_Object_Body object;
                LV2_Atom_Property_Body portKey;
                int32_t port, pad1;
                LV2_Atom_Property_Body valueKey;
                float value;
                uint32_t pad2;
            };
            static_assert (sizeof (Message) % 8 == 0);
            if (sizeof (LV2_Atom) + out->atom.size + sizeof (Message) > outCapacity)
                return;
            Message m {};
            m.event.time.frames = 0;
            m.event.body = { (uint32_t) (sizeof (Message) - sizeof (LV2_Atom_Event)), atomObject };
            m.object = { 0, hostSetsControl };
            m.portKey = { hostControlPort, 0, { sizeof (int32_t), atomInt } };
            m.port = (int32_t) (firstControlPort + i);
            m.valueKey = { hostControlValue, 0, { sizeof (float), atomFloat } };
            m.value = value;
            std::memcpy (reinterpret_cast<uint8_t*> (&out->body) + out->atom.size, &m, sizeof (m));
            out->atom.size += (uint32_t) sizeof (m);
        }
        if (agree)
            offersLeft = 0;
    }

    // JUCE's output, without its patch messages for the parameters.
    void removeParameterMessages()
    {
        // Only a sequence JUCE wrote (else the size is the host's capacity).
        if (out == nullptr || out->atom.type != atomSequence || out->atom.size < sizeof (LV2_Atom_Sequence_Body))
            return;
        auto* const body = reinterpret_cast<uint8_t*> (&out->body);
        auto* const end = body + out->atom.size;
        auto* write = body + sizeof (LV2_Atom_Sequence_Body);

        for (auto* read = write; end - read >= (std::ptrdiff_t) sizeof (LV2_Atom_Event);)
        {
            const auto& event = *reinterpret_cast<const LV2_Atom_Event*> (read);
            const auto size = ((uint64_t) sizeof (LV2_Atom_Event) + event.body.size + 7u) & ~(uint64_t) 7u;
            if (size > (uint64_t) (end - read))
                break;
            if (! isParameterMessage (event))
            {
                if (write != read)
                    std::memmove (write, read, (size_t) size);
                write += size;
            }
            read += size;
        }
        out->atom.size = (uint32_t) (write - body);
    }
};

Instance& instanceOf (LV2_Handle handle) { return *static_cast<Instance*> (handle); }

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath,
                        const LV2_Feature* const* features)
{
    auto* const map = findFeature<const LV2_URID_Map*> (features, LV2_URID__map);
    if (map == nullptr)
        return nullptr;

    auto instance = std::make_unique<Instance>();
    {
        const qv::NoDefaultDisplay noDefaultDisplay;
        qv::pluginCreatedOnThisThread = nullptr;
        instance->juce = juceDescriptor().instantiate (descriptor, sampleRate, bundlePath, features);
        instance->processor = qv::pluginCreatedOnThisThread;
        qv::pluginCreatedOnThisThread = nullptr;
    }
    if (instance->juce == nullptr)
        return nullptr;
    if (instance->processor == nullptr)
    {
        juceDescriptor().cleanup (instance->juce);
        return nullptr;
    }

    // JUCE's ports: the audio ports, then its atom in and out, latency,
    // free-wheeling and enabled; the parameters' ports follow in their order.
    auto& p = *instance->processor;
    const auto audioPorts = (uint32_t) (p.getTotalNumInputChannels() + p.getTotalNumOutputChannels());
    instance->outPort = audioPorts + 1;
    instance->enabledPort = audioPorts + 4;
    instance->firstControlPort = audioPorts + 5;
    for (auto* parameter : p.getParameters())
    {
        auto c = std::make_unique<Control>();
        c->parameter = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (c->parameter == nullptr)
        {
            juceDescriptor().cleanup (instance->juce);
            return nullptr;
        }
        c->uri = juce::String (JucePlugin_LV2URI) + ":" + c->parameter->getParameterID();
        c->urid = map->map (map->handle, c->uri.toRawUTF8());
        if (parameter == p.getBypassParameter())
            instance->bypass = c.get();
        instance->controls.push_back (std::move (c));
    }
    instance->atomSequence = map->map (map->handle, LV2_ATOM__Sequence);
    instance->atomObject = map->map (map->handle, LV2_ATOM__Object);
    instance->atomInt = map->map (map->handle, LV2_ATOM__Int);
    instance->atomFloat = map->map (map->handle, LV2_ATOM__Float);
    instance->hostSetsControl = map->map (map->handle, "http://ardour.org/lv2/automate#finalize");
    instance->hostControlPort = map->map (map->handle, "http://ardour.org/lv2/automate#parameter");
    instance->hostControlValue = map->map (map->handle, "http://ardour.org/lv2/automate#value");
    instance->atomBlank = map->map (map->handle, LV2_ATOM__Blank);
    instance->patchSet = map->map (map->handle, LV2_PATCH__Set);
    instance->patchProperty = map->map (map->handle, LV2_PATCH__property);

    // JUCE reads the enabled value we give it.
    juceDescriptor().connect_port (instance->juce, instance->enabledPort, &instance->enabledForJuce);
    return instance.release();
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& instance = instanceOf (handle);
    if (auto* c = instance.controlAt (port))
    {
        c->port = static_cast<const float*> (data);
        return;
    }
    if (port == instance.enabledPort)
    {
        instance.hostEnabled = static_cast<const float*> (data);
        return;
    }
    if (port == instance.outPort)
        instance.out = static_cast<LV2_Atom_Sequence*> (data);
    juceDescriptor().connect_port (instance.juce, port, data);
}

void activate (LV2_Handle handle) { juceDescriptor().activate (instanceOf (handle).juce); }
void deactivate (LV2_Handle handle) { juceDescriptor().deactivate (instanceOf (handle).juce); }

void run (LV2_Handle handle, uint32_t frames)
{
    auto& instance = instanceOf (handle);
    instance.applyPorts();
    // The host gives the output's capacity as its size before a run.
    instance.outCapacity = instance.out != nullptr ? (uint32_t) sizeof (LV2_Atom) + instance.out->atom.size : 0;
    juceDescriptor().run (instance.juce, frames);
    instance.removeParameterMessages();
    instance.offerRestoredValues();
}

void cleanup (LV2_Handle handle)
{
    std::unique_ptr<Instance> instance (&instanceOf (handle));
    juceDescriptor().cleanup (instance->juce);
}

const LV2_State_Interface* juceState()
{
    static const auto* const state = static_cast<const LV2_State_Interface*> (juceDescriptor().extension_data (LV2_STATE__interface));
    return state;
}

LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                            const LV2_Feature* const* features)
{
    return juceState()->save (instanceOf (handle).juce, store, state, flags, features);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                               uint32_t flags, const LV2_Feature* const* features)
{
    auto& instance = instanceOf (handle);
    const auto status = juceState()->restore (instance.juce, retrieve, state, flags, features);
    instance.restored = true;
    return status;
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return juceState() != nullptr ? &state : nullptr;
    // What else JUCE offers takes no instance (its description writer).
    return juceDescriptor().extension_data (uri);
}

//==============================================================================
/** JUCE's UI, given JUCE's instance where the host gives ours. */
struct Ui
{
    LV2UI_Handle juce = nullptr;
    Instance* instance = nullptr;
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    std::vector<float> written;

    // A value the plug-in holds that the host's port does not is written to
    // the port (for Bypass, the one the plug-in runs with: JUCE's parameter
    // follows "enabled" too).
    void writeChangedValues()
    {
        if (write == nullptr)
            return;
        for (size_t i = 0; i < instance->controls.size(); ++i)
        {
            auto& c = *instance->controls[i];
            const auto host = c.hostValue.load (std::memory_order_relaxed);
            const auto value = &c == instance->bypass ? (instance->bypassWanted.load (std::memory_order_relaxed) ? 1.0f : 0.0f)
                                                      : c.parameter->convertFrom0to1 (c.parameter->getValue());
            if (std::isnan (host))
                continue;
            if (Instance::same (c, value, host))
            {
                written[i] = std::numeric_limits<float>::quiet_NaN();
                continue;
            }
            if (Instance::same (c, value, written[i]))
                continue;
            written[i] = value;
            write (controller, instance->firstControlPort + (uint32_t) i, sizeof (float), 0, &value);
        }
    }
};

Ui& uiOf (LV2UI_Handle handle) { return *static_cast<Ui*> (handle); }

LV2UI_Handle instantiateUi (const LV2UI_Descriptor* descriptor, const char* pluginUri, const char* bundlePath,
                            LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    auto* const instance = findFeature<Instance*> (features, LV2_INSTANCE_ACCESS_URI);
    if (instance == nullptr)
        return nullptr;

    std::vector<LV2_Feature> copies;
    for (auto* f = features; *f != nullptr; ++f)
        copies.push_back (**f);
    std::vector<const LV2_Feature*> pointers;
    for (auto& f : copies)
    {
        if (std::strcmp (f.URI, LV2_INSTANCE_ACCESS_URI) == 0)
            f.data = instance->juce;
        pointers.push_back (&f);
    }
    pointers.push_back (nullptr);

    auto ui = std::make_unique<Ui>();
    ui->instance = instance;
    ui->write = write;
    ui->controller = controller;
    ui->written.assign (instance->controls.size(), std::numeric_limits<float>::quiet_NaN());
    ui->juce = juceUiDescriptor().instantiate (descriptor, pluginUri, bundlePath, write, controller, widget, pointers.data());
    return ui->juce != nullptr ? ui.release() : nullptr;
}

void cleanupUi (LV2UI_Handle handle)
{
    std::unique_ptr<Ui> ui (&uiOf (handle));
    juceUiDescriptor().cleanup (ui->juce);
}

void portEvent (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    juceUiDescriptor().port_event (uiOf (handle).juce, port, size, format, buffer);
}

template <typename Interface>
const Interface* juceUiInterface (const char* uri)
{
    return static_cast<const Interface*> (juceUiDescriptor().extension_data (uri));
}

const void* uiExtensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle handle)
    {
        auto& ui = uiOf (handle);
        const auto result = juceUiInterface<LV2UI_Idle_Interface> (LV2_UI__idleInterface)->idle (ui.juce);
        ui.writeChangedValues();
        return result;
    } };
    static const LV2UI_Resize resize { nullptr, [] (LV2UI_Feature_Handle handle, int width, int height)
    {
        return juceUiInterface<LV2UI_Resize> (LV2_UI__resize)->ui_resize (uiOf (handle).juce, width, height);
    } };
    static const LV2_Options_Interface options {
        [] (LV2_Handle handle, LV2_Options_Option* o)
        { return juceUiInterface<LV2_Options_Interface> (LV2_OPTIONS__interface)->get (uiOf (handle).juce, o); },
        [] (LV2_Handle handle, const LV2_Options_Option* o)
        { return juceUiInterface<LV2_Options_Interface> (LV2_OPTIONS__interface)->set (uiOf (handle).juce, o); }
    };

    const void* const juce = juceUiDescriptor().extension_data (uri);
    if (juce == nullptr)
        return nullptr;
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;
    if (std::strcmp (uri, LV2_OPTIONS__interface) == 0)
        return &options;
    // Anything else must take no handle of ours: nothing unknown is passed on.
    return std::strcmp (uri, LV2_UI__noUserResize) == 0 ? juce : nullptr;
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor = []
    {
        auto d = juceDescriptor();
        d.instantiate = instantiate;
        d.connect_port = connectPort;
        d.activate = activate;
        d.run = run;
        d.deactivate = deactivate;
        d.cleanup = cleanup;
        d.extension_data = extensionData;
        return d;
    }();
    return &descriptor;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2UI_Descriptor descriptor = []
    {
        auto d = juceUiDescriptor();
        d.instantiate = instantiateUi;
        d.cleanup = cleanupUi;
        d.port_event = portEvent;
        d.extension_data = uiExtensionData;
        return d;
    }();
    return &descriptor;
}
