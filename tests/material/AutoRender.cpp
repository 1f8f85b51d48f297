/*
 * Passes one recording through the renderer by way of files: renderAuto() writes the channel and
 * the reference as WAVs into dir, runs the tool in this process with its output caught in string
 * streams, then reads the cleaned file back. Each step that fails returns early with error filled
 * in, so ok turns true only after the last check.
 */
#include "AutoRender.h"

#include <sndfile.h>
#include <sstream>
#include "RenderTool.h"

namespace material
{
namespace
{
bool writeWav (const std::string& path, const std::vector<float>& left, const std::vector<float>& right, double rate)
{
    SF_INFO info {};
    info.samplerate = (int) rate;
    info.channels = right.empty() ? 1 : 2;
    // Float samples keep peaks above 1.0 and very small values, which an integer format would clip
    // or round.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    std::vector<float> frames;
    for (size_t i = 0; i < left.size(); ++i)
    {
        frames.push_back (left[i]);
        if (! right.empty())
            frames.push_back (right[i]);
    }
    const bool ok = sf_writef_float (f, frames.data(), (sf_count_t) left.size()) == (sf_count_t) left.size();
    sf_close (f);
    return ok;
}

bool readWav (const std::string& path, std::vector<float>& left, std::vector<float>& right)
{
    // libsndfile needs the format field zero when it opens a file for reading; the empty braces
    // see to that.
    SF_INFO info {};
    SNDFILE* f = sf_open (path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return false;
    std::vector<float> frames ((size_t) (info.frames * info.channels));
    sf_readf_float (f, frames.data(), info.frames);
    sf_close (f);
    left.assign ((size_t) info.frames, 0.0f);
    right.assign (info.channels > 1 ? (size_t) info.frames : 0, 0.0f);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = frames[i * (size_t) info.channels];
        if (info.channels > 1)
            right[i] = frames[i * (size_t) info.channels + 1];
    }
    return true;
}
}

AutoRendered renderAuto (const Recording& r, const std::string& dir)
{
    AutoRendered a;
    // The names are fixed, so a second call overwrites the files of the first; calls running at
    // the same time need a folder each.
    const auto channel = dir + "/channel.wav", hat = dir + "/hat.wav", cleaned = dir + "/cleaned.wav";
    if (! writeWav (channel, r.channel, r.channelR, r.rate) || ! writeWav (hat, r.reference, r.referenceR, r.rate))
    {
        a.error = "cannot write the material to " + dir;
        return a;
    }
    std::ostringstream out, err;
    tarvelo::render::Console console { out, err, false };
    const int code = tarvelo::render::runRenderTool ({ channel, "--reference", hat, "--auto", "-o", cleaned },
                                                     tarvelo::render::makeTarveloKit(), console);
    if (code != 0)
    {
        a.error = "tarvelo-render exited with " + std::to_string (code) + ": " + err.str();
        return a;
    }
    if (! readWav (cleaned, a.left, a.right) || a.left.size() != r.channel.size())
    {
        a.error = "cannot read back " + cleaned + " at the recording's length";
        return a;
    }
    a.found = out.str();
    // Skips the eight characters of the marker and stops before the line's end; without a marker,
    // found keeps the whole output.
    if (const auto p = a.found.find ("--auto: "); p != std::string::npos)
        a.found = a.found.substr (p + 8, a.found.find ('\n', p) - p - 8);
    a.ok = true;
    return a;
}

} // namespace material
