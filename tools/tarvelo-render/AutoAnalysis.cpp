/*
 * Measures a recording against its reference and turns the result into engine settings plus one
 * line of text about them. Both readers are wrapped as callbacks for the analysis, whose findings
 * are laid over a copy of the kit's defaults; a fixed list of settings then goes from that copy
 * into params. Settings given by hand keep their value in params but are still printed. With no
 * reference, or a silent one, params stays as it came.
 */
#include "AutoAnalysis.h"

#include <algorithm>
#include <cmath>
#include "tarvelo/engine/RecordingAnalysis.h"

namespace tarvelo::render
{

std::string analyseForAuto (const EngineKit& kit, const RenderOptions& options, SampleReader& channel,
                            SampleReader* reference, std::vector<float>& params)
{
    if (reference == nullptr)
        return "--auto: no reference, so nothing to measure; rendering with the defaults";
    // 120 seconds at most: at 48000 Hz that is 5,760,000 frames; a shorter file is analysed whole.
    const auto n = (long) std::min<std::int64_t> (channel.length(), (std::int64_t) std::llround (120.0 * channel.sampleRate()));
    // Read from the files a piece at a time (a stream is spooled to one):
    // no copy of the analysed stretch in memory.
    const auto from = [] (SampleReader& file) -> tarvelo::RecordingReader
    {
        // Holds the reader by reference, so the reader must outlive the callback.
        return [&file] (long start, int count, float* left, float* right) { file.read (start, count, left, right); };
    };
    const auto a = tarvelo::analyseRecording (from (channel), from (*reference), n, channel.sampleRate());
    if (! a.hasReference)
        return "--auto: the reference is silent, so nothing to measure; rendering with the defaults";

    // A separate copy, so that the analysis cannot overwrite values set by hand in params.
    auto found = kit.defaults;
    tarvelo::applyAnalysis (a, found.data());
    auto text = std::string ("--auto: ");
    if (a.offset.confidence > 0.0)
        text += "the reference arrives " + juce::String (std::abs (a.offset.offsetMs), 1).toStdString() + " ms "
              + (a.offset.offsetMs >= 0.0 ? "after" : "before") + " its bleed (confidence "
              + juce::String (a.offset.confidence, 2).toStdString() + ")";
    else
        text += "no clear offset between reference and bleed";
    text += ", bleed " + juce::String (a.levelDb, 1).toStdString() + " dB against the reference, "
          + (a.tailMs > 0.0 ? "a room tail of about " + juce::String (juce::roundToInt (a.tailMs)).toStdString() + " ms" : std::string ("no room tail"))
          + "; rendering with";
    for (const char* id : { "offset", "cap", "tail", "diffuse", "smoothing", "strength", "quality", "follow" })
    {
        const int i = kit.indexOf (id);
        // A setting this kit does not have is neither set nor printed.
        if (i < 0)
            continue;
        const auto& spec = kit.settings[(size_t) i];
        const bool byHand = std::find (options.changed.begin(), options.changed.end(), id) != options.changed.end();
        if (! byHand)
            params[(size_t) i] = found[(size_t) i];
        const float v = params[(size_t) i];
        // A choice is rounded and clamped to a valid option index. Numbers lose a trailing zero
        // and point: 12.0 prints as 12, 2.5 stays 2.5.
        text += " --" + std::string (id) + " "
              + (spec.kind == qv::ParamSpec::choice ? spec.options[juce::jlimit (0, spec.options.size() - 1, juce::roundToInt (v))].toLowerCase().toStdString()
                                                    : juce::String (v, 1).trimCharactersAtEnd ("0").trimCharactersAtEnd (".").toStdString())
              + (byHand ? " (by hand)" : "");
    }
    return text;
}

} // namespace tarvelo::render
