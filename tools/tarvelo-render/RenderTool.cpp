/*
 * Runs the command from its arguments to an exit code. Parsing comes first, then the actions that
 * need no job list return at once; a render has its jobs planned before the renderer is built and
 * goes on to a session or to renderSingle. Messages about errors and warnings go to the error
 * stream, apart from the results, and the code a step reports is handed back unchanged as the exit
 * code.
 */
#include "RenderTool.h"

#include <algorithm>
#include "BatchSession.h"
#include "DemoRender.h"
#include "FileRender.h"
#include "Headline.h"
#include "Progress.h"
#include "RenderOptions.h"
#include "RenderPlan.h"

namespace tarvelo::render
{

namespace
{

int fail (Console& console, int code, const std::string& message)
{
    console.err << "tarvelo-render: " << message << "\n";
    return code;
}

/** One file: its warnings, then what was written and the headline. */
int renderSingle (const FileRenderer& renderer, const RenderOptions& options, const FileJob& job, Console& console)
{
    ProgressBar progressBar (console.err);
    std::function<void (double)> progress;
    const bool bar = options.progress == RenderOptions::Progress::bar || options.progress == RenderOptions::Progress::automatic;
    // Without a terminal progress stays empty, even when the bar was asked for, so a redirected
    // error stream gets no bar.
    if (bar && console.errIsTerminal)
        progress = [&progressBar] (double done) { progressBar.draw (done); };

    RenderReport report;
    // The entry must exist before its address is passed to render below.
    report.files.resize (1);
    auto r = renderer.render (job, progress, &report.files[0], &report);
    auto& results = resultsStream (console, options);
    if (! r.found.empty())
        results << r.found << "\n";
    // Printed before the code is checked, so the warnings of a failed render are shown too.
    for (const auto& w : r.warnings)
        console.err << "tarvelo-render: warning: " << w << "\n";
    if (r.code != 0)
        return fail (console, r.code, r.error);

    // The last figure is file time over render time: 60 seconds rendered in 1.5 print as 40x real
    // time.
    results << "Wrote " << (job.output == "-" ? std::string ("standard output") : job.output) << " (" << secondsText (r.seconds) << ", "
            << (r.channels == 1 ? "mono" : "stereo") << ", " << juce::roundToInt (r.rate) << " Hz, " << r.format << "; "
            << r.stats.latency << " samples of latency compensated)\n"
            << reductionLine (r.stats, options.listen) << "\n"
            << juce::roundToInt (r.seconds / std::max (1e-9, r.renderSeconds)) << "x real time\n";
    return 0;
}

} // namespace

int runRenderTool (const std::vector<std::string>& args, const EngineKit& kit, Console& console)
{
    RenderOptions options;
    auto error = parseRenderOptions (args, kit, options);
    if (! error.empty())
    {
        console.err << "tarvelo-render: " << error << "\n(tarvelo-render --help lists the options)\n";
        return exitUsage;
    }

    switch (options.action)
    {
        // Usage and help print the same text; only help counts as success and goes to standard
        // output.
        case RenderOptions::Action::usage:
            console.err << renderUsage (kit);
            return exitUsage;
        case RenderOptions::Action::help:
            console.out << renderUsage (kit);
            return 0;
        case RenderOptions::Action::version:
            console.out << renderVersion() << "\n";
            return 0;
        case RenderOptions::Action::demo:
            return renderDemo (kit, options, console);
        case RenderOptions::Action::render:
            break;
    }

    std::vector<FileJob> jobs;
    if (auto code = planJobs (options, jobs, error); code != 0)
        return fail (console, code, error);

    const FileRenderer renderer (kit, options);
    // Without a batch just the first job is rendered, so planJobs must have left at least one when
    // it returned 0.
    return options.isBatch() ? renderSession (renderer, options, jobs, console) : renderSingle (renderer, options, jobs[0], console);
}

} // namespace tarvelo::render
