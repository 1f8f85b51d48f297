/*
 * Runs a built-in example from end to end and scores the result. The two source tracks are
 * generated and committed first, then two FileRenderer passes read them back from disk, one for
 * the cleaned channel and one for what was removed. The cleaned file is compared sample by sample
 * with the clean snare the demo knows. The manifest follows once all four audio files are in
 * place, because a stamp has to describe each file as it finally stands.
 */
#include "DemoRender.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include "FileRender.h"
#include "Headline.h"
#include "Paths.h"
#include "PendingFile.h"
#include "RenderTool.h"
#include "tarvelo/SnareDemo.h"

namespace tarvelo::render
{

namespace
{

constexpr double demoRate = 48000.0;
const char* const demoFiles[] = { "channel.wav", "reference.wav", "cleaned.wav", "removed.wav" };

/** The demo's own record of the files it wrote into a folder, so that it
    replaces those and never a file of the user's of the same name. */
constexpr const char* manifestName = ".tarvelo-demo";

/** "NAME INODE SIZE MTIME-NS": a file as it was left; empty when missing. */
std::string stampOf (const std::string& folder, const char* name)
{
    // lstat looks at the name itself, so a symbolic link is stamped with the link's own inode,
    // size and time and not with those of its target.
    struct stat st {};
    if (::lstat (joinPath (folder, name).c_str(), &st) != 0)
        return {};
    // Seconds and nanoseconds are joined into one integer, so 5 s and 20 ns become 5000000020.
    return std::string (name) + " " + std::to_string ((unsigned long long) st.st_ino) + " " + std::to_string ((long long) st.st_size)
         + " " + std::to_string ((long long) st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
}

/** Empty, or why a demo file there may not be replaced. */
std::string checkReplaceable (const std::string& folder, const RenderOptions& options)
{
    // A manifest that is missing or cannot be read counts as empty: no existing file is then taken
    // for the demo's own, and replacing one needs --overwrite.
    std::string manifest, ignored;
    if (! readTextFile (joinPath (folder, manifestName), manifest, ignored))
        manifest.clear();
    for (const char* name : demoFiles)
    {
        const auto path = joinPath (folder, name);
        if (! exists (path))
            continue;
        // Tested before ownership, so --no-clobber refuses even a file the demo wrote itself, and
        // wins over --overwrite.
        if (options.noClobber)
            return path + " exists; --no-clobber leaves it as it is";
        const auto stamp = stampOf (folder, name);
        // The newlines on both sides make the search match a whole manifest line. Without them a
        // stamp ending in 12 would also be found inside one ending in 123.
        const bool ours = ! stamp.empty() && ("\n" + manifest).find ("\n" + stamp + "\n") != std::string::npos;
        if (! ours && ! options.overwrite)
            return path + " is not a file the demo wrote; --demo leaves it as it is (give another folder, or --overwrite to replace it)";
    }
    return {};
}

// Writes the loop `repeats` times as one channel into a pending file; the target takes its place
// only with the caller's commit. The length is promised to the writer up front, so it has to equal
// what the writes below add up to: a loop of 1000 samples and 2 repeats promise 2000.
bool writeMono (PendingFiles& pending, const std::string& target, const std::vector<float>& loop, int repeats, std::string& error)
{
    auto* file = pending.add (target, error);
    if (file == nullptr)
        return false;
    std::vector<std::string> dropped;
    auto writer = SampleWriter::create (file->takeDescriptor(), target, { AudioFormat::Container::wav, AudioFormat::Encoding::float32 }, demoRate, 1,
                                        (std::int64_t) loop.size() * repeats, {}, dropped, error);
    if (writer == nullptr)
        return false;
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

} // namespace

// The steps commit one after another: a failure returns at once and leaves in the folder what
// earlier steps have committed.
int renderDemo (const EngineKit& kit, const RenderOptions& options, Console& console)
{
    auto fail = [&console] (int code, const std::string& message)
    {
        console.err << "tarvelo-render: " << message << "\n";
        return code;
    };
    auto& results = resultsStream (console, options);

    const auto dir = options.demoDir;
    // mkdir makes the last folder of the path only, so its parent has to exist.
    if (! isFolder (dir) && ::mkdir (dir.c_str(), 0777) != 0)
        return fail (exitFailed, "cannot make the folder " + dir + ": " + std::strerror (errno));

    const FileJob job { joinPath (dir, "channel.wav"), joinPath (dir, "reference.wav"), joinPath (dir, "cleaned.wav") };
    const auto removed = joinPath (dir, "removed.wav");

    // The report is written last and would replace a demo file it shares a path with, so this is
    // refused before anything is rendered.
    if (! options.report.empty())
        for (const auto& f : { job.input, job.reference, job.output, removed, joinPath (dir, manifestName) })
            if (isSameFile (options.report, f))
                return fail (exitUsage, "--report " + options.report + " is one of the demo's own files");
    if (auto refusal = checkReplaceable (dir, options); ! refusal.empty())
        return fail (exitFailed, refusal);

    // Twice round the loop, so the second pass shows the adapted path.
    const auto demo = makeSnareDemo (demoRate);
    std::string error;
    {
        // Both sources are committed together, and before the renders below, which open them by
        // name.
        PendingFiles sources;
        if (! writeMono (sources, job.input, demo.main, 2, error) || ! writeMono (sources, job.reference, demo.side, 2, error)
            || ! sources.commit (false, error))
            return fail (exitFailed, "cannot write the demo's files into " + dir + ": " + error);
    }

    // The report is written below, with the demo's own figures.
    auto cleanOptions = options;
    cleanOptions.report.clear();
    auto listenOptions = cleanOptions;
    listenOptions.listen = true;

    RenderReport report;
    report.files.resize (1);
    // The entry points into report.files, so that vector must not grow while the pass runs. The
    // second pass gets no entry: the report describes the cleaned file alone.
    auto cleaned = FileRenderer (kit, cleanOptions).render (job, {}, &report.files[0]);
    for (const auto& w : cleaned.warnings)
        console.err << "tarvelo-render: warning: " << w << "\n";
    if (cleaned.code != 0)
        return fail (cleaned.code, cleaned.error);
    auto taken = FileRenderer (kit, listenOptions).render ({ job.input, job.reference, removed }, {}, nullptr);
    if (taken.code != 0)
        return fail (taken.code, taken.error);

    // The demo knows its clean snare: how much nearer to it the cleaned
    // channel is than the channel was (bleed left under the hits and
    // whatever the mask took from the snare both count against it).
    auto channel = SampleReader::open (job.input, false, error);
    auto output = SampleReader::open (job.output, false, error);
    if (channel == nullptr || output == nullptr)
        return fail (exitFailed, error);
    // Sums of squared differences from the clean snare, before and after cleaning.
    double before = 0.0, after = 0.0;
    {
        const int n = (int) channel->length();
        std::vector<float> in ((size_t) n), out ((size_t) n), spare ((size_t) n);
        channel->read (0, n, in.data(), spare.data());
        output->read (0, n, out.data(), spare.data());
        for (int i = 0; i < n; ++i)
        {
            // The files hold the loop twice, so the index wraps: with a loop of 96000 samples,
            // sample 96005 is compared with snare sample 5. This needs the snare to be as long as
            // the loop that was written.
            const double snare = demo.snare[(size_t) i % demo.snare.size()];
            before += (in[(size_t) i] - snare) * (in[(size_t) i] - snare);
            after += (out[(size_t) i] - snare) * (out[(size_t) i] - snare);
        }
    }
    // A ratio of powers in decibels: sums of 0.04 before and 0.004 after give 10 dB. It is
    // negative when cleaning moved the channel away from the snare, and a sum of zero gives 0
    // where the ratio or its logarithm would not be finite.
    const double nearer = after > 0.0 && before > 0.0 ? 10.0 * std::log10 (before / after) : 0.0;
    report.files[0].extra.push_back ({ "nearerToSnare", nearer });
    report.sessionSeconds = cleaned.renderSeconds + taken.renderSeconds;

    {
        // The stamps are taken after both renders; writing any of these files later would make its
        // stamp stale, and the next run would no longer know it as the demo's.
        std::string manifest;
        for (const char* name : demoFiles)
            manifest += stampOf (dir, name) + "\n";
        PendingFiles record;
        auto* p = record.add (joinPath (dir, manifestName), error);
        if (p == nullptr || ! p->writeText (manifest) || ! record.commit (false, error))
            return fail (exitFailed, "cannot write " + joinPath (dir, manifestName) + (error.empty() ? std::string() : ": " + error));
    }

    if (! options.report.empty())
    {
        PendingFiles reportFile;
        auto* p = reportFile.add (options.report, error);
        if (p == nullptr || ! p->writeText (report.toJson()) || ! reportFile.commit (false, error))
            return fail (exitFailed, "cannot write " + options.report + (error.empty() ? std::string() : ": " + error));
    }

    results << "Rendered the built-in snare demo (" << secondsText (cleaned.seconds) << " at 48 kHz) into " << dir << ":\n"
            << "  channel.wav    the snare microphone, with the hi-hat leaking in\n"
            << "  reference.wav  the hi-hat's own microphone\n"
            << "  cleaned.wav    the snare microphone cleaned\n"
            << "  removed.wav    what was taken away\n"
            << reductionLine (cleaned.stats, false) << ".\n"
            << "Against the demo's clean snare, the cleaned channel is " << decibelsText (nearer)
            << " nearer to it than the channel was.\n";
    return 0;
}

} // namespace tarvelo::render
