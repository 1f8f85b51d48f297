/*
 * Renders a list of jobs on a pool of threads that draw the next job from a shared counter. Each
 * worker writes only to its own job's slot in the outcome, report and progress arrays, and takes
 * the progress bar's lock to print. Once the threads are joined, one thread tidies the failed
 * entries, writes the report if one was asked for and prints the closing line. One failed file, or
 * a report that cannot be written, makes the exit code exitFailed.
 */
#include "BatchSession.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include "Headline.h"
#include "PendingFile.h"
#include "Progress.h"
#include "RenderTool.h"

namespace tarvelo::render
{

int renderSession (const FileRenderer& renderer, const RenderOptions& options, const std::vector<FileJob>& jobs, Console& console)
{
    // Never more threads than jobs: 8 cores and 3 jobs give 3 workers. hardware_concurrency may
    // return 0, which the clamp raises to 1. The list must hold at least one job.
    const int workers = std::clamp (options.jobs > 0 ? options.jobs : (int) std::thread::hardware_concurrency(), 1, (int) jobs.size());
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const bool bar = options.progress == RenderOptions::Progress::bar && console.errIsTerminal;
    // The automatic mode prints lines here; the bar has to be asked for by name.
    const bool lines = options.progress == RenderOptions::Progress::lines || options.progress == RenderOptions::Progress::automatic;
    auto& results = resultsStream (console, options);
    ProgressBar progressBar (console.err);

    // Sized before any thread starts, so the slots never move and workers can fill their own
    // without a lock.
    std::vector<FileResult> outcomes (jobs.size());
    RenderReport report;
    report.files.assign (jobs.size(), {});
    auto& entries = report.files;
    std::vector<std::atomic<double>> shares (jobs.size());
    for (auto& s : shares)
        s = 0.0;
    std::atomic<size_t> next { 0 };
    std::atomic<int> finished { 0 };

    auto showBar = [&]
    {
        double sum = 0.0;
        for (auto& s : shares)
            sum += s.load();
        progressBar.draw (sum / (double) jobs.size());
    };

    auto work = [&]
    {
        // fetch_add hands each index to exactly one worker; an index past the end stops that
        // worker.
        for (size_t i; (i = next.fetch_add (1)) < jobs.size();)
        {
            std::function<void (double)> progress;
            if (bar)
                progress = [&, i] (double done) { shares[i] = done; showBar(); };
            outcomes[i] = renderer.render (jobs[i], progress, &entries[i]);
            shares[i] = 1.0;
            const int count = ++finished;

            // Held for all the messages of one file, so those of two files cannot interleave.
            std::lock_guard<std::mutex> lock (progressBar.lock());
            const auto& r = outcomes[i];
            if (! r.found.empty())
                console.out << jobs[i].input << ": " << r.found << "\n";
            for (const auto& w : r.warnings)
                console.err << "tarvelo-render: warning: " << jobs[i].input << ": " << w << "\n";
            if (r.code != 0)
                console.err << "tarvelo-render: " << jobs[i].input << ": " << r.error << "\n";
            else if (lines)
                results << "[" << count << "/" << jobs.size() << "] " << jobs[i].output << ": " << engineFigureText (r.stats)
                        << " (the engine's); written " << measuredChangeText (r.stats.measuredChange) << ", " << secondsText (r.seconds)
                        << "\n" << std::flush;
        }
    };

    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread works too: 4 workers are 3 new threads and this
    // one.
    for (int t = 1; t < workers; ++t)
        threads.emplace_back (work);
    work();
    // Past this point no worker runs, so the outcomes and streams are used without the lock.
    for (auto& t : threads)
        t.join();

    int failures = 0;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        auto& e = entries[i];
        if (outcomes[i].code != 0)
        {
            ++failures;
            // The renderer was handed this entry and may have filled part of it, so a failed job
            // starts again from an empty one.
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

    int code = failures > 0 ? exitFailed : 0;
    if (! options.report.empty())
    {
        std::string error;
        PendingFiles pending;
        auto* p = pending.add (options.report, error);
        // The steps stop at the first failure, so nothing is committed unless the whole text was
        // written.
        if (p == nullptr || ! p->writeText (report.toJson()) || ! pending.commit (options.noClobber, error))
        {
            console.err << "tarvelo-render: cannot write " << options.report << (error.empty() ? "" : ": " + error) << "\n";
            code = exitFailed;
        }
    }

    results << "Cleaned " << (jobs.size() - (size_t) failures) << " of " << jobs.size() << " files";
    if (failures > 0)
    {
        results << "; failed:";
        for (size_t i = 0; i < jobs.size(); ++i)
            if (outcomes[i].code != 0)
                results << " " << jobs[i].input;
    }
    results << " (" << secondsText (report.sessionSeconds) << " with " << workers << (workers == 1 ? " job)\n" : " jobs)\n");
    return code;
}

} // namespace tarvelo::render
