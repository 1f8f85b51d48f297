/*
 * Carries out one run of the tool: parses the arguments, plans a list of FileJob, and renders a
 * single file, a session on several threads, or the demo. renderFile is the core of all three: it
 * opens and checks the inputs, picks the format, measures or learns if asked, renders into
 * temporaries and commits them as its last step. Run holds the options and the report for the
 * whole run. Session workers read the shared options, write to their own slot of the results and
 * take a lock for the console.
 */
#include "RenderTool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <cmath>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include "Paths.h"
#include "PendingFile.h"
#include "RenderOptions.h"
#include "RenderReport.h"
#include "Renderer.h"
#include "tarvelo/engine/RecordingAnalysis.h"
#include "tarvelo/SnareDemo.h"

namespace tarvelo::render
{

namespace
{

// Status 1 is for files that could not be read, written or learned from, 2 for a command that was
// wrong. The usage text promises these values.
constexpr int exitFailed = 1, exitUsage = 2;
constexpr double demoRate = 48000.0;
constexpr double progressFromSeconds = 30.0;    // shorter renders finish before a bar helps

using Container = AudioFormat::Container;
using Encoding = AudioFormat::Encoding;

juce::String text (const std::string& bytes) { return juce::String::fromUTF8 (bytes.c_str()); }

std::string seconds (double s)
{
    return juce::String (s, 1).toStdString() + " s";
}

std::string decibels (double db)
{
    return juce::String (db, 1).toStdString() + " dB";
}

/** Files written as hidden temporaries, moved into place together once
    everything is complete; removed otherwise. */
class PendingFiles
{
public:
    // The pointer stays owned by this object and remains valid when more files are added, because
    // the vector moves the unique_ptrs and not the files. Null means that nothing was added and
    // error says why.
    PendingFile* add (const std::string& target, std::string& error)
    {
        auto file = PendingFile::create (target, error);
        if (file == nullptr)
            return nullptr;
        files.push_back (std::move (file));
        return files.back().get();
    }

    // Moves the files in the order they were added and stops at the first one that fails.
    bool commit (bool noClobber, std::string& error)
    {
        for (auto& f : files)
            if (! f->commit (noClobber, error))
                return false;
        return true;
    }

private:
    // Destroying the vector drops whatever was not committed, which is how the many early returns
    // of renderFile leave no temporaries behind.
    std::vector<std::unique_ptr<PendingFile>> files;
};

/** One channel file to clean, with its reference and where it goes. */
struct FileJob
{
    // An empty reference means there is none; an output of "-" is standard output.
    std::string input, reference, output;
};

/** The outcome of one file; `report` is its part of the JSON report. */
struct FileResult
{
    // 0 when the file was done, otherwise the exit status, with error holding the message.
    // Warnings are kept in both cases.
    int code = 0;
    std::string error;
    std::vector<std::string> warnings;
    RenderStats stats;
    double seconds = 0.0, renderSeconds = 0.0;
    int channels = 0;
    double rate = 0.0;
    std::string format;
    std::string found;      // what --auto measured and set, one line
};

// Lives for one run. The kit and the console are held by reference and must outlive it.
class Run
{
public:
    Run (const EngineKit& k, Console& c) : kit (k), console (c) {}

    int execute (const std::vector<std::string>& args)
    {
        // The kit goes into the parser because the engine's settings are options too, with their
        // ranges and defaults.
        auto error = parseRenderOptions (args, kit, options);
        if (! error.empty())
        {
            console.err << "tarvelo-render: " << error << "\n(tarvelo-render --help lists the options)\n";
            return exitUsage;
        }

        switch (options.action)
        {
            case RenderOptions::Action::usage:
                // Usage without arguments is an error and goes to err; --help was asked for and
                // goes to out with status 0.
                console.err << renderUsage (kit);
                return exitUsage;
            case RenderOptions::Action::help:
                console.out << renderUsage (kit);
                return 0;
            case RenderOptions::Action::version:
                console.out << renderVersion() << "\n";
                return 0;
            case RenderOptions::Action::demo:
                return renderDemo();
            case RenderOptions::Action::render:
                break;
        }

        std::vector<FileJob> jobs;
        if (auto code = planJobs (jobs); code != 0)
            return code;
        // jobs[0] exists: a run that is no session has exactly one input, and planJobs has made
        // one job of it.
        return options.isBatch() ? renderSession (jobs) : renderSingle (jobs[0]);
    }

private:
    int fail (int code, const std::string& message)
    {
        console.err << "tarvelo-render: " << message << "\n";
        return code;
    }

    /** Standard output may carry the audio or the report; then the words go to err. */
    std::ostream& results() { return options.output == "-" || options.report == "-" ? console.err : console.out; }

    int indexOf (const char* id) const { return kit.indexOf (id); }

    float setting (const std::vector<float>& params, const char* id) const
    {
        // An id the kit does not know reads as 0 instead of indexing with -1.
        const int i = indexOf (id);
        return i >= 0 ? params[(size_t) i] : 0.0f;
    }

    //==============================================================================
    /** The files of this run, with their outputs decided. */
    int planJobs (std::vector<FileJob>& jobs)
    {
        // Inputs from the command line come first and share --reference; lines of the pairs list
        // are added after them, so both can be used in one session.
        for (const auto& in : options.inputs)
            jobs.push_back ({ in, options.reference, {} });

        if (! options.pairs.empty())
        {
            std::string list, error;
            if (! readTextFile (options.pairs, list, error))
                return fail (exitFailed, "--pairs: " + error);
            const auto base = folderOf (options.pairs);
            std::istringstream lines (list);
            std::string line;
            // Blank lines and comments are counted too, so the number in a message is the line an
            // editor shows.
            for (int number = 1; std::getline (lines, line); ++number)
            {
                // Lists saved with CRLF line ends would otherwise leave a carriage return in the
                // last file name.
                if (! line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.empty() || line[0] == '#')
                    continue;
                const auto tab = line.find ('\t');
                // Without a tab, the count passed to substr is npos and the whole line is the
                // channel; the reference then comes from the command line.
                const auto channel = line.substr (0, tab);
                const auto reference = tab == std::string::npos ? options.reference : line.substr (tab + 1);
                if (channel.empty() || reference.empty())
                    return fail (exitUsage, "--pairs " + options.pairs + ", line " + std::to_string (number)
                                            + ": expected CHANNEL<tab>REFERENCE (or a channel alone with --reference)");
                // Names in the list are relative to the list's folder, but --reference is relative
                // to the current folder and is passed on unchanged. Reading p[0] relies on the
                // check above that neither name is empty.
                auto local = [&] (const std::string& p) { return p[0] == '/' ? p : joinPath (base, p); };
                jobs.push_back ({ local (channel), tab == std::string::npos ? reference : local (reference), {} });
            }
            if (jobs.empty())
                return fail (exitUsage, "--pairs " + options.pairs + " lists no files");
        }

        // In a session, any -o names a folder. For a single input it does so when the folder
        // exists or the name ends in a slash: "-o out/" makes a folder, while "-o out" writes a
        // file unless a folder of that name is there.
        const bool intoFolder = options.isBatch() ? ! options.output.empty()
                                                  : isFolder (options.output) || (! options.output.empty() && options.output.back() == '/');
        AudioFormat named;
        // A name such as "mix.wav" is refused even when nothing exists there, since a folder with
        // an audio ending is more likely a slip than a wish.
        if (intoFolder && ! isFolder (options.output) && (exists (options.output) || containerFromExtension (options.output, named)))
            return fail (exitUsage, "-o " + options.output + ": several inputs go into a folder; give a folder's name");
        // mkdir makes the last level alone, so the parent folder must exist. The mode is narrowed
        // by the user's umask.
        if (intoFolder && ! isFolder (options.output) && ::mkdir (options.output.c_str(), 0777) != 0)
            return fail (exitFailed, "cannot make the folder " + options.output + ": " + std::strerror (errno));

        for (auto& job : jobs)
        {
            if (! intoFolder && ! options.output.empty())
            {
                job.output = options.output;
                continue;
            }
            const auto name = fileNameOf (job.input);
            const auto ext = extensionOf (name);
            AudioFormat known;
            // A known ending survives unless --format was given. "take.wav" becomes "out/take.wav"
            // in a folder, or "take-cleaned.wav" beside the input. Beside the input, a name
            // without an ending gets ".wav", while an unknown one such as ".xyz" is kept and then
            // refused by chooseFormat.
            const bool keepExtension = ! options.containerGiven && containerFromExtension (name, known);
            if (intoFolder)
                job.output = joinPath (options.output, keepExtension ? name : withoutExtension (name) + options.format.extension());
            else
                job.output = withoutExtension (job.input) + (options.listen ? "-removed" : "-cleaned")
                           + (keepExtension ? ext : options.containerGiven ? options.format.extension() : ext.empty() ? ".wav" : ext);
        }

        // Two inputs written to one file would lose the first.
        for (size_t i = 0; i < jobs.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (isSameFile (jobs[i].output, jobs[j].output))
                    return fail (exitUsage, jobs[j].input + " and " + jobs[i].input + " would both be written to " + jobs[i].output);
        return 0;
    }

    /** The output's format: the input's unless the options or the output's
        name say otherwise, fitted to what the container holds. */
    std::string chooseFormat (const FileJob& job, const AudioFormat& input, AudioFormat& chosen, std::vector<std::string>& warnings)
    {
        // Starts from the input's format and changes parts of it in a fixed order: first the
        // container, then --bits, then an encoding the container can hold, and finally one that
        // can be written.
        chosen = input;
        AudioFormat named;
        if (options.containerGiven)
        {
            chosen.container = options.format.container;
            // Ogg holds both Vorbis and Opus, so the encoding set by --format decides between
            // them; anything other than Opus becomes Vorbis.
            if (chosen.container == Container::ogg)
                chosen.encoding = options.format.encoding == Encoding::opus ? Encoding::opus : Encoding::vorbis;
        }
        else if (job.output == "-")
        {
            // Standard output has no ending to go by, so it is WAV unless --format says otherwise.
            chosen.container = Container::wav;
        }
        else if (containerFromExtension (job.output, named))
        {
            // An ending that fits the input's container leaves that container alone. Ogg needs the
            // second test because a Vorbis input and an Opus name share a container and differ in
            // encoding alone.
            if (! extensionFits (job.output, input.container) || (named.container == Container::ogg && named.encoding != input.encoding))
            {
                chosen.container = named.container;
                if (named.container == Container::ogg)
                    chosen.encoding = named.encoding;
            }
        }
        else if (! extensionOf (job.output).empty())
        {
            // A name without any ending does not come here; it keeps the input's container.
            return "cannot write \"" + extensionOf (job.output) + "\" files; name the output .wav, .aiff, .flac, .ogg, .opus, .caf, .w64 or .rf64, or give --format";
        }

        // Applied after the container is settled, so --bits overrides the encoding taken from the
        // input or from a name.
        if (options.encodingGiven)
            chosen.encoding = options.format.encoding;

        const bool ogg = chosen.container == Container::ogg;
        const bool lossyEncoding = chosen.encoding == Encoding::vorbis || chosen.encoding == Encoding::opus;
        if (ogg && ! lossyEncoding)
        {
            // Describes the encoding as if it were in a WAV file and drops the first five
            // characters, so this depends on the length of what describe() puts before the
            // encoding.
            if (options.encodingGiven)
                return "Ogg holds Vorbis or Opus, not " + AudioFormat { Container::wav, chosen.encoding }.describe().substr (5) + " samples";
            chosen.encoding = Encoding::vorbis;
        }
        else if (! ogg && lossyEncoding)
        {
            // A lossy input has no integer depth to keep. Its decoded samples go out as 32-bit
            // floats, or as 24-bit integers into FLAC, which holds no floats.
            chosen.encoding = chosen.container == Container::flac ? Encoding::pcm24 : Encoding::float32;
        }

        if (! chosen.isWritable())
        {
            // An encoding the user asked for is never swapped: it fails here. One that came from
            // the input falls back, to 24 bits for FLAC, otherwise to floats and then to 24 bits.
            if (options.encodingGiven)
                return "cannot write " + chosen.describe() + "; choose another --bits or --format";
            const auto wanted = chosen;
            chosen.encoding = chosen.container == Container::flac ? Encoding::pcm24 : Encoding::float32;
            if (! chosen.isWritable())
                chosen.encoding = Encoding::pcm24;
            if (! chosen.isWritable())
                return "cannot write " + wanted.describe();
            // No warning when an Ogg input leaves Ogg: the encoding had to change there anyway.
            if (! (input.container == Container::ogg && wanted.container != Container::ogg))
                warnings.push_back (wanted.describe() + " cannot be written, so the output is " + chosen.describe());
        }
        return {};
    }

    //==============================================================================
    /** Every file we write must be none of the files we read, nor another one
        we write; compared on disk, so links and other spellings count. */
    std::string checkPaths (const FileJob& job, int& code)
    {
        // The status for a wrong command is the preset; the two findings about the state of the
        // disk switch it to a failure. The caller should read code only when a message comes back.
        code = exitUsage;
        struct Named { const std::string& file; const char* what; };
        const Named read[] = { { job.input, "the input" }, { job.reference, "the reference" }, { options.profileIn, "the profile" } };
        // Each name is compared with those before it in this list, so a pair is looked at once.
        const Named written[] = { { job.output, "the output" }, { options.profileOut, "--profile-out" }, { options.report, "--report" } };

        for (size_t w = 0; w < std::size (written); ++w)
        {
            const auto& out = written[w];
            if (out.file.empty() || out.file == "-")
                continue;
            if (isFolder (out.file))
                return std::string (out.what) + " " + out.file + " is a folder; give a file name";
            // Symlinks are followed first because a link is written through: the folder that must
            // exist is the one that holds the real file.
            const auto folder = folderOf (resolveTarget (out.file));
            if (! isFolder (folder))
            {
                code = exitFailed;
                return "the folder " + folder + " does not exist";
            }
            for (const auto& in : read)
                if (! in.file.empty() && in.file != "-" && isSameFile (out.file, in.file))
                    return std::string (out.what) + " " + out.file + " is " + in.what + "; refusing to write over it (choose another name with -o)";
            for (size_t o = 0; o < w; ++o)
                if (! written[o].file.empty() && isSameFile (out.file, written[o].file))
                    return std::string (out.what) + " and " + written[o].what + " are the same file";
            // Found here, an existing output costs no rendering time. commit gets the same flag
            // again, since the file may appear while the render runs.
            if (options.noClobber && exists (out.file))
            {
                code = exitFailed;
                return out.file + " exists; --no-clobber leaves it as it is";
            }
        }
        // Sound data on a terminal would be shown as garbage, so the output must be redirected or
        // piped.
        if (job.output == "-" && ::isatty (STDOUT_FILENO) == 1)
            return "-o - writes audio to standard output, which is a terminal here; send it into a file or a program";
        return {};
    }

    // Validates the profile by use: a spare engine loads the text, and if it then has no state to
    // save, the text was no profile. Without --profile-in, state stays empty and the call
    // succeeds.
    std::string readProfile (juce::String& state)
    {
        if (options.profileIn.empty())
            return {};
        std::string content, error;
        if (! readTextFile (options.profileIn, content, error))
            return error;
        // Removes the line end that --profile-out adds after the state.
        const auto trimmed = text (content).trim();
        auto probe = kit.make();
        probe->loadState (trimmed);
        if (trimmed.isEmpty() || probe->saveState().isEmpty())
            return options.profileIn + " is not a bleed profile (expected the text --profile-out writes)";
        state = trimmed;
        return {};
    }

    /** A learned or loaded path is meant to be used: switch the path
        setting to Learned unless the user chose it. */
    void adjustPath (std::vector<float>& params, std::vector<std::string>& warnings) const
    {
        const bool havePath = options.learn || ! options.profileIn.empty();
        const int i = indexOf ("path");
        // Choices are stored as floats, hence the rounding; option 1 of "path" is the learned one.
        const bool learned = i >= 0 && juce::roundToInt (params[(size_t) i]) == 1;

        // With "--learn 2:8" and no --path, the setting becomes 1. With "--path adaptive" as well,
        // the user's choice stays and a warning says that the learned path goes unused.
        if (havePath && ! options.pathGiven && i >= 0)
            params[(size_t) i] = 1.0f;
        else if (havePath && ! learned)
            warnings.push_back ("--path adaptive: the learned bleed path is loaded but not used");
        else if (! havePath && learned)
            warnings.push_back ("--path learned without --learn or --profile-in: nothing was learned, so the adaptive path is used");
    }

    //==============================================================================
    /** Cleans one file; everything it writes is committed only when all of
        it succeeded. `progress` may be empty. */
    FileResult renderFile (const FileJob& job, const std::function<void (double)>& progress, RenderReport::FileEntry* entry)
    {
        // The order is deliberate: inputs, paths, format and profile are checked before the first
        // temporary is made, and the commit comes last. A failure on the way therefore leaves an
        // existing output as it was.
        FileResult r;
        // Returns a copy of r, so the warnings gathered so far reach the user together with the
        // error.
        auto failed = [&r] (int code, std::string message) { r.code = code; r.error = std::move (message); return r; };

        std::string error;
        auto channel = SampleReader::open (job.input, options.salvage, error);
        if (channel == nullptr)
            return failed (exitFailed, error);
        if (channel->channels() > 2)
            return failed (exitFailed, channel->name() + " has " + std::to_string (channel->channels()) + " channels; mono and stereo files only");
        if (! channel->damage().empty())
            r.warnings.push_back (channel->damage());

        std::unique_ptr<SampleReader> reference;
        if (! job.reference.empty())
        {
            reference = SampleReader::open (job.reference, options.salvage, error);
            if (reference == nullptr)
                return failed (exitFailed, error);
            if (reference->channels() > 2)
                return failed (exitFailed, "the reference " + reference->name() + " has " + std::to_string (reference->channels()) + " channels; mono and stereo only");
            // The rates must match exactly, because nothing here resamples and both files are read
            // by sample position.
            if (reference->sampleRate() != channel->sampleRate())
                return failed (exitFailed, "the reference runs at " + std::to_string (juce::roundToInt (reference->sampleRate())) + " Hz and the input at "
                                           + std::to_string (juce::roundToInt (channel->sampleRate())) + " Hz; resample one of them first");
            if (! reference->damage().empty())
                r.warnings.push_back (reference->damage());
        }

        int code = 0;
        if (auto message = checkPaths (job, code); ! message.empty())
            return failed (code, message);

        AudioFormat format;
        if (auto message = chooseFormat (job, channel->format(), format, r.warnings); ! message.empty())
            return failed (exitUsage, message);

        const double rate = channel->sampleRate();
        const double duration = (double) channel->length() / rate;
        r.rate = rate;
        r.seconds = duration;
        r.channels = channel->channels();

        // At 48 kHz, a reference of 384000 samples against an input of 480000 is reported as 2.0 s
        // shorter. A longer one needs no mention.
        if (reference != nullptr && reference->length() < channel->length())
            r.warnings.push_back ("the reference is " + seconds ((double) (channel->length() - reference->length()) / rate)
                                  + " shorter than the input; it is continued with silence, so its last part is rendered without a reference");

        juce::String state;
        if (auto message = readProfile (state); ! message.empty())
            return failed (exitFailed, message);

        // The small tolerance lets an end typed as the file's full length pass when the division
        // by the rate lands a hair below it.
        if (options.learn && options.learnEnd > duration + 1e-9)
            return failed (exitFailed, "--learn: the passage ends at " + seconds (options.learnEnd) + " but " + channel->name() + " is only " + seconds (duration) + " long");
        if (options.learn && reference == nullptr)
            return failed (exitUsage, "--learn needs a reference for " + channel->name());

        // Works on a copy because options is shared by the session's threads, and the next two
        // steps write to the settings.
        auto params = options.params;
        // Comes before the analysis, which writes to five other settings and so does not undo the
        // path chosen here.
        adjustPath (params, r.warnings);
        if (options.autoAnalyse)
            r.found = analyse (*channel, reference.get(), params);
        // Option 1 of "mode" is the gate, which can work without a reference.
        if (reference == nullptr && juce::roundToInt (setting (params, "mode")) != 1)
            r.warnings.push_back ("no --reference: in reference mode nothing is removed without one (give the leaking instrument's mic, or use --mode gate)");

        // The clock starts after the --auto pass, so the speed that is printed covers learning,
        // rendering and writing but not the measuring.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        Renderer renderer (kit);
        if (options.learn)
        {
            // Seconds become sample positions: 2.5 s at 48000 Hz is 120000. What is learned comes
            // back in state, which the render below then uses just like a loaded profile.
            const auto from = (juce::int64) std::llround (options.learnStart * rate);
            const auto to = (juce::int64) std::llround (options.learnEnd * rate);
            auto learned = renderer.learn (params, *channel, *reference, from, to, state);
            if (learned.failed())
                return failed (exitFailed, "--learn " + juce::String (options.learnStart).toStdString() + ":" + juce::String (options.learnEnd).toStdString()
                                           + ": " + learned.getErrorMessage().toStdString());
        }

        // Declared before the writer, so on an early return the writer is destroyed first and its
        // temporary dropped after that.
        PendingFiles pending;
        auto* out = pending.add (job.output, error);
        if (out == nullptr)
            return failed (exitFailed, error);
        std::vector<std::string> dropped;
        // The descriptor changes hands here: the writer closes it. The channel's length and
        // metadata are passed now, before any samples.
        auto writer = SampleWriter::create (out->takeDescriptor(), job.output == "-" ? "standard output" : job.output, format, rate,
                                            std::min (2, channel->channels()), channel->length(), channel->metadata(), dropped, error);
        if (writer == nullptr)
            return failed (exitFailed, error);
        // Metadata that the chosen container has no place for costs a warning and not the render.
        for (const auto& d : dropped)
            r.warnings.push_back (writer->format().describe() + " cannot hold " + d + " of " + channel->name() + ", so the output goes without");

        RenderJob render;
        render.params = params;
        render.state = state;
        render.listen = options.listen;
        // A short single render gets no callback and so draws no bar. In a session every file
        // reports, because the overall bar averages all of them.
        if (duration >= progressFromSeconds || options.isBatch())
            render.progress = progress;
        auto rendered = renderer.render (render, *channel, reference.get(), *writer, r.stats);
        if (rendered.failed())
            return failed (exitFailed, rendered.getErrorMessage().toStdString());
        // finish must succeed before the commit, or an incomplete file could replace a good one.
        if (! writer->finish())
            return failed (exitFailed, "writing " + job.output + " failed (is the disk full?)");
        if (writer->clippedSamples() > 0)
            r.warnings.push_back (std::to_string (writer->clippedSamples()) + " samples of " + job.output
                                  + " went beyond full scale and were clipped (lower --out, or write floats with --bits float)");
        r.format = writer->format().describe();

        // Writes the path that was used, whether learned or loaded. It joins the same pending set
        // as the audio, so a failed render leaves no new profile.
        if (! options.profileOut.empty())
        {
            if (state.isEmpty())
                r.warnings.push_back ("--profile-out: no bleed path was learned or loaded, so none is written");
            else if (auto* p = pending.add (options.profileOut, error); p == nullptr || ! p->writeText ((state + "\n").toStdString()))
                return failed (exitFailed, "cannot write " + options.profileOut + (error.empty() ? std::string() : ": " + error));
        }

        // Set before fillEntry copies the result, and fillEntry runs before the report is turned
        // into text; changing this order would put stale figures into the JSON.
        r.renderSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        if (entry != nullptr)
            fillEntry (*entry, job, r, params);

        // A single render's report is complete now and lands with its audio.
        if (entry != nullptr && ! options.isBatch() && ! options.report.empty())
        {
            // A single render's entry is report.files[0], so toJson sees what was just filled in.
            // A session waits for all its threads instead, since others are still writing their
            // entries at this point.
            auto* p = pending.add (options.report, error);
            if (p == nullptr || ! p->writeText (report.toJson()))
                return failed (exitFailed, "cannot write " + options.report + (error.empty() ? std::string() : ": " + error));
        }

        if (! pending.commit (options.noClobber, error))
            return failed (exitFailed, error);
        return r;
    }

    // Copies the result into the report. The params passed are those after adjustPath and --auto,
    // so the report shows the settings the render used. ok is left alone here.
    void fillEntry (RenderReport::FileEntry& e, const FileJob& job, const FileResult& r, const std::vector<float>& params) const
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
        // Pairs settings and values by index, so params must be at least as long as the kit's
        // settings.
        for (size_t i = 0; i < kit.settings.size(); ++i)
            e.settings.push_back ({ kit.settings[i], params[i] });
        if (options.learn)
            e.learn = { options.learnStart, options.learnEnd };
        e.profileIn = options.profileIn;
    }

    /** --auto: a first pass over (at most the first two minutes of) the
        files; the settings it finds go into params unless given by hand.
        Returns the line that says what was found and set. */
    std::string analyse (SampleReader& channel, SampleReader* reference, std::vector<float>& params) const
    {
        if (reference == nullptr)
            return "--auto: no reference, so nothing to measure; rendering with the defaults";
        // Two minutes at 48 kHz are 5760000 samples per buffer, which bounds the memory of the
        // four buffers below. A shorter file is measured whole.
        const auto n = (long) std::min<std::int64_t> (channel.length(), (std::int64_t) std::llround (120.0 * channel.sampleRate()));
        std::vector<float> l ((size_t) n), r ((size_t) n), rl ((size_t) n), rr ((size_t) n);
        // Reads both files in step. 100000 samples take a block of 65536 and a last one of 34464.
        for (long o = 0; o < n; o += 65536)
        {
            const int m = (int) std::min (65536L, n - o);
            channel.read (o, m, l.data() + o, r.data() + o);
            reference->read (o, m, rl.data() + o, rr.data() + o);
        }
        const auto a = tarvelo::analyseRecording (l.data(), r.data(), rl.data(), rr.data(), n, channel.sampleRate());
        if (! a.hasReference)
            return "--auto: the reference is silent, so nothing to measure; rendering with the defaults";

        // The findings go into a copy of the defaults, and the loop below takes over a fixed list
        // of ids. Any other value that applyAnalysis may write never reaches params.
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
        for (const char* id : { "offset", "cap", "tail", "smoothing", "strength" })
        {
            const int i = kit.indexOf (id);
            if (i < 0)
                continue;
            const auto& spec = kit.settings[(size_t) i];
            // A value counts as given by hand because it was typed, even when it equals the
            // default.
            const bool byHand = std::find (options.changed.begin(), options.changed.end(), id) != options.changed.end();
            if (! byHand)
                params[(size_t) i] = found[(size_t) i];
            // Read after the choice above, so the line shows the value that will be used, be it
            // measured or typed.
            const float v = params[(size_t) i];
            // Zeros are trimmed before the point: "10.0" becomes "10." and then "10". Trimming
            // both in one go would leave "1".
            text += " --" + std::string (id) + " "
                  + (spec.kind == qv::ParamSpec::choice ? spec.options[juce::jlimit (0, spec.options.size() - 1, juce::roundToInt (v))].toLowerCase().toStdString()
                                                        : juce::String (v, 1).trimCharactersAtEnd ("0").trimCharactersAtEnd (".").toStdString())
                  + (byHand ? " (by hand)" : "");
        }
        return text;
    }

    void printWarnings (const FileResult& r)
    {
        for (const auto& w : r.warnings)
            console.err << "tarvelo-render: warning: " << w << "\n";
    }

    /** The headline and the whole-file change, explained in one line. */
    static std::string reductionLine (const RenderStats& s, bool listen)
    {
        return "Reduction: " + decibels (s.reduction) + (s.reductionWhereReference ? " where the reference sounded" : " where the channel sounded")
             + " (the engine's own average, as the plug-in's \"Shadows cleared\" reads it); whole file " + decibels (s.wholeFileReduction)
             + " quieter, a figure ruled by the instrument the channel is for, which is kept"
             + (listen ? " (the file holds what was taken away)" : "");
    }

    int renderSingle (const FileJob& job)
    {
        std::function<void (double)> progress;
        // The automatic setting means a bar for a single render, whereas a session takes it to
        // mean lines.
        const bool bar = options.progress == RenderOptions::Progress::bar || options.progress == RenderOptions::Progress::automatic;
        if (bar && console.errIsTerminal)
            progress = [this] (double done) { drawProgress (done); };

        // Sized before the pointer to the entry is passed on; growing the vector during the render
        // would leave that pointer dangling.
        report.files.resize (1);
        auto r = renderFile (job, progress, &report.files[0]);
        // Shown even when the render fails afterwards, so that the measured figures are not lost.
        if (! r.found.empty())
            results() << r.found << "\n";
        printWarnings (r);
        if (r.code != 0)
            return fail (r.code, r.error);

        // Goes through results(), since standard output may be carrying the audio itself.
        results() << "Wrote " << (job.output == "-" ? std::string ("standard output") : job.output) << " (" << seconds (r.seconds) << ", "
                  << (r.channels == 1 ? "mono" : "stereo") << ", " << juce::roundToInt (r.rate) << " Hz, " << r.format << "; "
                  << r.stats.latency << " samples of latency compensated)\n"
                  << reductionLine (r.stats, options.listen) << "\n"
                  << juce::roundToInt (r.seconds / std::max (1e-9, r.renderSeconds)) << "x real time\n";
        return 0;
    }

    // Redraws one line by returning to its start, and ends it once done reaches 1. A value of 0.5
    // fills 16 of the 32 places. Session workers call this too, so it takes consoleLock itself and
    // must not be called by code that already holds it.
    void drawProgress (double done)
    {
        constexpr int width = 32;
        const int filled = std::clamp ((int) (done * width), 0, width);
        std::lock_guard<std::mutex> lock (consoleLock);
        console.err << "\rrendering [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '-')
                    << "] " << juce::roundToInt (done * 100.0) << " %" << (done >= 1.0 ? "\n" : "") << std::flush;
    }

    //==============================================================================
    /** Several files at once, each on its own engine; a failure stops only
        its own file. */
    int renderSession (const std::vector<FileJob>& jobs)
    {
        // hardware_concurrency may answer 0, which the clamp lifts to 1. There are never more
        // workers than files: three files on eight cores use three.
        const int workers = std::clamp (options.jobs > 0 ? options.jobs : (int) std::thread::hardware_concurrency(), 1, (int) jobs.size());
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const bool bar = options.progress == RenderOptions::Progress::bar && console.errIsTerminal;
        const bool lines = options.progress == RenderOptions::Progress::lines || options.progress == RenderOptions::Progress::automatic;

        // Results and entries get their full size before any thread starts. A worker then writes
        // to its own index alone, so no lock is needed and nothing moves in memory.
        std::vector<FileResult> outcomes (jobs.size());
        report.session = true;
        report.files.assign (jobs.size(), {});
        auto& entries = report.files;
        // Atomics can be neither copied nor moved, so the vector is made at its final size and set
        // to zero in a loop.
        std::vector<std::atomic<double>> shares (jobs.size());
        for (auto& s : shares)
            s = 0.0;
        std::atomic<size_t> next { 0 };
        std::atomic<int> finished { 0 };

        // The overall share is the mean over the files: with four files at 1, 0.5, 0 and 0, the
        // bar stands at 0.375.
        auto showBar = [&]
        {
            double sum = 0.0;
            for (auto& s : shares)
                sum += s.load();
            drawProgress (sum / (double) jobs.size());
        };

        auto work = [&]
        {
            // fetch_add hands out each index once, so no two workers take the same file, and a
            // worker stops when the index passes the end. Long files do not hold up the others, as
            // free workers go on with the next.
            for (size_t i; (i = next.fetch_add (1)) < jobs.size();)
            {
                std::function<void (double)> progress;
                // i is captured by value, as it changes while the worker goes on; the rest is
                // shared and captured by reference.
                if (bar)
                    progress = [&, i] (double done) { shares[i] = done; showBar(); };
                outcomes[i] = renderFile (jobs[i], progress, &entries[i]);
                // A file that failed counts as finished too, otherwise the overall bar could not
                // reach its end.
                shares[i] = 1.0;
                const int count = ++finished;

                // Held until the end of this round, so the lines about one file stay together. The
                // count is taken before the lock, which means the numbers can appear out of order.
                std::lock_guard<std::mutex> lock (consoleLock);
                const auto& r = outcomes[i];
                if (! r.found.empty())
                    console.out << jobs[i].input << ": " << r.found << "\n";
                for (const auto& w : r.warnings)
                    console.err << "tarvelo-render: warning: " << jobs[i].input << ": " << w << "\n";
                if (r.code != 0)
                    console.err << "tarvelo-render: " << jobs[i].input << ": " << r.error << "\n";
                else if (lines)
                    results() << "[" << count << "/" << jobs.size() << "] " << jobs[i].output << ": " << decibels (r.stats.reduction)
                                << (r.stats.reductionWhereReference ? " where the reference sounded" : " where the channel sounded")
                                << " (whole file " << decibels (r.stats.wholeFileReduction) << "), " << seconds (r.seconds) << "\n" << std::flush;
            }
        };

        std::vector<std::thread> threads;
        // Counts from 1 because this thread works as well: four workers are three threads and the
        // call to work below.
        for (int t = 1; t < workers; ++t)
            threads.emplace_back (work);
        work();
        // After the joins nobody else touches outcomes and entries, so the code below reads them
        // without a lock.
        for (auto& t : threads)
            t.join();

        int failures = 0;
        for (size_t i = 0; i < jobs.size(); ++i)
        {
            auto& e = entries[i];
            if (outcomes[i].code != 0)
            {
                ++failures;
                // A late failure, for example at the commit, may come after the entry was filled.
                // It is emptied so that no figures of an output that never landed get into the
                // report.
                e = {};
                e.input = jobs[i].input;
                e.output = jobs[i].output;
                e.reference = jobs[i].reference;
                e.error = outcomes[i].error;
                e.warnings = outcomes[i].warnings;
            }
            e.ok = outcomes[i].code == 0;
        }
        report.sessionSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        report.jobs = workers;

        // One failed file is enough for status 1, although the others were written.
        int code = failures > 0 ? exitFailed : 0;
        if (! options.report.empty())
        {
            std::string error;
            PendingFiles pending;
            // The report has its own pending set, since the audio files were committed one by one.
            // If it cannot be written, the audio stays and the status becomes 1.
            auto* p = pending.add (options.report, error);
            if (p == nullptr || ! p->writeText (report.toJson()) || ! pending.commit (options.noClobber, error))
            {
                console.err << "tarvelo-render: cannot write " << options.report << (error.empty() ? "" : ": " + error) << "\n";
                code = exitFailed;
            }
        }

        results() << "Cleaned " << (jobs.size() - (size_t) failures) << " of " << jobs.size() << " files";
        if (failures > 0)
        {
            results() << "; failed:";
            for (size_t i = 0; i < jobs.size(); ++i)
                if (outcomes[i].code != 0)
                    results() << " " << jobs[i].input;
        }
        results() << " (" << seconds (report.sessionSeconds) << " with " << workers << (workers == 1 ? " job)\n" : " jobs)\n");
        return code;
    }

    //==============================================================================
    int renderDemo()
    {
        const auto dir = options.demoDir;
        if (! isFolder (dir) && ::mkdir (dir.c_str(), 0777) != 0)
            return fail (exitFailed, "cannot make the folder " + dir + ": " + std::strerror (errno));

        const FileJob job { joinPath (dir, "channel.wav"), joinPath (dir, "reference.wav"), joinPath (dir, "cleaned.wav") };
        const auto removed = joinPath (dir, "removed.wav");

        // checkPaths cannot catch these clashes, because options.report is emptied while the demo
        // renders. Without this test the report would replace one of the demo's sound files.
        if (! options.report.empty())
            for (const auto& f : { job.input, job.reference, job.output, removed })
                if (isSameFile (options.report, f))
                    return fail (exitUsage, "--report " + options.report + " is one of the demo's own files");

        // Twice round the loop, so the second pass shows the adapted path.
        const auto demo = makeSnareDemo (demoRate);
        std::string error;
        {
            // The two sources are committed within this block because renderFile opens them by
            // name; until then they exist as temporaries only.
            PendingFiles sources;
            if (! writeMono (sources, job.input, demo.main, 2, error) || ! writeMono (sources, job.reference, demo.side, 2, error)
                || ! sources.commit (false, error))
                return fail (exitFailed, "cannot write the demo's files into " + dir + ": " + error);
        }

        const auto savedReport = options.report;
        options.report.clear();      // written below, with the demo's own figures
        report.files.resize (1);
        // Fills the report's entry from this first render. The second gets no entry, so the report
        // keeps the figures of the cleaned file.
        auto cleaned = renderFile (job, {}, &report.files[0]);
        printWarnings (cleaned);
        if (cleaned.code != 0)
            return fail (cleaned.code, cleaned.error);
        // The same render again, now writing what was taken away. The demo runs on one thread,
        // which is what allows it to change options between renders.
        options.listen = true;
        auto taken = renderFile ({ job.input, job.reference, removed }, {}, nullptr);
        options.listen = false;
        options.report = savedReport;
        if (taken.code != 0)
            return fail (taken.code, taken.error);

        // The demo knows its clean snare: how much nearer to it the cleaned
        // channel is than the channel was (bleed left under the hits and
        // whatever the mask took from the snare both count against it).
        auto channel = SampleReader::open (job.input, false, error);
        auto output = SampleReader::open (job.output, false, error);
        if (channel == nullptr || output == nullptr)
            return fail (exitFailed, error);
        double before = 0.0, after = 0.0;
        {
            const int n = (int) channel->length();
            std::vector<float> in ((size_t) n), out ((size_t) n), spare ((size_t) n);
            channel->read (0, n, in.data(), spare.data());
            output->read (0, n, out.data(), spare.data());
            for (int i = 0; i < n; ++i)
            {
                // The files hold the loop twice and demo.snare once, so the index wraps to line
                // both passes up with it.
                const double snare = demo.snare[(size_t) i % demo.snare.size()];
                before += (in[(size_t) i] - snare) * (in[(size_t) i] - snare);
                after += (out[(size_t) i] - snare) * (out[(size_t) i] - snare);
            }
        }
        // Compares the squared differences from the clean snare in decibels: a sum that falls from
        // 4 to 0.04 gives 20 dB. A negative value means that cleaning moved away from it, and 0
        // stands in when either sum is zero.
        const double nearer = after > 0.0 && before > 0.0 ? 10.0 * std::log10 (before / after) : 0.0;
        // Must come before toJson below, which writes the extra figures.
        report.files[0].extra.push_back ({ "nearerToSnare", nearer });

        if (! options.report.empty())
        {
            PendingFiles reportFile;
            auto* p = reportFile.add (options.report, error);
            if (p == nullptr || ! p->writeText (report.toJson()) || ! reportFile.commit (false, error))
                return fail (exitFailed, "cannot write " + options.report + (error.empty() ? std::string() : ": " + error));
        }

        results() << "Rendered the built-in snare demo (" << seconds (cleaned.seconds) << " at 48 kHz) into " << dir << ":\n"
                    << "  channel.wav    the snare microphone, with the hi-hat leaking in\n"
                    << "  reference.wav  the hi-hat's own microphone\n"
                    << "  cleaned.wav    the snare microphone cleaned\n"
                    << "  removed.wav    what was taken away\n"
                    << reductionLine (cleaned.stats, false) << ".\n"
                    << "Against the demo's clean snare, the cleaned channel is " << decibels (nearer)
                    << " nearer to it than the channel was.\n";
        return 0;
    }

    // Writes the loop repeats times in a row as 32-bit floats into a temporary. The caller
    // commits, so both sources can land together. The full length is announced first: a loop of
    // 48000 samples twice makes 96000.
    bool writeMono (PendingFiles& pending, const std::string& target, const std::vector<float>& loop, int repeats, std::string& error)
    {
        auto* file = pending.add (target, error);
        if (file == nullptr)
            return false;
        std::vector<std::string> dropped;
        auto writer = SampleWriter::create (file->takeDescriptor(), target, { Container::wav, Encoding::float32 }, demoRate, 1,
                                            (std::int64_t) loop.size() * repeats, {}, dropped, error);
        if (writer == nullptr)
            return false;
        // The writer expects one pointer per channel, and this file has one.
        const float* data[] = { loop.data() };
        for (int r = 0; r < repeats; ++r)
            if (! writer->write (data, (int) loop.size()))
                return false;
        if (! writer->finish())
        {
            error = "cannot write " + target;
            return false;
        }
        return true;
    }

    const EngineKit& kit;
    Console& console;
    // Set by the parser and changed after that by the demo alone; session workers only read it.
    RenderOptions options;
    RenderReport report;
    // Guards the console streams against the workers. It is not recursive: drawProgress takes it,
    // and so does the end of each round in renderSession.
    std::mutex consoleLock;
};

} // namespace

int runRenderTool (const std::vector<std::string>& args, const EngineKit& kit, Console& console)
{
    // A new Run for every call, so no options or report entries carry over from one to the next.
    Run run (kit, console);
    return run.execute (args);
}

} // namespace tarvelo::render
