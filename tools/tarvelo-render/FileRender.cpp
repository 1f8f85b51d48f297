/*
 * Takes one job from its input files to a committed result. Inputs, paths, format, profile and
 * learning range are checked before the long work starts. The parameters are settled step by step
 * on a copy: the path setting, the automatic analysis, then a path measured over the whole file.
 * The render streams into a pending file, which shares one PendingFiles with the profile and the
 * single report, so they are published together by the commit at the end. Warnings gather in the
 * FileResult along the way.
 */
#include "FileRender.h"
#include "PathTimeline.h"

#include <cmath>
#include "AutoAnalysis.h"
#include "Headline.h"
#include "Paths.h"
#include "PendingFile.h"
#include "RenderTool.h"

namespace tarvelo::render
{

namespace
{

constexpr double progressFromSeconds = 30.0;    // shorter renders finish before a bar helps

juce::String text (const std::string& bytes) { return juce::String::fromUTF8 (bytes.c_str()); }

} // namespace

// Both arguments are kept as references, so they have to outlive the renderer and stay unchanged
// while a render runs.
FileRenderer::FileRenderer (const EngineKit& k, const RenderOptions& o) : kit (k), options (o) {}

FileResult FileRenderer::render (const FileJob& job, const std::function<void (double)>& progress,
                                 RenderReport::FileEntry* entry, RenderReport* report) const
{
    FileResult r;
    // Returns a copy of r, so the warnings gathered up to the failure travel with it.
    auto failed = [&r] (int code, std::string message) { r.code = code; r.error = std::move (message); return r; };

    std::string error;
    auto channel = SampleReader::open (job.input, options.salvage, error);
    if (channel == nullptr)
        return failed (exitFailed, error);
    if (channel->channels() > 2)
        return failed (exitFailed, channel->name() + " has " + std::to_string (channel->channels()) + " channels; mono and stereo files only");
    if (! channel->damage().empty())
        r.warnings.push_back (channel->damage());

    // Stays null when the job names no reference; the steps below take that as a render without
    // one.
    std::unique_ptr<SampleReader> reference;
    if (! job.reference.empty())
    {
        reference = SampleReader::open (job.reference, options.salvage, error);
        if (reference == nullptr)
            return failed (exitFailed, error);
        if (reference->channels() > 2)
            return failed (exitFailed, "the reference " + reference->name() + " has " + std::to_string (reference->channels()) + " channels; mono and stereo only");
        // Channel and reference are read at the same frame positions, so different rates would let
        // them drift apart; nothing here resamples.
        if (reference->sampleRate() != channel->sampleRate())
            return failed (exitFailed, "the reference runs at " + std::to_string (juce::roundToInt (reference->sampleRate())) + " Hz and the input at "
                                       + std::to_string (juce::roundToInt (channel->sampleRate())) + " Hz; resample one of them first");
        if (! reference->damage().empty())
            r.warnings.push_back (reference->damage());
    }

    // checkPaths sets the exit code along with its message, since its refusals do not all have to
    // end in the same code.
    int code = 0;
    if (auto message = checkPaths (options, job, code); ! message.empty())
        return failed (code, message);

    AudioFormat format;
    if (auto message = chooseFormat (options, job, channel->format(), format, r.warnings); ! message.empty())
        return failed (exitUsage, message);

    const double rate = channel->sampleRate();
    const double duration = (double) channel->length() / rate;
    r.rate = rate;
    r.seconds = duration;
    r.channels = channel->channels();

    // At 48000 Hz, an input of 480000 frames and a reference of 432000 give "1.0 s shorter". A
    // longer reference passes without a warning.
    if (reference != nullptr && reference->length() < channel->length())
        r.warnings.push_back ("the reference is " + secondsText ((double) (channel->length() - reference->length()) / rate)
                              + " shorter than the input; it is continued with silence, so its last part is rendered without a reference");

    juce::String state;
    if (auto message = readProfile (state); ! message.empty())
        return failed (exitFailed, message);

    // The small tolerance lets an end typed as the exact length of the file pass in spite of
    // rounding in the division.
    if (options.learn && options.learnEnd > duration + 1e-9)
        return failed (exitFailed, "--learn: the passage ends at " + secondsText (options.learnEnd) + " but " + channel->name() + " is only " + secondsText (duration) + " long");
    if (options.learn && reference == nullptr)
        return failed (exitUsage, "--learn needs a reference for " + channel->name());

    // A copy, because the options are shared by all files of the run while the analysis may set
    // values for this one. The path setting is adjusted first, so the analysis starts from the
    // setting that applies.
    auto params = options.params;
    adjustPath (params, r.warnings);
    if (options.autoAnalyse)
        r.found = analyseForAuto (kit, options, *channel, reference.get(), params);

    // --auto with the path left to it: the path from the whole file, each
    // moment's from the playing just after it (a learned or loaded path, or
    // one given by hand, stays the user's).
    PathTimeline timeline;
    // The whole-file path is measured only if nothing else claims the path setting. The last
    // condition looks for words in the line analyseForAuto returns: a change of wording there
    // would switch this step off without an error.
    const int pathAt = kit.indexOf ("path");
    if (options.autoAnalyse && reference != nullptr && pathAt >= 0 && ! options.learn && ! options.pathGiven
        && options.profileIn.empty() && options.profileOut.empty() && r.found.find ("rendering with") != std::string::npos)
    {
        timeline = PathTimeline::measure (kit, params, *channel, *reference);
        // An empty timeline leaves the path setting as it was, and no block callback is installed
        // below.
        if (! timeline.empty())
        {
            params[(size_t) pathAt] = 1.0f;     // Learned: the path handed over block by block
            r.found += "; the bleed path taken from the whole file (" + std::to_string (timeline.changes()) + " changes)";
        }
    }

    // The clock starts after the analysis and the path measurement, so renderSeconds covers
    // learning, rendering and writing but not those two.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    Renderer renderer (kit);
    if (options.learn)
    {
        // Seconds become the nearest frame: 1.5 s at 48000 Hz is frame 72000. Learning leaves its
        // result in state, which the render loads and --profile-out writes.
        const auto from = (juce::int64) std::llround (options.learnStart * rate);
        const auto to = (juce::int64) std::llround (options.learnEnd * rate);
        auto learned = renderer.learn (params, *channel, *reference, from, to, state);
        if (learned.failed())
            return failed (exitFailed, "--learn " + juce::String (options.learnStart).toStdString() + ":" + juce::String (options.learnEnd).toStdString()
                                       + ": " + learned.getErrorMessage().toStdString());
    }

    PendingFiles pending;
    auto* out = pending.add (job.output, error);
    if (out == nullptr)
        return failed (exitFailed, error);
    std::vector<std::string> dropped;
    // The writer is given the input's length, so the output is set up for as many frames as the
    // channel has.
    auto writer = SampleWriter::create (out->takeDescriptor(), job.output == "-" ? "standard output" : job.output, format, rate,
                                        std::min (2, channel->channels()), channel->length(), channel->metadata(), dropped, error);
    if (writer == nullptr)
        return failed (exitFailed, error);
    if (! dropped.empty())
    {
        // One warning for everything that stays behind.
        std::string what;
        // Joins the names as a sentence would: two give "a and b", three give "a, b and c".
        for (size_t i = 0; i < dropped.size(); ++i)
            what += (i == 0 ? "" : i + 1 == dropped.size() ? " and " : ", ") + dropped[i];
        r.warnings.push_back (writer->format().describe() + " cannot hold " + what + " of " + channel->name() + ", so the output goes without");
    }

    RenderJob render;
    render.params = params;
    render.state = state;
    render.listen = options.listen;
    // The callback holds timeline by reference, which works because timeline lives in this
    // function until the render has returned.
    if (! timeline.empty())
        render.beforeBlock = [&timeline, rate] (qv::Engine& engine, juce::int64 pos, int n) { timeline.feed (engine, pos, n, rate); };
    // Otherwise progress stays empty: a short single render shows none, while a batch reports on
    // each file whatever its length.
    if (duration >= progressFromSeconds || options.isBatch())
        render.progress = progress;
    auto rendered = renderer.render (render, *channel, reference.get(), *writer, r.stats);
    if (rendered.failed())
        return failed (exitFailed, rendered.getErrorMessage().toStdString());
    // A timeline that cannot be read back does not stop the render, so its failure is only picked
    // up here, as a warning.
    if (! timeline.failure().empty())
        r.warnings.push_back ("--auto: " + timeline.failure() + ", so the rest of " + channel->name()
                              + " was rendered with the path handed over last");
    if (! writer->finish())
        return failed (exitFailed, "writing " + job.output + " failed (is the disk full?)");
    if (writer->clippedSamples() > 0)
        r.warnings.push_back (std::to_string (writer->clippedSamples()) + " samples of " + job.output
                              + " went beyond full scale and were clipped (lower --out, or write floats with --bits float)");
    r.format = writer->format().describe();

    if (! options.profileOut.empty())
    {
        // A profile that was loaded is written out again just as a learned one is. The newline
        // added here is trimmed off by readProfile.
        if (state.isEmpty())
            r.warnings.push_back ("--profile-out: no bleed path was learned or loaded, so none is written");
        else if (auto* p = pending.add (options.profileOut, error); p == nullptr || ! p->writeText ((state + "\n").toStdString()))
            return failed (exitFailed, "cannot write " + options.profileOut + (error.empty() ? std::string() : ": " + error));
    }

    r.renderSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    // Has to follow the steps above, as it copies the format, figures, warnings and time as they
    // stand now.
    if (entry != nullptr)
        fillEntry (*entry, job, r, params);

    // A single render's report is complete now and lands with its audio.
    if (entry != nullptr && report != nullptr && ! options.report.empty())
    {
        report->jobs = 1;
        report->sessionSeconds = r.renderSeconds;
        auto* p = pending.add (options.report, error);
        if (p == nullptr || ! p->writeText (report->toJson()))
            return failed (exitFailed, "cannot write " + options.report + (error.empty() ? std::string() : ": " + error));
    }

    if (! pending.commit (options.noClobber, error))
        return failed (exitFailed, error);
    return r;
}

void FileRenderer::fillEntry (RenderReport::FileEntry& e, const FileJob& job, const FileResult& r, const std::vector<float>& params) const
{
    e.input = job.input;
    e.output = job.output;
    e.reference = job.reference;
    e.listen = options.listen;
    e.format = r.format;
    e.sampleRate = r.rate;
    e.channels = std::min (2, r.channels);
    e.stats = r.stats;
    e.renderSeconds = r.renderSeconds;
    e.warnings = r.warnings;
    e.settings.clear();
    // Settings and params are matched by index, so params needs a value for each setting. The
    // values are those rendered with, including what --auto and adjustPath changed.
    for (size_t i = 0; i < kit.settings.size(); ++i)
        e.settings.push_back ({ kit.settings[i], params[i] });
    if (options.learn)
        e.learn = { options.learnStart, options.learnEnd };
    e.profileIn = options.profileIn;
}

// An empty return means success, also when no profile was asked for; state then stays empty.
std::string FileRenderer::readProfile (juce::String& state) const
{
    if (options.profileIn.empty())
        return {};
    std::string content, error;
    if (! readTextFile (options.profileIn, content, error))
        return error;
    const auto trimmed = text (content).trim();
    // The text is checked by loading it into a throwaway engine: if that engine has no state to
    // save afterwards, the text held no profile. The caller's state is set only once this has
    // passed.
    auto probe = kit.make();
    probe->loadState (trimmed);
    if (trimmed.isEmpty() || probe->saveState().isEmpty())
        return options.profileIn + " is not a bleed profile (expected the text --profile-out writes)";
    state = trimmed;
    return {};
}

/** A learned or loaded path is meant to be used: switch the path
    setting to Learned unless the user chose it. */
void FileRenderer::adjustPath (std::vector<float>& params, std::vector<std::string>& warnings) const
{
    const bool havePath = options.learn || ! options.profileIn.empty();
    const int i = kit.indexOf ("path");
    // The choice is stored as a float, so it is rounded before the comparison.
    const bool learned = i >= 0 && juce::roundToInt (params[(size_t) i]) == 1;

    // With --profile-in alone the setting becomes 1, Learned. With --profile-in and --path
    // adaptive the user's choice stands and a warning says the profile goes unused. With --path
    // learned and no profile or learning, the warning tells that there is nothing to use.
    if (havePath && ! options.pathGiven && i >= 0)
        params[(size_t) i] = 1.0f;
    else if (havePath && ! learned)
        warnings.push_back ("--path adaptive: the learned bleed path is loaded but not used");
    else if (! havePath && learned)
        warnings.push_back ("--path learned without --learn or --profile-in: nothing was learned, so the adaptive path is used");
}

} // namespace tarvelo::render
