/*
 * Turns the command line into RenderOptions and writes the help and version texts. The tool's own
 * options stand in one table, which both the parser and the help read; the engine's settings come
 * from the EngineKit with their names, ranges and defaults. parseRenderOptions first walks the
 * arguments and stores each value, then checks how they fit together, so the order of the options
 * makes no difference to those checks. Errors travel as text through every step, and an empty
 * string means that all went well.
 */
#include "RenderOptions.h"

#include <cmath>
#include <cstdlib>
#include <thread>

#ifndef TARVELO_VERSION
 // A build that defines it has to give a quoted string, since renderVersion appends it to a
 // std::string.
 #define TARVELO_VERSION "0"
#endif

namespace tarvelo::render
{

namespace
{

/** A number as people write them: decimal digits with an optional sign,
    point and exponent ("-6", "2.5", "1e3"); no hexadecimal, infinities,
    spaces or other notations that strtod would also take. */
bool isDecimal (const std::string& text)
{
    size_t i = 0, digits = 0;
    // Moves i past a run of digits and returns how many there were; the caller decides whether
    // none is acceptable.
    auto run = [&]
    {
        size_t n = 0;
        while (i < text.size() && std::isdigit ((unsigned char) text[i]))
            ++i, ++n;
        return n;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    digits += run();
    if (i < text.size() && text[i] == '.')
    {
        ++i;
        digits += run();
    }
    // Digits on either side of the point will do: "5." and ".5" pass, "." and "-" do not.
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        // An exponent sign without digits is refused: "1e" and "1e+" fail.
        if (run() == 0)
            return false;
    }
    // Whatever is left over makes it no number: "6 dB" stops at the space, with i at 1 of 4.
    return i == text.size();
}

// value may have been written even when this returns false, so it counts only after true.
bool readNumber (const std::string& text, double& value)
{
    if (! isDecimal (text))
        return false;
    char* end = nullptr;
    value = std::strtod (text.c_str(), &end);
    // "1e999" has a valid form but overflows to infinity, which isfinite refuses.
    return end != nullptr && *end == '\0' && std::isfinite (value);
}

// Whole values are written without a point; others get three decimals with the zeros at the end
// cut off, so 2.5 passes through "2.500" and becomes "2.5". Without the first branch, -6 would end
// as "-6.".
std::string formatNumber (double v)
{
    if (std::abs (v - std::round (v)) < 1e-9)
        return std::to_string ((long long) std::llround (v));
    auto text = juce::String (v, 3).trimCharactersAtEnd ("0");
    return text.toStdString();
}

std::string rangeText (const qv::ParamSpec& spec)
{
    auto text = formatNumber (spec.min) + " to " + formatNumber (spec.max);
    return spec.unit.isNotEmpty() ? text + " " + spec.unit.toStdString() : text;
}

std::string lower (std::string s)
{
    // tolower is undefined for negative values, which a plain char holds for bytes above 127;
    // hence the cast.
    for (auto& c : s)
        c = (char) std::tolower ((unsigned char) c);
    return s;
}

/** A setting that the command line offers: every one but bypass, which
    makes no sense for a file render. */
bool offered (const qv::ParamSpec& spec)
{
    // Both the parser and the help ask this, so bypass is an unknown option in the one and not
    // listed in the other.
    return spec.id != "bypass";
}

// Returns an empty string and sets value, or returns the message and leaves value as it was. A
// choice is stored as the index of its option, so the third option becomes 2.0.
std::string readSetting (const qv::ParamSpec& spec, const std::string& text, float& value)
{
    const auto option = "--" + spec.id.toStdString();

    if (spec.kind == qv::ParamSpec::choice)
    {
        const int i = qv::optionIndex (spec, juce::String (text));
        if (i >= 0)
        {
            value = (float) i;
            return {};
        }
        return option + ": \"" + text + "\" is not one of " + lower (spec.options.joinIntoString ("|").toStdString());
    }

    double v = 0.0;
    if (! readNumber (text, v))
        return option + ": \"" + text + "\" is not a number";
    // Compared as double, before the value is narrowed to float; both ends of the range are
    // allowed.
    if (v < spec.min || v > spec.max)
        return option + ": " + text + " is outside its range " + rangeText (spec);
    value = (float) v;
    return {};
}

// Splits at the first colon: "2.5:8" gives "2.5" and "8". A second colon ends up in the end time,
// where readNumber refuses it, and so does a missing number on either side. start and end may have
// been changed even when an error is returned.
std::string readLearnRange (const std::string& text, double& start, double& end)
{
    const auto colon = text.find (':');
    if (colon == std::string::npos || ! readNumber (text.substr (0, colon), start) || ! readNumber (text.substr (colon + 1), end))
        return "--learn: \"" + text + "\" is not START:END in seconds (for example 2.5:8)";
    if (start < 0.0 || end <= start)
        return "--learn: the passage " + text + " must start at 0 s or later and end after it starts";
    return {};
}

/** A value that names a file: any bytes but none at all. */
std::function<std::string (RenderOptions&, const std::string&)> fileInto (std::string RenderOptions::* member, const char* option)
{
    // The pointer to member lets one function serve every option that names a file. option is kept
    // as a bare pointer, so it has to outlive the returned function, as a string literal does.
    return [member, option] (RenderOptions& o, const std::string& v) -> std::string
    {
        if (v.empty())
            return std::string (option) + " needs a file name (it was given an empty one)";
        o.*member = v;
        return {};
    };
}

// Can only switch a member on, so giving the option twice changes nothing; the text passed in is
// ignored.
std::function<std::string (RenderOptions&, const std::string&)> flag (bool RenderOptions::* member)
{
    return [member] (RenderOptions& o, const std::string&) -> std::string
    {
        o.*member = true;
        return {};
    };
}

} // namespace

// A row holds the name, the short name, whether a value follows, how the help shows that value,
// the help text, and the function that checks and stores it. That function returns an error or an
// empty string. The help lists the rows in this order, and a new row is enough for both the parser
// and the help to know the option.
std::vector<OptionSpec> renderOptionTable()
{
    using V = OptionSpec::Value;
    return {
        { "--output", "-o", V::required, "FILE|FOLDER", "where to write: a file (- for standard output), or a folder for several inputs (default INPUT-cleaned)",
          fileInto (&RenderOptions::output, "-o") },
        { "--reference", "", V::required, "FILE", "the leaking instrument's close mic (mono or stereo, same sample rate)",
          fileInto (&RenderOptions::reference, "--reference") },
        { "--no-reference", "", V::none, "", "there is no reference: pass the channel through (reference mode) or gate it (--mode gate)",
          flag (&RenderOptions::noReference) },
        { "--auto", "", V::none, "", "measure the reference's offset, level and room tail first, print them and render with them, following rises of the bleed (settings given by hand stay)",
          flag (&RenderOptions::autoAnalyse) },
        { "--pairs", "", V::required, "FILE", "a list of CHANNEL<tab>REFERENCE lines (names relative to the list's folder; # starts a comment)",
          fileInto (&RenderOptions::pairs, "--pairs") },
        { "--format", "", V::required, containerNames(), "output file format (default: the input's; or the ending of -o)",
          [] (RenderOptions& o, const std::string& v) -> std::string
          {
              if (! containerFromName (v, o.format))
                  return "--format: \"" + v + "\" is not one of " + containerNames();
              // Set only once the name has been accepted; it tells a format given by hand from the
              // default one.
              o.containerGiven = true;
              return {};
          } },
        { "--bits", "", V::required, "8|16|24|32|float|double", "output samples (default: the input's; 8 to 32 are integers)",
          [] (RenderOptions& o, const std::string& v) -> std::string
          {
              if (! encodingFromName (v, o.format.encoding))
                  return "--bits: \"" + v + "\" is not 8, 16, 24, 32 (integers), float or double";
              o.encodingGiven = true;
              return {};
          } },
        { "--learn", "", V::required, "START:END", "learn the bleed path on a passage of bleed only (seconds), then render the whole file with it",
          [] (RenderOptions& o, const std::string& v) { o.learn = true; return readLearnRange (v, o.learnStart, o.learnEnd); } },
        { "--profile-out", "", V::required, "FILE", "write the learned bleed path", fileInto (&RenderOptions::profileOut, "--profile-out") },
        { "--profile-in", "", V::required, "FILE", "use a bleed path written before", fileInto (&RenderOptions::profileIn, "--profile-in") },
        { "--listen", "", V::none, "", "write what is taken away instead of the cleaned channel", flag (&RenderOptions::listen) },
        { "--report", "", V::required, "FILE.json", "the figures as JSON (one report for all files of a session)",
          fileInto (&RenderOptions::report, "--report") },
        { "--no-clobber", "", V::none, "", "never replace an existing output", flag (&RenderOptions::noClobber) },
        { "--salvage", "", V::none, "", "render a damaged input up to what is really there (with a warning)", flag (&RenderOptions::salvage) },
        { "--jobs", "-j", V::required, "N", "files rendered at once in a session (default: the number of cores)",
          [] (RenderOptions& o, const std::string& v) -> std::string
          {
              double n = 0;
              // The range is tested before the cast to int. "2.5" is refused, while "1e2" is a
              // whole number and gives 100.
              if (! readNumber (v, n) || n < 1 || n > 256 || n != std::floor (n))
                  return "--jobs: \"" + v + "\" is not a whole number from 1 to 256";
              o.jobs = (int) n;
              return {};
          } },
        { "--progress", "", V::required, "lines|bar|none", "a line per finished file, one overall bar (on a terminal), or quiet",
          [] (RenderOptions& o, const std::string& v) -> std::string
          {
              if (v == "lines") o.progress = RenderOptions::Progress::lines;
              else if (v == "bar") o.progress = RenderOptions::Progress::bar;
              else if (v == "none") o.progress = RenderOptions::Progress::none;
              else return "--progress: \"" + v + "\" is not lines, bar or none";
              return {};
          } },
        { "--demo", "", V::optional, "[FOLDER]", "render the built-in snare demo into FOLDER (default ./tarvelo-demo); it replaces only files it wrote there",
          [] (RenderOptions& o, const std::string& v) -> std::string
          {
              // --demo, --version and --help all write action, so the last one given decides.
              o.action = RenderOptions::Action::demo;
              if (! v.empty())
                  o.demoDir = v;
              return {};
          } },
        { "--overwrite", "", V::none, "", "let --demo replace files of its names in FOLDER that it did not write itself",
          flag (&RenderOptions::overwrite) },
        { "--version", "", V::none, "", "print the version", [] (RenderOptions& o, const std::string&) { o.action = RenderOptions::Action::version; return std::string(); } },
        { "--help", "-h", V::none, "", "this text", [] (RenderOptions& o, const std::string&) { o.action = RenderOptions::Action::help; return std::string(); } },
    };
}

// Fills out and returns an empty string, or returns the first error found and leaves out partly
// filled. out.params starts as a copy of the defaults, and a setting's value goes to the index
// that the setting has in kit.settings, so the two have to keep the same order.
std::string parseRenderOptions (const std::vector<std::string>& args, const EngineKit& kit, RenderOptions& out)
{
    out = RenderOptions();
    out.params = kit.defaults;
    // No arguments at all is not an error here; the action tells the caller to show how the tool
    // is used.
    if (args.empty())
    {
        out.action = RenderOptions::Action::usage;
        return {};
    }

    const auto table = renderOptionTable();
    bool optionsEnded = false;

    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // A lone "-" is an input (standard input), and after "--" everything is, so a file called
        // "-x.wav" can still be named.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-")
        {
            out.inputs.push_back (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Only long options are split at "=", and only at the first one, so a value may contain
        // more of them. "--cap=3" gives "--cap" and "3", while "-o=x" is looked up whole and is
        // unknown.
        const auto eq = arg.rfind ("--", 0) == 0 ? arg.find ('=') : std::string::npos;
        const auto name = arg.substr (0, eq);
        const bool inlineValue = eq != std::string::npos;
        const auto inlineText = inlineValue ? arg.substr (eq + 1) : std::string();

        // Stays null when no row has this name; the name may then still be an engine setting. It
        // points into table, which lives until the function returns.
        const OptionSpec* spec = nullptr;
        for (const auto& s : table)
            if (name == s.name || (! s.alias.empty() && name == s.alias))
                spec = &s;

        std::string value;
        if (spec != nullptr && spec->value == OptionSpec::Value::none)
        {
            if (inlineValue)
                return spec->name + " takes no value";
        }
        else if (spec != nullptr && spec->value == OptionSpec::Value::optional)
        {
            // An optional value is taken from the next argument only if that does not begin with a
            // dash: "--demo out" takes "out", "--demo --overwrite" takes nothing. An input file
            // right after --demo would therefore be read as its folder.
            if (inlineValue)
                value = inlineText;
            else if (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-'))
                value = args[++i];
        }
        else
        {
            // Engine settings are looked up without their two dashes, and only when the table had
            // no such name, so the tool's own options come first.
            const int index = spec == nullptr && name.rfind ("--", 0) == 0 ? kit.indexOf (juce::String::fromUTF8 (name.c_str() + 2)) : -1;
            // The index is tested before it is used: -1 must not reach kit.settings.
            if (spec == nullptr && (index < 0 || ! offered (kit.settings[(size_t) index])))
                return "unknown option " + name + " (see --help)";
            // A required value is the next argument whatever it looks like, so that "--offset -6"
            // works with a negative number. It also means that "-o --listen" writes to a file
            // called "--listen".
            if (inlineValue)
                value = inlineText;
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return name + " needs a value";

            if (spec == nullptr)
            {
                const auto& setting = kit.settings[(size_t) index];
                if (auto error = readSetting (setting, value, out.params[(size_t) index]); ! error.empty())
                    return error;
                // Noted even when the value equals the default, so changed says what was given by
                // hand, not what differs.
                out.changed.push_back (setting.id.toStdString());
                if (setting.id == "path")
                    out.pathGiven = true;
                continue;
            }
        }

        if (auto error = spec->apply (out, value); ! error.empty())
            return error;
    }

    using A = RenderOptions::Action;
    // Leaves before the checks below, so --help needs no input file. A faulty option has already
    // been reported by the loop above.
    if (out.action == A::help || out.action == A::version)
        return {};

    if (out.action == A::demo)
    {
        // Each entry pairs "was it given" with its name for the message; the first one given in
        // this order is reported.
        const std::pair<bool, const char*> needsInput[] = {
            { ! out.inputs.empty(), "an INPUT file" }, { ! out.output.empty(), "-o" }, { ! out.reference.empty(), "--reference" },
            { ! out.pairs.empty(), "--pairs" }, { out.learn, "--learn" }, { ! out.profileIn.empty(), "--profile-in" },
            { ! out.profileOut.empty(), "--profile-out" }, { out.listen, "--listen" } };
        for (const auto& [given, what] : needsInput)
            if (given)
                return std::string ("--demo brings its own files; ") + what + " is for rendering your own";
        return {};
    }

    // The demo has returned by now, so --overwrite can only have come with a render.
    if (out.overwrite)
        return "--overwrite is for --demo; a render replaces its output unless --no-clobber says not to";

    if (out.inputs.empty() && out.pairs.empty())
        return "no INPUT file given (tarvelo-render INPUT --reference FILE; --demo renders the built-in demo)";

    // Counts the reference and each input: "-" for both gives 2, and the second reader would find
    // nothing left.
    int stdinUses = out.reference == "-" ? 1 : 0;
    for (const auto& in : out.inputs)
        stdinUses += in == "-" ? 1 : 0;
    if (stdinUses > 1)
        return "standard input (-) can be read only once";

    if (out.output == "-" && out.report == "-")
        return "-o - and --report - both want standard output; send one of them into a file";

    if (out.isBatch())
    {
        if (stdinUses > 0)
            return "standard input (-) is for a single INPUT, not for a session of several";
        if (out.output == "-")
            return "-o - (standard output) takes a single render, not a session of several";
        if (out.learn && ! out.profileOut.empty())
            return "--profile-out writes one file, and a session learns one path per file; leave it out";
    }
    else if (out.inputs[0] == "-" && out.output.empty())
    {
        // Standard input has no name from which the default output name could be made.
        return "reading standard input needs -o (a file, or - for standard output)";
    }

    // A pairs list is enough, since its lines bring their own references.
    if (out.learn && out.reference.empty() && out.pairs.empty())
        return "--learn needs --reference: the bleed path is measured between the channel and the reference";
    if (out.learn && ! out.profileIn.empty())
        return "--learn and --profile-in both give a bleed path; use one of them";

    if (out.noReference && ! out.reference.empty())
        return "--no-reference and --reference contradict each other; give one of them";
    const int mode = kit.indexOf ("mode");
    // A choice is held as the index of its option in a float, so it is rounded before the
    // comparison. Index 1 is the gate, which needs no reference. If the engine has no such
    // setting, the index is negative and gate stays false.
    const bool gate = mode >= 0 && juce::roundToInt (out.params[(size_t) mode]) == 1;
    if (out.reference.empty() && out.pairs.empty() && ! out.noReference && ! gate)
        return "no --reference: give the leaking instrument's close mic (--reference FILE), or --no-reference to pass the channel through";
    return {};
}

// Puts the help together from three sources: fixed text, the option table and the engine's
// settings. Names, ranges and defaults in the two lists therefore follow the code that parses
// them.
std::string renderUsage (const EngineKit& kit)
{
    std::string text =
        "Usage: tarvelo-render [options] INPUT --reference FILE [-o OUTPUT]\n"
        "       tarvelo-render [options] INPUT... --reference FILE -o FOLDER\n"
        "       tarvelo-render [options] --pairs LIST -o FOLDER\n"
        "       tarvelo-render --demo [FOLDER]\n\n"
        "Removes the bleed of a neighbouring instrument from INPUT (mono or stereo: WAV, RF64,\n"
        "Wave64, AIFF, CAF, FLAC, Ogg Vorbis or Opus), using that instrument's own microphone\n"
        "as the reference. The output keeps the input's format, sample format, rate and\n"
        "metadata (bext with its time reference, INFO tags, cue and loop points) unless told\n"
        "otherwise. INPUT - reads standard input, -o - writes standard output.\n\n"
        "Options:\n";

    for (const auto& o : renderOptionTable())
    {
        auto line = "  " + (o.alias.empty() ? std::string() : o.alias + ", ") + o.name + (o.metavar.empty() ? "" : " " + o.metavar);
        // The help text starts in column 26. "  --listen" has 10 characters and is filled up with
        // spaces; "  -o, --output FILE|FOLDER" has exactly 26, so its help goes on the next line.
        if (line.size() < 26)
            line.resize (26, ' ');
        else
            line += "\n" + std::string (26, ' ');
        text += line + o.help + "\n";
    }

    // Written by hand, unlike the lists around it, so a change to the exit status or to a report
    // field has to be repeated here. The signal figures are 128 plus the signal: 1, 2 and 15 give
    // 129, 130 and 143.
    text += "\nExit status: 0 done, 1 a file could not be read, written or learned from (in a session:\n"
            "any file), 2 the command was wrong, 129/130/143 stopped by SIGHUP/SIGINT/SIGTERM.\n"
            "Nothing is written unless its render completes, and never over an input.\n\n"
            "The report (--report), one shape for one file and for a session:\n"
            "  {\"files\": [FILE...], \"succeeded\": N, \"failed\": N, \"jobs\": N, \"renderSeconds\": S}\n"
            "  FILE: \"ok\", \"input\", \"output\", \"reference\" (null without), \"warnings\"; if it failed \"error\";\n"
            "  if rendered \"format\", \"sampleRate\", \"channels\", \"samples\", \"seconds\", \"latency\" (samples),\n"
            "  \"listen\", \"engineReduction\" (dB: the engine's own measure of the bleed it took from the\n"
            "  channel before mix and output gain, as the plug-in's \"Shadows cleared\" reads it) over the\n"
            "  windows \"engineReductionWhere\" says (\"reference\": the reference sounded; \"sound\": none\n"
            "  did, the channel sounded), \"measuredChange\" (dB: the file\n"
            "  written against the input, measured on its samples; negative is quieter),\n"
            "  \"engineBandReduction\" (dB per band, at \"bandHz\"), \"windows\", \"referenceWindows\",\n"
            "  \"renderSeconds\", \"realTimeFactor\", \"settings\" (every engine setting), \"learn\" and\n"
            "  \"profileIn\" when used; --demo adds \"nearerToSnare\" (dB).\n\n"
            "Engine settings (default in brackets: the plug-in's own):\n";

    for (const auto& spec : kit.settings)
    {
        if (! offered (spec))
            continue;
        const int index = kit.indexOf (spec.id);
        // Falls back to the setting's own default when the kit's list is shorter. A negative index
        // becomes a huge unsigned number and takes the same way out.
        const float def = (size_t) index < kit.defaults.size() ? kit.defaults[(size_t) index] : spec.def;
        auto line = "  --" + spec.id.toStdString();
        std::string what;
        // The default of a choice is an index as well; it is rounded and clamped so that it always
        // picks an existing option.
        if (spec.kind == qv::ParamSpec::choice)
            what = lower (spec.options.joinIntoString ("|").toStdString())
                 + " [" + lower (spec.options[std::clamp (juce::roundToInt (def), 0, spec.options.size() - 1)].toStdString()) + "]";
        else
            what = rangeText (spec) + " [" + formatNumber (def) + "]";
        if (line.size() < 25)
            line.resize (25, ' ');
        text += line + what + "\n";
    }
    text += "\nFor recordings as they come (each neutral at its default; --auto measures the first three\n"
            "and turns --follow on):\n"
            "  --offset  the time by which the reference arrives after its bleed in the channel (negative:\n"
            "            before it); a late reference is met by delaying the channel (the output stays aligned),\n"
            "            an early one by delaying the reference\n"
            "  --cap     relative: the adaptive bleed path may rise above 0 dB by the measured level of the\n"
            "            bleed against the reference, for a reference recorded quieter than its own bleed\n"
            "  --tail    the room's 60 dB decay time: a second bleed term follows the reference's slow decay\n"
            "            with its own adapted path (0 = off)\n"
            "  --follow  on: the adaptive bleed path rises within about half a second when the bleed grows\n"
            "            (a player or a mic moved), judged where the reference alone explains the channel\n";
    return text;
}

// Names the audio library's version beside the tool's own, as the library reports it.
std::string renderVersion()
{
    return std::string ("tarvelo-render ") + TARVELO_VERSION + " (Orlent Tarvelo Lite's engine; " + audioLibraryVersion() + ")";
}

} // namespace tarvelo::render
