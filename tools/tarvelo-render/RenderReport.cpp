/*
 * Turns the results of a run into JSON text. toJson walks the entries, has fileObject build one
 * object for each, and adds the counts and session figures after the list. An entry that failed
 * carries only its names, its error and its warnings, as fileObject returns before it reaches the
 * measurements. Measured doubles pass through number, so a figure without a finite value can't
 * spoil the JSON.
 */
#include "RenderReport.h"

#include <cmath>

namespace tarvelo::render
{

namespace
{

juce::var text (const std::string& bytes) { return juce::String::fromUTF8 (bytes.c_str()); }
// JSON has no infinity or NaN, so a non-finite value becomes an empty var, which is written as
// null.
juce::var number (double v) { return std::isfinite (v) ? juce::var (v) : juce::var(); }

juce::var fileObject (const RenderReport::FileEntry& e)
{
    auto* root = new juce::DynamicObject();
    // Holds a reference from here on, so the object lives through both returns while root stays a
    // plain pointer.
    juce::var keep (root);
    root->setProperty ("ok", e.ok);
    root->setProperty ("input", e.input == "-" ? juce::var ("-") : text (e.input));
    root->setProperty ("output", text (e.output));
    root->setProperty ("reference", e.reference.empty() ? juce::var() : text (e.reference));

    juce::Array<juce::var> warnings;
    for (const auto& w : e.warnings)
        warnings.add (text (w));

    if (! e.ok)
    {
        root->setProperty ("error", text (e.error));
        root->setProperty ("warnings", warnings);
        return keep;
    }

    const auto& s = e.stats;
    // 96000 samples per channel at 48000 Hz give 2 seconds; a rate of 0 gives 0 rather than a
    // division by zero.
    const double duration = e.sampleRate > 0 ? (double) s.samples / e.sampleRate : 0.0;
    root->setProperty ("listen", e.listen);
    root->setProperty ("format", text (e.format));
    root->setProperty ("sampleRate", number (e.sampleRate));
    root->setProperty ("channels", e.channels);
    root->setProperty ("samples", (juce::int64) s.samples);
    root->setProperty ("seconds", number (duration));
    root->setProperty ("latency", s.latency);
    root->setProperty ("engineReduction", number (s.engineReduction));
    root->setProperty ("engineReductionWhere", s.engineWhereReference ? "reference" : "sound");
    root->setProperty ("measuredChange", number (s.measuredChange));
    // These share the object with the fixed keys, so a key already set above would have its value
    // replaced.
    for (const auto& [key, value] : e.extra)
        root->setProperty (juce::Identifier (key.c_str()), number (value));

    juce::Array<juce::var> hz, bands;
    for (int b = 0; b < RenderStats::numBands; ++b)
    {
        // The bands are evenly spaced in pitch: b = 0 gives 20 Hz, b = 95 gives 20 * 1000 = 20000
        // Hz.
        hz.add (20.0 * std::pow (1000.0, b / 95.0));
        bands.add (number (s.bandReduction[(size_t) b]));
    }
    root->setProperty ("bandHz", hz);
    root->setProperty ("engineBandReduction", bands);
    root->setProperty ("windows", (juce::int64) s.windows);
    root->setProperty ("referenceWindows", (juce::int64) s.referenceWindows);
    root->setProperty ("renderSeconds", number (e.renderSeconds));
    root->setProperty ("realTimeFactor", number (duration / std::max (1e-9, e.renderSeconds)));

    auto* settings = new juce::DynamicObject();
    for (const auto& [spec, v] : e.settings)
    {
        // The float is rounded to an index and held within the options: with three of them, 1.6
        // picks index 2, and so does 7.
        if (spec.kind == qv::ParamSpec::choice)
            settings->setProperty (spec.id, spec.options[std::clamp (juce::roundToInt (v), 0, spec.options.size() - 1)].toLowerCase());
        else
            settings->setProperty (spec.id, number (v));
    }
    root->setProperty ("settings", juce::var (settings));

    if (e.learn)
        root->setProperty ("learn", juce::Array<juce::var> { e.learn->first, e.learn->second });
    if (! e.profileIn.empty())
        root->setProperty ("profileIn", text (e.profileIn));
    root->setProperty ("warnings", warnings);
    return keep;
}

} // namespace

std::string RenderReport::toJson() const
{
    auto* root = new juce::DynamicObject();
    juce::var json (root);
    juce::Array<juce::var> list;
    int failed = 0;
    for (const auto& f : files)
    {
        list.add (fileObject (f));
        failed += f.ok ? 0 : 1;
    }
    root->setProperty ("files", list);
    root->setProperty ("succeeded", (int) files.size() - failed);
    root->setProperty ("failed", failed);
    root->setProperty ("jobs", jobs);
    root->setProperty ("renderSeconds", number (sessionSeconds));
    return (juce::JSON::toString (json, false, 6) + "\n").toStdString();
}

} // namespace tarvelo::render
