// engine-render: raw float32 in, raw float32 out, through tarvelo::Engine.
//
//   engine-render [--rate HZ] [--side] [--block N] [--settings V0,V1,...]
//                 [--learn-on SAMPLE]... [--learn-off SAMPLE]...  < in.f32 > out.f32
//   engine-render --demo [--rate HZ] > demo.f32
//   engine-render --play-demo SECONDS [--settings ...] --reports FILE [--report-ms MS] > out.f32
//   engine-render --table > settings.json
//
// Input frames are interleaved main left, main right (and side left, side
// right with --side); output frames are left, right. The settings are in the
// engine's vector order: at least the base settings, the ones not given at
// their defaults (which leave the recording settings neutral). The learn switch is set at the given sample
// positions, each block being cut there. --demo writes the built-in "snare"
// demo: all of main, then all of side. --play-demo takes no input: it plays
// that demo looped (the hat on the side-chain) for the given seconds.
// --reports writes what the editor would push to the page as "x": one JSON
// line {"t": seconds, "x": report} every MS of audio (33.3 by default, the
// editor's push rate), from the engine's own report. --table prints the
// engine's settings table as JSON, for the page twin's tests: {"base": the
// number of base settings, "settings": [{id, name, kind, min, max, def,
// unit, taper, options, formerOptions}, ...] in vector order}.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "tarvelo/engine/Engine.h"
#include "tarvelo/engine/EngineSettings.h"
#include "tarvelo/SnareDemo.h"
#include "Shared/vst3/JsonWriter.h"

namespace
{

int fail (const std::string& message)
{
    std::fprintf (stderr, "engine-render: %s\n", message.c_str());
    return 2;
}

bool parseNumber (const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod (text, &end);
    return end != text && *end == '\0';
}

bool parseSettings (const std::string& text, std::vector<float>& out)
{
    out.clear();
    size_t start = 0;
    while (start <= text.size())
    {
        const auto comma = text.find (',', start);
        const auto piece = text.substr (start, comma == std::string::npos ? std::string::npos : comma - start);
        double v = 0;
        if (! parseNumber (piece.c_str(), v))
            return false;
        out.push_back ((float) v);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out.size() >= (size_t) tarvelo::setting::baseCount && out.size() <= (size_t) tarvelo::setting::count;
}

/** The settings not given (the recording settings, neutral) at their defaults. */
void padSettings (std::vector<float>& settings)
{
    const auto table = tarvelo::engineSettings();
    for (size_t i = settings.size(); i < table.size(); ++i)
        settings.push_back (table[i].def);
}

/** The settings table as JSON (see the top of this file). */
std::string tableJson()
{
    static const char* const kinds[] { "number", "choice", "toggle" };
    qv::JsonWriter json;
    json.beginObject();
    json.key ("base");
    json.integer (tarvelo::setting::baseCount);
    json.key ("settings");
    json.beginArray();
    for (const auto& spec : tarvelo::engineSettings())
    {
        json.beginObject();
        json.key ("id");
        json.string (spec.id);
        json.key ("name");
        json.string (spec.name);
        json.key ("kind");
        json.string (kinds[std::clamp (spec.kind, 0, 2)]);
        json.key ("min");
        json.number (spec.min);
        json.key ("max");
        json.number (spec.max);
        json.key ("def");
        json.number (spec.def);
        json.key ("unit");
        json.string (spec.unit);
        json.key ("taper");
        json.integer (spec.taper);
        for (auto [key, list] : { std::pair { "options", &spec.options }, std::pair { "formerOptions", &spec.formerOptions } })
        {
            json.key (key);
            json.beginArray();
            for (const auto& option : *list)
                json.string (option);
            json.endArray();
        }
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return json.text();
}

bool writeAll (const std::vector<float>& data)
{
    return std::fwrite (data.data(), sizeof (float), data.size(), stdout) == data.size();
}

void setLearn (tarvelo::Engine& engine, bool on)
{
    auto* message = new juce::DynamicObject();
    message->setProperty ("type", "set");
    message->setProperty ("k", "learn");
    message->setProperty ("v", on);
    engine.receive (juce::var (message));
}

} // namespace

int main (int argc, char** argv)
{
    double rate = 48000.0;
    bool side = false, demo = false;
    int block = 128;
    std::vector<float> settings = tarvelo::defaultSettings();
    std::vector<std::pair<long, bool>> toggles;
    double playSeconds = 0, reportMs = 1000.0 / 30.0;
    std::string reportPath;

    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        double v = 0;
        if (a == "--side") side = true;
        else if (a == "--demo") demo = true;
        else if (a == "--table") return std::printf ("%s\n", tableJson().c_str()) > 0 ? 0 : fail ("cannot write");
        else if (a == "--rate" && hasValue && parseNumber (argv[++i], v) && v >= 8000 && v <= 384000) rate = v;
        else if (a == "--block" && hasValue && parseNumber (argv[++i], v) && v >= 1 && v <= 65536) block = (int) v;
        else if (a == "--settings" && hasValue && parseSettings (argv[++i], settings)) {}
        else if (a == "--play-demo" && hasValue && parseNumber (argv[++i], v) && v > 0 && v <= 3600) playSeconds = v;
        else if (a == "--reports" && hasValue) reportPath = argv[++i];
        else if (a == "--report-ms" && hasValue && parseNumber (argv[++i], v) && v >= 1 && v <= 10000) reportMs = v;
        else if ((a == "--learn-on" || a == "--learn-off") && hasValue && parseNumber (argv[++i], v) && v >= 0)
            toggles.emplace_back ((long) v, a == "--learn-on");
        else
            return fail ("bad argument '" + a + "' (see the comment at the top of EngineRender.cpp)");
    }

    padSettings (settings);

    if (demo)
    {
        const auto d = tarvelo::makeSnareDemo (rate);
        return writeAll (d.main) && writeAll (d.side) ? 0 : fail ("cannot write");
    }

    if (playSeconds > 0)
        side = true;
    const int inChannels = side ? 4 : 2;
    std::vector<float> input;
    if (playSeconds > 0)
    {
        const auto d = tarvelo::makeSnareDemo (rate);
        const auto n = (size_t) std::llround (playSeconds * rate);
        input.resize (n * 4);
        for (size_t i = 0; i < n; ++i)
        {
            const auto at = i % d.main.size();
            input[i * 4] = input[i * 4 + 1] = d.main[at];
            input[i * 4 + 2] = input[i * 4 + 3] = d.side[at];
        }
    }
    else
    {
        float chunk[4096];
        size_t got = 0;
        while ((got = std::fread (chunk, sizeof (float), 4096, stdin)) > 0)
            input.insert (input.end(), chunk, chunk + got);
    }
    if (input.size() % (size_t) inChannels != 0)
        return fail ("input is not a whole number of frames");
    const long frames = (long) (input.size() / (size_t) inChannels);

    std::stable_sort (toggles.begin(), toggles.end(), [] (auto& x, auto& y) { return x.first < y.first; });

    tarvelo::Engine engine;
    engine.prepare (rate, block, 2);
    engine.computeLatency (settings.data());

    juce::AudioBuffer<float> buffer (2, block);
    std::vector<float> sideL ((size_t) block), sideR ((size_t) block), output ((size_t) frames * 2);
    qv::HostInfo host;
    size_t next = 0;

    std::FILE* reports = nullptr;
    if (! reportPath.empty() && (reports = std::fopen (reportPath.c_str(), "w")) == nullptr)
        return fail ("cannot write " + reportPath);
    const double reportEvery = reportMs * 0.001 * rate;
    double nextReport = reportEvery;
    qv::JsonWriter json;

    for (long pos = 0; pos < frames;)
    {
        while (next < toggles.size() && toggles[next].first <= pos)
            setLearn (engine, toggles[next++].second);
        long end = std::min (frames, pos + block);
        if (next < toggles.size())
            end = std::min (end, std::max (pos + 1, toggles[next].first));
        const int m = (int) (end - pos);

        buffer.setSize (2, m, false, false, true);
        for (int i = 0; i < m; ++i)
        {
            const float* f = &input[(size_t) (pos + i) * (size_t) inChannels];
            buffer.setSample (0, i, f[0]);
            buffer.setSample (1, i, f[1]);
            if (side)
            {
                sideL[(size_t) i] = f[2];
                sideR[(size_t) i] = f[3];
            }
        }
        engine.setSideChain (side ? sideL.data() : nullptr, side ? sideR.data() : nullptr);
        engine.process (buffer, settings.data(), host);
        for (int i = 0; i < m; ++i)
        {
            output[(size_t) (pos + i) * 2] = buffer.getSample (0, i);
            output[(size_t) (pos + i) * 2 + 1] = buffer.getSample (1, i);
        }
        pos = end;
        // Reports fall between blocks, as the editor's timer does.
        if (reports != nullptr && (double) pos >= nextReport)
        {
            nextReport += reportEvery * std::floor (((double) pos - nextReport) / reportEvery + 1.0);
            juce::DynamicObject::Ptr x (new juce::DynamicObject());
            engine.report (*x);
            json.clear();
            json.beginObject();
            json.key ("t");
            json.number ((double) pos / rate);
            json.key ("x");
            json.value (juce::var (x.get()));
            json.endObject();
            std::fprintf (reports, "%s\n", json.text().c_str());
        }
    }
    if (reports != nullptr && std::fclose (reports) != 0)
        return fail ("cannot write " + reportPath);
    return writeAll (output) ? 0 : fail ("cannot write");
}
