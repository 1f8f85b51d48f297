#include "RenderTool.h"

#include <cmath>
#include "AudioFiles.h"
#include "RenderOptions.h"
#include "Renderer.h"
#include "tarvelo/SnareDemo.h"

namespace tarvelo::render
{

namespace
{

constexpr int exitFailed = 1, exitUsage = 2;
constexpr double demoRate = 48000.0;
constexpr double progressFromSeconds = 30.0;    // shorter renders finish before a bar helps

struct Failure
{
    int code;
    juce::String message;
};

/** Files written only as temporaries next to their targets, renamed into
    place together once everything is complete; dropped (deleted) otherwise. */
class PendingFiles
{
public:
    juce::File add (const juce::File& target)
    {
        files.push_back (std::make_unique<juce::TemporaryFile> (target));
        return files.back()->getFile();
    }

    bool commit()
    {
        for (auto& f : files)
            if (! f->overwriteTargetFileWithTemporary())
                return false;
        return true;
    }

private:
    std::vector<std::unique_ptr<juce::TemporaryFile>> files;
};

juce::String seconds (double s)
{
    return juce::String (s, 1) + " s";
}

juce::String settingValue (const qv::ParamSpec& spec, float v)
{
    if (spec.kind == qv::ParamSpec::choice)
        return spec.options[juce::jlimit (0, spec.options.size() - 1, juce::roundToInt (v))].toLowerCase();
    return juce::String (v);
}

class Run
{
public:
    Run (const EngineKit& k, Console& c) : kit (k), console (c), renderer (k) {}

    int execute (const juce::StringArray& args)
    {
        if (args.contains ("--help") || args.contains ("-h"))
        {
            console.out << renderUsage (kit);
            return 0;
        }

        auto parsed = parseRenderOptions (args, kit, options);
        if (parsed.failed())
            return fail ({ exitUsage, parsed.getErrorMessage() + "\n(tarvelo-render --help lists the options)" });

        auto result = options.demo ? renderDemo() : renderFile();
        if (! result.message.isEmpty() && result.code != 0)
            return fail (result);
        return result.code;
    }

private:
    int fail (const Failure& f)
    {
        console.err << "tarvelo-render: " << f.message << "\n";
        return f.code;
    }

    void warn (const juce::String& text)
    {
        warnings.add (text);
        console.err << "tarvelo-render: warning: " << text << "\n";
    }

    int indexOf (const char* id) const { return kit.indexOf (id); }

    float setting (const char* id) const
    {
        const int i = indexOf (id);
        return i >= 0 ? options.params[(size_t) i] : 0.0f;
    }

    void setSetting (const char* id, float v)
    {
        const int i = indexOf (id);
        if (i >= 0)
            options.params[(size_t) i] = v;
    }

    //==============================================================================
    Failure renderFile()
    {
        juce::String error;
        auto channel = SampleReader::open (options.input, error);
        if (channel == nullptr)
            return { exitFailed, error };
        if (channel->channels() > 2)
            return { exitFailed, options.input.getFileName() + " has " + juce::String (channel->channels()) + " channels; mono and stereo files only" };

        std::unique_ptr<SampleReader> reference;
        if (options.reference != juce::File())
        {
            reference = SampleReader::open (options.reference, error);
            if (reference == nullptr)
                return { exitFailed, error };
            if (reference->channels() > 2)
                return { exitFailed, "the reference has " + juce::String (reference->channels()) + " channels; mono and stereo only" };
            if (reference->sampleRate() != channel->sampleRate())
                return { exitFailed, "the reference runs at " + juce::String (reference->sampleRate()) + " Hz and the input at "
                                     + juce::String (channel->sampleRate()) + " Hz; resample one of them first" };
        }

        if (auto f = checkPaths(); f.code != 0)
            return f;

        const double rate = channel->sampleRate();
        const double duration = (double) channel->length() / rate;

        if (reference != nullptr && reference->length() < channel->length())
            warn ("the reference is " + seconds ((double) (channel->length() - reference->length()) / rate)
                  + " shorter than the input; it is continued with silence, so its last part is rendered without a reference");

        int bits = 0;
        if (auto f = chooseBits (*channel, bits); f.code != 0)
            return f;

        juce::String state;
        if (auto f = readProfile (state); f.code != 0)
            return f;

        if (options.learn && options.learnEnd > duration + 1e-9)
            return { exitFailed, "--learn: the passage ends at " + seconds (options.learnEnd) + " but the input is only " + seconds (duration) + " long" };

        adjustPath();

        if (reference == nullptr && juce::roundToInt (setting ("mode")) != 1)
            warn ("no --reference: in reference mode nothing is removed without one (give the leaking instrument's mic, or use --mode gate)");

        const auto started = juce::Time::getMillisecondCounterHiRes();

        if (options.learn)
        {
            const auto from = (juce::int64) std::llround (options.learnStart * rate);
            const auto to = (juce::int64) std::llround (options.learnEnd * rate);
            auto learned = renderer.learn (options.params, *channel, *reference, from, to, state);
            if (learned.failed())
                return { exitFailed, "--learn " + juce::String (options.learnStart) + ":" + juce::String (options.learnEnd) + ": " + learned.getErrorMessage() };
        }

        PendingFiles pending;
        RenderStats stats;
        if (auto f = renderInto (pending, options.output, *channel, reference.get(), bits, options.listen, state, stats, true); f.code != 0)
            return f;

        if (options.profileOut != juce::File())
        {
            if (state.isEmpty())
                warn ("--profile-out: no bleed path was learned or loaded, so none is written");
            else if (! pending.add (options.profileOut).replaceWithText (state + "\n"))
                return { exitFailed, "cannot write " + options.profileOut.getFullPathName() };
        }

        const double total = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        if (auto f = writeReport (pending, stats, *channel, total); f.code != 0)
            return f;

        if (! pending.commit())
            return { exitFailed, "cannot move the finished files into place next to " + options.output.getFullPathName() };

        console.out << "Wrote " << options.output.getFullPathName() << " ("
                    << seconds (duration) << ", " << (channel->channels() == 1 ? "mono" : "stereo") << ", "
                    << juce::String (juce::roundToInt (rate)) << " Hz; " << stats.latency << " samples of latency compensated)\n"
                    << "Reduction: " << juce::String (stats.reduction, 1) << " dB" << (options.listen ? " (the file holds what was taken away), " : ", ")
                    << juce::String (juce::roundToInt (duration / juce::jmax (1e-9, total))) << "x real time\n";
        return { 0, {} };
    }

    Failure renderInto (PendingFiles& pending, const juce::File& target, SampleReader& channel, SampleReader* reference,
                        int bits, bool listen, const juce::String& state, RenderStats& stats, bool showProgress,
                        decltype (RenderJob::onWindow) onWindow = {})
    {
        juce::String error;
        auto writer = SampleWriter::create (pending.add (target), target.getFileExtension(), channel.sampleRate(),
                                            juce::jmin (2, channel.channels()), bits, error);
        if (writer == nullptr)
            return { exitFailed, error };

        RenderJob job;
        job.params = options.params;
        job.state = state;
        job.listen = listen;
        job.onWindow = std::move (onWindow);

        const double duration = (double) channel.length() / channel.sampleRate();
        if (showProgress && console.errIsTerminal && duration >= progressFromSeconds)
            job.progress = [this] (double done) { drawProgress (done); };

        auto rendered = renderer.render (job, channel, reference, *writer, stats);
        if (rendered.failed())
            return { exitFailed, rendered.getErrorMessage() };
        if (! writer->finish())
            return { exitFailed, "writing " + target.getFullPathName() + " failed (is the disk full?)" };
        if (writer->clippedSamples() > 0)
            warn (juce::String (writer->clippedSamples()) + " samples of " + target.getFileName()
                  + " went beyond full scale and were clipped (lower --out, or write 32-bit float with --bits 32)");
        return { 0, {} };
    }

    void drawProgress (double done)
    {
        constexpr int width = 32;
        const int filled = juce::jlimit (0, width, (int) (done * width));
        console.err << "\rrendering [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '-')
                    << "] " << juce::roundToInt (done * 100.0) << " %" << (done >= 1.0 ? "\n" : "") << std::flush;
    }

    //==============================================================================
    /** Every file we write must be none of the files we read, nor another
        one we write; compared on disk, so links and other spellings count. */
    Failure checkPaths()
    {
        if (! isWritableAudioFile (options.output))
            return { exitUsage, "cannot write \"" + options.output.getFileExtension() + "\" files; give the output a .wav or .aiff name" };
        if (options.output.isDirectory())
            return { exitUsage, options.output.getFullPathName() + " is a folder; give a file name" };

        struct Named { juce::File file; const char* what; };
        const Named read[] = { { options.input, "the input" }, { options.reference, "the reference" }, { options.profileIn, "the profile" } };
        const Named written[] = { { options.output, "the output" }, { options.profileOut, "--profile-out" }, { options.report, "--report" } };

        for (size_t w = 0; w < std::size (written); ++w)
        {
            const auto& out = written[w];
            if (out.file == juce::File())
                continue;
            if (! out.file.getParentDirectory().isDirectory())
                return { exitFailed, "the folder " + out.file.getParentDirectory().getFullPathName() + " does not exist" };

            for (const auto& in : read)
                if (in.file != juce::File() && isSameFile (out.file, in.file))
                    return { exitUsage, juce::String (out.what) + " " + out.file.getFullPathName() + " is " + in.what
                                        + "; refusing to write over it (choose another name with -o)" };

            for (size_t o = 0; o < w; ++o)
                if (written[o].file != juce::File() && isSameFile (out.file, written[o].file))
                    return { exitUsage, juce::String (out.what) + " and " + written[o].what + " are the same file" };
        }
        return { 0, {} };
    }

    Failure chooseBits (const SampleReader& channel, int& bits)
    {
        const bool aiff = options.output.hasFileExtension ("aif;aiff;aifc");
        if (options.bits != 0)
        {
            bits = options.bits;
            if (aiff && bits == 32)
                return { exitUsage, "--bits 32 (floating point) needs a .wav output; AIFF holds at most 24 bits" };
            return { 0, {} };
        }

        bits = channel.isFloat() || channel.bitsPerSample() > 24 ? 32 : juce::jmax (8, channel.bitsPerSample());
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            bits = 24;
        if (aiff && bits == 32)
        {
            bits = 24;
            warn ("AIFF holds at most 24 bits, so the output is 24-bit (a .wav output keeps 32-bit float)");
        }
        return { 0, {} };
    }

    Failure readProfile (juce::String& state)
    {
        if (options.profileIn == juce::File())
            return { 0, {} };
        if (! options.profileIn.existsAsFile())
            return { exitFailed, "cannot read " + options.profileIn.getFullPathName() + ": no such file" };

        const auto text = options.profileIn.loadFileAsString().trim();
        auto probe = kit.make();
        probe->loadState (text);
        if (text.isEmpty() || probe->saveState().isEmpty())
            return { exitFailed, options.profileIn.getFullPathName() + " is not a bleed profile (expected the text --profile-out writes)" };

        state = text;
        return { 0, {} };
    }

    /** A learned or loaded path is meant to be used: switch the path
        setting to Learned unless the user chose it. */
    void adjustPath()
    {
        const bool havePath = options.learn || options.profileIn != juce::File();
        const bool learned = juce::roundToInt (setting ("path")) == 1;

        if (havePath && ! options.pathGiven)
            setSetting ("path", 1.0f);
        else if (havePath && ! learned)
            warn ("--path adaptive: the learned bleed path is loaded but not used");
        else if (! havePath && learned)
            warn ("--path learned without --learn or --profile-in: nothing was learned, so the adaptive path is used");
    }

    Failure writeReport (PendingFiles& pending, const RenderStats& stats, const SampleReader& channel, double totalSeconds)
    {
        if (options.report == juce::File())
            return { 0, {} };

        auto* root = new juce::DynamicObject();
        juce::var keep (root);
        const double rate = channel.sampleRate();
        const double duration = (double) stats.samples / rate;

        root->setProperty ("input", options.demo ? juce::var() : juce::var (options.input.getFullPathName()));
        root->setProperty ("output", options.output.getFullPathName());
        root->setProperty ("reference", options.reference == juce::File() ? juce::var() : juce::var (options.reference.getFullPathName()));
        root->setProperty ("listen", options.listen);
        root->setProperty ("sampleRate", rate);
        root->setProperty ("channels", juce::jmin (2, channel.channels()));
        root->setProperty ("samples", stats.samples);
        root->setProperty ("seconds", duration);
        root->setProperty ("latency", stats.latency);
        root->setProperty ("reduction", stats.reduction);
        if (options.demo)
        {
            root->setProperty ("bleedRemoved", bleedRemoved);
            root->setProperty ("nearerToSnare", nearerToSnare);
        }

        juce::Array<juce::var> hz, bands;
        for (int b = 0; b < RenderStats::numBands; ++b)
        {
            hz.add (20.0 * std::pow (1000.0, b / 95.0));
            bands.add (stats.bandReduction[(size_t) b]);
        }
        root->setProperty ("bandHz", hz);
        root->setProperty ("bandReduction", bands);
        root->setProperty ("windows", stats.windows);
        root->setProperty ("renderSeconds", totalSeconds);
        root->setProperty ("realTimeFactor", duration / juce::jmax (1e-9, totalSeconds));

        auto* settings = new juce::DynamicObject();
        for (size_t i = 0; i < kit.settings.size(); ++i)
            settings->setProperty (kit.settings[i].id, settingValue (kit.settings[i], options.params[i]));
        root->setProperty ("settings", juce::var (settings));

        if (options.learn)
            root->setProperty ("learn", juce::Array<juce::var> { options.learnStart, options.learnEnd });
        if (options.profileIn != juce::File())
            root->setProperty ("profileIn", options.profileIn.getFullPathName());

        juce::Array<juce::var> warningList;
        for (auto& w : warnings)
            warningList.add (w);
        root->setProperty ("warnings", warningList);

        if (! pending.add (options.report).replaceWithText (juce::JSON::toString (keep, false, 6) + "\n"))
            return { exitFailed, "cannot write " + options.report.getFullPathName() };
        return { 0, {} };
    }

    //==============================================================================
    Failure renderDemo()
    {
        const auto dir = options.demoDir;
        if (! dir.isDirectory() && ! dir.createDirectory())
            return { exitFailed, "cannot make the folder " + dir.getFullPathName() };

        options.input = dir.getChildFile ("channel.wav");
        options.reference = dir.getChildFile ("reference.wav");
        options.output = dir.getChildFile ("cleaned.wav");
        const auto removed = dir.getChildFile ("removed.wav");

        if (options.report != juce::File())
            for (const auto& f : { options.input, options.reference, options.output, removed })
                if (isSameFile (options.report, f))
                    return { exitUsage, "--report " + options.report.getFullPathName() + " is one of the demo's own files" };

        // Twice round the loop, so the second pass shows the adapted path.
        const auto demo = makeSnareDemo (demoRate);
        PendingFiles sources;
        if (auto f = writeMono (sources, options.input, demo.main, 2); f.code != 0)
            return f;
        if (auto f = writeMono (sources, options.reference, demo.side, 2); f.code != 0)
            return f;
        if (! sources.commit())
            return { exitFailed, "cannot write the demo's files into " + dir.getFullPathName() };

        juce::String error;
        auto channel = SampleReader::open (options.input, error);
        auto reference = SampleReader::open (options.reference, error);
        if (channel == nullptr || reference == nullptr)
            return { exitFailed, error };

        // Where the snare is silent for a whole window the channel holds bleed
        // only, and the engine's reduction there is the bleed it removed.
        const auto loop = (juce::int64) demo.snare.size();
        std::vector<juce::int64> snareSamples ((size_t) loop * 2 + 1, 0);     // prefix count of sounding samples
        for (juce::int64 i = 0; i < loop * 2; ++i)
            snareSamples[(size_t) i + 1] = snareSamples[(size_t) i] + (demo.snare[(size_t) (i % loop)] != 0.0f ? 1 : 0);
        double bleedIn = 0.0, bleedOut = 0.0;
        auto onWindow = [&] (juce::int64 first, juce::int64 end, double power, double reductionDb)
        {
            first = juce::jlimit ((juce::int64) 0, loop * 2, first);
            end = juce::jlimit ((juce::int64) 0, loop * 2, end);
            if (end > first && snareSamples[(size_t) end] == snareSamples[(size_t) first])
            {
                bleedIn += power;
                bleedOut += power * std::pow (10.0, -reductionDb / 10.0);
            }
        };

        const auto started = juce::Time::getMillisecondCounterHiRes();
        PendingFiles pending;
        RenderStats stats, removedStats;
        if (auto f = renderInto (pending, options.output, *channel, reference.get(), 32, false, {}, stats, false, onWindow); f.code != 0)
            return f;
        bleedRemoved = bleedIn <= 1e-12 ? 0.0 : bleedOut > 0.0 ? juce::jlimit (0.0, 60.0, 10.0 * std::log10 (bleedIn / bleedOut)) : 60.0;
        if (auto f = renderInto (pending, removed, *channel, reference.get(), 32, true, {}, removedStats, false); f.code != 0)
            return f;

        const double total = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        if (! pending.commit())
            return { exitFailed, "cannot write the demo's files into " + dir.getFullPathName() };

        // The demo knows its clean snare: how much nearer to it the cleaned
        // channel is than the channel was (bleed left under the hits and
        // whatever the mask took from the snare both count against it).
        auto cleaned = SampleReader::open (options.output, error);
        if (cleaned == nullptr)
            return { exitFailed, error };
        double before = 0.0, after = 0.0;
        {
            const int n = (int) channel->length();
            std::vector<float> in ((size_t) n), out ((size_t) n), spare ((size_t) n);
            channel->read (0, n, in.data(), spare.data());
            cleaned->read (0, n, out.data(), spare.data());
            for (int i = 0; i < n; ++i)
            {
                const double snare = demo.snare[(size_t) i % demo.snare.size()];
                before += (in[(size_t) i] - snare) * (in[(size_t) i] - snare);
                after += (out[(size_t) i] - snare) * (out[(size_t) i] - snare);
            }
        }
        nearerToSnare = after > 0.0 && before > 0.0 ? 10.0 * std::log10 (before / after) : 0.0;

        PendingFiles reportFile;
        if (auto f = writeReport (reportFile, stats, *channel, total); f.code != 0)
            return f;
        if (! reportFile.commit())
            return { exitFailed, "cannot write " + options.report.getFullPathName() };

        console.out << "Rendered the built-in snare demo (" << seconds ((double) channel->length() / demoRate) << " at 48 kHz) into "
                    << dir.getFullPathName() << ":\n"
                    << "  channel.wav    the snare microphone, with the hi-hat leaking in\n"
                    << "  reference.wav  the hi-hat's own microphone\n"
                    << "  cleaned.wav    the snare microphone cleaned\n"
                    << "  removed.wav    what was taken away\n"
                    << "Removed " << juce::String (bleedRemoved, 1) << " dB of bleed (the engine's reduction where the hi-hat leaks in alone;\n"
                    << "the snare is kept, so the channel as a whole is " << juce::String (stats.reduction, 1) << " dB quieter).\n"
                    << "Against the demo's clean snare, the cleaned channel is " << juce::String (nearerToSnare, 1)
                    << " dB nearer to it than the channel was.\n";
        return { 0, {} };
    }

    Failure writeMono (PendingFiles& pending, const juce::File& target, const std::vector<float>& loop, int repeats)
    {
        juce::String error;
        auto writer = SampleWriter::create (pending.add (target), ".wav", demoRate, 1, 32, error);
        if (writer == nullptr)
            return { exitFailed, error };
        const float* data[] = { loop.data() };
        for (int r = 0; r < repeats; ++r)
            if (! writer->write (data, (int) loop.size()))
                return { exitFailed, "cannot write " + target.getFullPathName() };
        if (! writer->finish())
            return { exitFailed, "cannot write " + target.getFullPathName() };
        return { 0, {} };
    }

    const EngineKit& kit;
    Console& console;
    Renderer renderer;
    RenderOptions options;
    juce::StringArray warnings;
    double bleedRemoved = 0.0;      // the demo's figures, dB
    double nearerToSnare = 0.0;
};

} // namespace

int runRenderTool (const juce::StringArray& args, const EngineKit& kit, Console& console)
{
    Run run (kit, console);
    return run.execute (args);
}

} // namespace tarvelo::render
