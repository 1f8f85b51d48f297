#include "RenderOptions.h"

#include <cmath>
#include <cstdlib>

namespace tarvelo::render
{

namespace
{

bool readNumber (const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    value = std::strtod (utf8.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite (value);
}

juce::String formatNumber (double v)
{
    if (std::abs (v - std::round (v)) < 1e-9)
        return juce::String ((juce::int64) std::llround (v));
    return juce::String (v, 3).trimCharactersAtEnd ("0");
}

juce::String rangeText (const qv::ParamSpec& spec)
{
    auto text = formatNumber (spec.min) + " to " + formatNumber (spec.max);
    return spec.unit.isNotEmpty() ? text + " " + spec.unit : text;
}

/** A setting that the command line offers: every one but bypass, which
    makes no sense for a file render. */
bool offered (const qv::ParamSpec& spec)
{
    return spec.id != "bypass";
}

juce::Result readSetting (const qv::ParamSpec& spec, const juce::String& text, float& value)
{
    const auto option = "--" + spec.id;

    if (spec.kind == qv::ParamSpec::choice)
    {
        for (int i = 0; i < spec.options.size(); ++i)
        {
            if (spec.options[i].equalsIgnoreCase (text.trim()))
            {
                value = (float) i;
                return juce::Result::ok();
            }
        }
        return juce::Result::fail (option + ": \"" + text + "\" is not one of "
                                   + spec.options.joinIntoString ("|").toLowerCase());
    }

    double v = 0.0;
    if (! readNumber (text, v))
        return juce::Result::fail (option + ": \"" + text + "\" is not a number");

    if (v < spec.min || v > spec.max)
        return juce::Result::fail (option + ": " + text.trim() + " is outside its range " + rangeText (spec));

    value = (float) v;
    return juce::Result::ok();
}

juce::Result readLearnRange (const juce::String& text, double& start, double& end)
{
    const auto colon = text.indexOfChar (':');
    if (colon < 0 || ! readNumber (text.substring (0, colon), start) || ! readNumber (text.substring (colon + 1), end))
        return juce::Result::fail ("--learn: \"" + text + "\" is not START:END in seconds (for example 2.5:8)");

    if (start < 0.0 || end <= start)
        return juce::Result::fail ("--learn: the passage " + text + " must start at 0 s or later and end after it starts");

    return juce::Result::ok();
}

juce::File fileFrom (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

} // namespace

juce::Result parseRenderOptions (const juce::StringArray& args, const EngineKit& kit, RenderOptions& out)
{
    out = RenderOptions();
    out.params = kit.defaults;
    out.demoDir = fileFrom ("tarvelo-demo");

    juce::StringArray positional;
    bool demoDirGiven = false, optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
        {
            positional.add (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        const bool inlineValue = arg.containsChar ('=');
        juce::String value = arg.fromFirstOccurrenceOf ("=", false, false);

        auto takeValue = [&] (juce::String& v) -> juce::Result
        {
            if (inlineValue)
            {
                v = value;
                return juce::Result::ok();
            }
            if (i + 1 >= args.size())
                return juce::Result::fail (name + " needs a value");
            v = args[++i];
            return juce::Result::ok();
        };

        auto takeFile = [&] (juce::File& f) -> juce::Result
        {
            juce::String v;
            auto r = takeValue (v);
            if (r.failed())
                return r;
            if (v.trim().isEmpty())
                return juce::Result::fail (name + " needs a file name");
            f = fileFrom (v);
            return juce::Result::ok();
        };

        juce::Result r = juce::Result::ok();

        if (name == "-o" || name == "--output")             r = takeFile (out.output);
        else if (name == "--reference")                     r = takeFile (out.reference);
        else if (name == "--profile-in")                    r = takeFile (out.profileIn);
        else if (name == "--profile-out")                   r = takeFile (out.profileOut);
        else if (name == "--report")                        r = takeFile (out.report);
        else if (name == "--demo-dir")                      { r = takeFile (out.demoDir); demoDirGiven = true; }
        else if (name == "--listen")
        {
            if (inlineValue)
                return juce::Result::fail ("--listen takes no value");
            out.listen = true;
        }
        else if (name == "--learn")
        {
            juce::String v;
            r = takeValue (v);
            if (r.wasOk())
                r = readLearnRange (v, out.learnStart, out.learnEnd);
            out.learn = true;
        }
        else if (name == "--bits")
        {
            juce::String v;
            r = takeValue (v);
            double b = 0.0;
            if (r.wasOk() && (! readNumber (v, b) || (b != 16 && b != 24 && b != 32)))
                r = juce::Result::fail ("--bits: \"" + v + "\" is not 16, 24 or 32 (32 is floating point)");
            out.bits = (int) b;
        }
        else
        {
            const int index = name.startsWith ("--") ? kit.indexOf (name.substring (2)) : -1;
            if (index < 0 || ! offered (kit.settings[(size_t) index]))
                return juce::Result::fail ("unknown option " + name + " (see --help)");

            juce::String v;
            r = takeValue (v);
            if (r.wasOk())
                r = readSetting (kit.settings[(size_t) index], v, out.params[(size_t) index]);
            out.changed.addIfNotAlreadyThere (kit.settings[(size_t) index].id);
            if (kit.settings[(size_t) index].id == "path")
                out.pathGiven = true;
        }

        if (r.failed())
            return r;
    }

    if (positional.size() > 1)
        return juce::Result::fail ("one INPUT file only; unexpected \"" + positional[1] + "\"");

    if (positional.isEmpty())
    {
        out.demo = true;
        auto needsInput = [&] (bool given, const char* option) -> juce::Result
        {
            return given ? juce::Result::fail (juce::String (option) + " needs an INPUT file (the demo brings its own)")
                         : juce::Result::ok();
        };
        for (auto r : { needsInput (out.output != juce::File(), "-o"),
                        needsInput (out.reference != juce::File(), "--reference"),
                        needsInput (out.learn, "--learn"),
                        needsInput (out.profileIn != juce::File(), "--profile-in"),
                        needsInput (out.profileOut != juce::File(), "--profile-out"),
                        needsInput (out.listen, "--listen") })
            if (r.failed())
                return r;
        return juce::Result::ok();
    }

    if (demoDirGiven)
        return juce::Result::fail ("--demo-dir is for the built-in demo, which runs without an INPUT file");

    out.input = fileFrom (positional[0]);

    if (out.output == juce::File())
    {
        const auto suffix = out.listen ? "-removed" : "-cleaned";
        out.output = out.input.getSiblingFile (out.input.getFileNameWithoutExtension() + suffix + out.input.getFileExtension());
    }

    if (out.learn && out.reference == juce::File())
        return juce::Result::fail ("--learn needs --reference: the bleed path is measured between the channel and the reference");

    if (out.learn && out.profileIn != juce::File())
        return juce::Result::fail ("--learn and --profile-in both give a bleed path; use one of them");

    return juce::Result::ok();
}

juce::String renderUsage (const EngineKit& kit)
{
    juce::String text;
    text << "Usage: tarvelo-render [options] INPUT [-o OUTPUT]\n"
            "       tarvelo-render [--demo-dir DIR] [settings]   (no INPUT: the built-in snare demo)\n\n"
            "Removes the bleed of a neighbouring instrument from INPUT (WAV or AIFF, mono or\n"
            "stereo), using that instrument's own microphone as the reference.\n\n"
            "Files:\n"
            "  -o, --output FILE      where to write (default INPUT-cleaned, or INPUT-removed with --listen)\n"
            "  --reference FILE       the leaking instrument's close mic (mono or stereo, same sample rate)\n"
            "  --learn START:END      learn the bleed path on a passage of bleed only (seconds), then\n"
            "                         render the whole file with it\n"
            "  --profile-out FILE     write the learned bleed path\n"
            "  --profile-in FILE      use a bleed path written before\n"
            "  --listen               write what is taken away instead of the cleaned channel\n"
            "  --report FILE.json     reduction overall and per band, latency, samples, speed\n"
            "  --bits 16|24|32        output sample format (default: the input's; 32 is float, WAV only)\n"
            "  --demo-dir DIR         folder for the demo's files (default ./tarvelo-demo)\n\n"
            "Exit status: 0 done, 1 a file could not be read, written or learned from, 2 the command was wrong.\n"
            "Nothing is written unless the render completes, and never over an input.\n\n"
            "Settings (default in brackets: the plug-in's own):\n";

    for (const auto& spec : kit.settings)
    {
        if (! offered (spec))
            continue;
        const int index = kit.indexOf (spec.id);
        const float def = (size_t) index < kit.defaults.size() ? kit.defaults[(size_t) index] : spec.def;
        juce::String line = "  --" + spec.id;
        juce::String what;
        if (spec.kind == qv::ParamSpec::choice)
        {
            what = spec.options.joinIntoString ("|").toLowerCase()
                 + " [" + spec.options[juce::jlimit (0, spec.options.size() - 1, (int) def)].toLowerCase() + "]";
        }
        else
        {
            what = rangeText (spec) + " [" + formatNumber (def) + "]";
        }
        text << line.paddedRight (' ', 25) << what << "\n";
    }
    return text;
}

} // namespace tarvelo::render
