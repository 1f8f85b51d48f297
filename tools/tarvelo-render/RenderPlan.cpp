/*
 * Works out what a run will read and write before any audio is touched. planJobs turns the inputs
 * and the pairs list into jobs and gives each one its output path; chooseFormat and checkPaths
 * then take one such job, so its output must be settled first. planJobs may create the output
 * folder, while checkPaths only asks questions of the disk. Failures come back as values: a text
 * for the user, with an exit code from planJobs and checkPaths.
 */
#include "RenderPlan.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include "Paths.h"
#include "PendingFile.h"
#include "RenderTool.h"

namespace tarvelo::render
{

namespace
{

using Container = AudioFormat::Container;
using Encoding = AudioFormat::Encoding;

} // namespace

// Appends to jobs without clearing it, and on failure may leave it partly filled, so the list
// counts only when 0 is returned. The folder is made before the outputs are compared with each
// other, so a run refused for a clash can still leave a new folder behind.
int planJobs (const RenderOptions& options, std::vector<FileJob>& jobs, std::string& error)
{
    auto fail = [&error] (int code, std::string message) { error = std::move (message); return code; };

    for (const auto& in : options.inputs)
        jobs.push_back ({ in, options.reference, {} });

    if (! options.pairs.empty())
    {
        std::string list, readError;
        if (! readTextFile (options.pairs, list, readError))
            return fail (exitFailed, "--pairs: " + readError);
        const auto base = folderOf (options.pairs);
        std::istringstream lines (list);
        std::string line;
        // Blank and comment lines are counted too, so the number in the message matches what an
        // editor shows.
        for (int number = 1; std::getline (lines, line); ++number)
        {
            // getline removes only the newline; in a list with CRLF endings the carriage return
            // would otherwise become part of the last path.
            if (! line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() || line[0] == '#')
                continue;
            // Only the first tab splits, so a later one stays in the reference's name. With no
            // tab, substr takes the whole line as the channel and --reference steps in; "a.wav"
            // followed by a tab and nothing else is an error even when --reference is given.
            const auto tab = line.find ('\t');
            const auto channel = line.substr (0, tab);
            const auto reference = tab == std::string::npos ? options.reference : line.substr (tab + 1);
            if (channel.empty() || reference.empty())
                return fail (exitUsage, "--pairs " + options.pairs + ", line " + std::to_string (number)
                                        + ": expected CHANNEL<tab>REFERENCE (or a channel alone with --reference)");
            // Relative names in the list start from the list's own folder, not the working
            // directory. Both parts are known to be non-empty here, so p[0] is a real character. A
            // reference taken from --reference was typed on the command line and stays as it is.
            auto local = [&] (const std::string& p) { return p[0] == '/' ? p : joinPath (base, p); };
            jobs.push_back ({ local (channel), tab == std::string::npos ? reference : local (reference), {} });
        }
        if (jobs.empty())
            return fail (exitUsage, "--pairs " + options.pairs + " lists no files");
    }

    // With several inputs or a pairs list, any -o means a folder. With a single input it does only
    // if the folder exists or the name ends in a slash: "-o out/" makes a folder, while "-o out"
    // with nothing there names a file.
    const bool intoFolder = options.isBatch() ? ! options.output.empty()
                                              : isFolder (options.output) || (! options.output.empty() && options.output.back() == '/');
    AudioFormat named;
    if (intoFolder && ! isFolder (options.output) && (exists (options.output) || containerFromExtension (options.output, named)))
        return fail (exitUsage, "-o " + options.output + ": several inputs go into a folder; give a folder's name");
    // Another run may make the same folder at the same moment: that is no failure.
    if (intoFolder && ! isFolder (options.output) && ::mkdir (options.output.c_str(), 0777) != 0
        && ! (errno == EEXIST && isFolder (options.output)))
        return fail (exitFailed, "cannot make the folder " + options.output + ": " + std::strerror (errno));

    for (auto& job : jobs)
    {
        // At most one job gets here, since a batch with -o always goes into a folder.
        if (! intoFolder && ! options.output.empty())
        {
            job.output = options.output;
            continue;
        }
        const auto name = fileNameOf (job.input);
        const auto ext = extensionOf (name);
        AudioFormat known;
        // Without --format a recognised name is kept: take.wav stays take.wav in a folder, and
        // beside its input becomes take-cleaned.wav, or take-removed.wav when listening. Beside
        // the input, an unrecognised extension is also kept, which leaves chooseFormat to refuse
        // it, and a missing one becomes .wav.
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

std::string chooseFormat (const RenderOptions& options, const FileJob& job, const AudioFormat& input,
                          AudioFormat& chosen, std::vector<std::string>& warnings)
{
    // Container first, then encoding, then the fit between them; each step overrides the one
    // before.
    chosen = input;
    AudioFormat named;
    if (options.containerGiven)
    {
        chosen.container = options.format.container;
        if (chosen.container == Container::ogg)
            chosen.encoding = options.format.encoding == Encoding::opus ? Encoding::opus : Encoding::vorbis;
    }
    else if (job.output == "-")
    {
        chosen.container = Container::wav;
    }
    else if (containerFromExtension (job.output, named))
    {
        // A name that already suits the input's container changes nothing. In Ogg the name also
        // picks the codec, so a differing codec counts as a mismatch too.
        if (! extensionFits (job.output, input.container) || (named.container == Container::ogg && named.encoding != input.encoding))
        {
            chosen.container = named.container;
            if (named.container == Container::ogg)
                chosen.encoding = named.encoding;
        }
    }
    else if (! extensionOf (job.output).empty())
    {
        return "cannot write \"" + extensionOf (job.output) + "\" files; name the output .wav, .aiff, .flac, .ogg, .opus, .caf, .w64 or .rf64, or give --format";
    }

    if (options.encodingGiven)
        chosen.encoding = options.format.encoding;

    const bool ogg = chosen.container == Container::ogg;
    const bool lossyEncoding = chosen.encoding == Encoding::vorbis || chosen.encoding == Encoding::opus;
    if (ogg && ! lossyEncoding)
    {
        // substr drops the first five characters of the WAV description, so this message depends
        // on the wording of describe().
        if (options.encodingGiven)
            return "Ogg holds Vorbis or Opus, not " + AudioFormat { Container::wav, chosen.encoding }.describe().substr (5) + " samples";
        chosen.encoding = Encoding::vorbis;
    }
    else if (! ogg && lossyEncoding)
    {
        // FLAC stores integers only, so decoded lossy audio gets 24 bits there and float
        // elsewhere.
        chosen.encoding = chosen.container == Container::flac ? Encoding::pcm24 : Encoding::float32;
    }

    if (! chosen.isWritable())
    {
        // An encoding the user asked for is refused, never swapped; only an inherited one is
        // replaced below.
        if (options.encodingGiven)
            return "cannot write " + chosen.describe() + "; choose another --bits or --format";
        const auto wanted = chosen;
        // Integers that the container cannot hold as they are (ALAC outside
        // CAF) keep their step as plain integers; anything else becomes float.
        const int bits = wanted.integerBits();
        const bool plainInteger = bits > 0 && wanted.encoding != Encoding::alac16 && wanted.encoding != Encoding::alac20
                               && wanted.encoding != Encoding::alac24 && wanted.encoding != Encoding::alac32;
        // Rounds up to the next plain size so that no bits are lost: 20 bits go to pcm24.
        if (bits > 0 && ! plainInteger)
            chosen.encoding = bits <= 16 ? Encoding::pcm16 : bits <= 24 ? Encoding::pcm24 : Encoding::pcm32;
        else if (wanted.encoding == Encoding::imaAdpcm || wanted.encoding == Encoding::msAdpcm)
            chosen.encoding = Encoding::pcm16;      // what the 4-bit codes decode to
        else
            chosen.encoding = chosen.container == Container::flac ? Encoding::pcm24 : Encoding::float32;
        if (! chosen.isWritable())
            chosen.encoding = Encoding::pcm24;
        if (! chosen.isWritable())
            return "cannot write " + wanted.describe();
        // Audio leaving Ogg has already had its codec replaced above, so a warning would name a
        // sample type the input never had.
        if (! (input.container == Container::ogg && wanted.container != Container::ogg))
        {
            const auto described = wanted.describe();
            const auto comma = described.find (", ");
            warnings.push_back (comma == std::string::npos ? described + " cannot be written, so the output is " + chosen.describe()
                                                           : described.substr (0, comma) + " cannot hold " + described.substr (comma + 2)
                                                                 + " samples, so the output is " + chosen.describe());
        }
    }
    return {};
}

std::string checkPaths (const RenderOptions& options, const FileJob& job, int& code)
{
    // Stays at exitUsage even when all is well, so callers must test the returned text and not the
    // code.
    code = exitUsage;
    struct Named { const std::string& file; const char* what; };
    const Named read[] = { { job.input, "the input" }, { job.reference, "the reference" }, { options.profileIn, "the profile" } };
    const Named written[] = { { job.output, "the output" }, { options.profileOut, "--profile-out" }, { options.report, "--report" } };

    for (size_t w = 0; w < std::size (written); ++w)
    {
        const auto& out = written[w];
        if (out.file.empty() || out.file == "-")
            continue;
        if (isFolder (out.file))
            return std::string (out.what) + " " + out.file + " is a folder; give a file name";
        const auto folder = folderOf (resolveTarget (out.file));
        if (! isFolder (folder))
        {
            code = exitFailed;
            return "the folder " + folder + " does not exist";
        }
        for (const auto& in : read)
            if (! in.file.empty() && in.file != "-" && isSameFile (out.file, in.file))
                return std::string (out.what) + " " + out.file + " is " + in.what + "; refusing to write over it (choose another name with -o)";
        // Looks only at earlier entries, so each pair is compared once.
        for (size_t o = 0; o < w; ++o)
            if (! written[o].file.empty() && isSameFile (out.file, written[o].file))
                return std::string (out.what) + " and " + written[o].what + " are the same file";
        // Covers the profile and the report as well as the audio.
        if (options.noClobber && exists (out.file))
        {
            code = exitFailed;
            return out.file + " exists; --no-clobber leaves it as it is";
        }
    }
    // The loop skips "-", so standard output is checked here.
    if (job.output == "-" && ::isatty (STDOUT_FILENO) == 1)
        return "-o - writes audio to standard output, which is a terminal here; send it into a file or a program";
    return {};
}

} // namespace tarvelo::render
