/*
 * Carries traffic between the page and the processor. Incoming messages go through handle, which
 * applies parameter, gesture, text and engine messages itself and hands the rest back as a Request
 * for the caller to act on. Outgoing state is assembled by writeState in one reused writer from
 * parameter values, the engine's report and the processor's meters. The list of grabbed ids links
 * grab with endAllGestures, so that each gesture begun is ended once.
 */
#include "PageBridge.h"
#include "ShellProcessor.h"

#include <cmath>

namespace qv
{

PageBridge::PageBridge (ShellProcessor& p) : processor (p)
{
    // Reads the processor's product, which must therefore be filled in before the bridge is
    // constructed.
    values.resize (processor.product.paramSpecs.size());
}

PageBridge::Request PageBridge::handle (const juce::var& message)
{
    auto* object = message.getDynamicObject();
    if (object == nullptr || message.isArray())
        return {};

    const auto& type = object->getProperty ("t");
    if (! type.isString())
        return {};
    const auto kind = type.toString();
    // A missing "v" reads as a void var, which fails the type checks below; only "msg" passes it
    // on as it is.
    const auto& v = object->getProperty ("v");
    const auto& idValue = object->getProperty ("id");
    // An id that is no string becomes empty here; the branches that use it test idValue again.
    const auto id = idValue.isString() ? idValue.toString().substring (0, maxIdLength) : juce::String();

    if (kind == "ready")
        return { Request::Kind::ready, 0.0 };

    if (kind == "set")
    {
        if (idValue.isString() && (v.isBool() || v.isInt() || v.isInt64() || v.isDouble()))
            set (id, v);
    }
    else if (kind == "grab")
    {
        if (idValue.isString() && v.isBool())
            grab (id, (bool) v);
    }
    else if (kind == "ui")
    {
        if (v.isString())
            processor.setUiText (v.toString().substring (0, ShellProcessor::maxUiTextLength));
    }
    else if (kind == "msg")
    {
        if (processor.engine != nullptr)
            processor.engine->receive (v);
    }
    else if (kind == "view")
    {
        // Whether the face draws at all; zoom carries it as 1 or 0.
        if (v.isBool())
            return { Request::Kind::view, (bool) v ? 1.0 : 0.0 };
    }
    else if (kind == "zoom")
    {
        if (v.isInt() || v.isInt64() || v.isDouble())
            return { Request::Kind::zoom, (double) v };
    }
    // Applied, malformed and unknown messages all end here, so the caller cannot tell them apart.
    return {};
}

// Takes a value in the setting's own unit, not a 0 to 1 position; true and false count as 1 and 0.
// An unknown id or a value that is not finite changes nothing.
void PageBridge::set (const juce::String& id, const juce::var& v)
{
    const int index = processor.findParameterIndex (id);
    const double value = v.isBool() ? ((bool) v ? 1.0 : 0.0) : (double) v;
    if (index < 0 || ! std::isfinite (value))
        return;

    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
        return;

    const auto& spec = processor.product.paramSpecs[(size_t) index];
    auto limited = (float) value;
    limited = limited < spec.min ? spec.min : juce::jmin (limited, spec.max);

    // The parameter's own range snaps to a legal value (a whole choice index).
    const auto& range = parameter->getNormalisableRange();
    // The host expects a 0 to 1 position, so the value is snapped first and then converted: on a
    // three-option choice 1.4 snaps to 1 and is sent as 0.5.
    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (limited)));
}

void PageBridge::grab (const juce::String& id, bool on)
{
    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
        return;

    // A repeated "on" or an "off" without a grab is ignored, which keeps begin and end calls
    // paired for each parameter.
    const bool held = grabbedIds.contains (id);
    if (on && ! held)
    {
        grabbedIds.add (id);
        parameter->beginChangeGesture();
    }
    else if (! on && held)
    {
        grabbedIds.removeString (id);
        parameter->endChangeGesture();
    }
}

void PageBridge::endAllGestures()
{
    for (auto& id : grabbedIds)
        if (auto* parameter = processor.parameters.getParameter (id))
            parameter->endChangeGesture();
    // Emptied so that a late release from the page, or a second call, does not end a gesture
    // twice.
    grabbedIds.clear();
}

// Rebuilds the whole text in the shared writer, so the returned reference changes with the next
// call. Every key must be followed by exactly one value, and each begin by its end.
const std::string& PageBridge::writeState (bool full, double clip)
{
    auto& w = writer;
    w.clear();
    w.beginObject();

    const auto& specs = processor.product.paramSpecs;
    values.resize (specs.size());
    // Skipped without settings, when data() may be null.
    if (! values.empty())
        processor.copyParameterValues (values.data());

    w.key ("p");
    w.beginObject();
    for (size_t i = 0; i < specs.size(); ++i)
    {
        w.key (specs[i].id.toRawUTF8());
        const auto x = values[i];
        if (specs[i].kind == ParamSpec::toggle)
            w.boolean (x > 0.5f);
        else if (specs[i].kind == ParamSpec::choice)
            w.integer (std::isfinite (x) ? (juce::int64) std::lround (x) : 0);
        else
            w.number (x);
    }
    w.endObject();

    // A fresh object each time, as report expects an empty one; without an engine "x" is still
    // written, as an empty object.
    juce::DynamicObject::Ptr report (new juce::DynamicObject());
    if (processor.engine != nullptr)
        processor.engine->report (*report);
    w.key ("x");
    w.value (juce::var (report.get()));

    // Reading and zeroing in one atomic step keeps a peak stored in between from being lost. It
    // also means a second reader would take peaks away from this one.
    w.key ("peak");    w.number (processor.peak.exchange (0.0f));
    w.key ("rms");     w.number (processor.rms.load());
    w.key ("clip");    w.number (clip);
    w.key ("bpm");     w.number (processor.bpm.load());
    w.key ("playing"); w.boolean (processor.playing.load());
    w.key ("ppq");     w.number (processor.ppq.load());
    w.key ("hasPos");  w.boolean (processor.hasPosition.load());

    if (full)
    {
        w.key ("ui");         w.string (processor.getUiText().substring (0, ShellProcessor::maxUiTextLength));
        w.key ("sr");         w.number (processor.getSampleRate());
        w.key ("latency");    w.number ((double) processor.getLatencySamples());
        w.key ("standalone"); w.boolean (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    }

    w.endObject();
    return w.text();
}

} // namespace qv
