// Real-time factor of the offline renderer on a 10-minute stereo file with a
// reference, Normal quality, through the whole command (files in and out).
// Usage: render_bench [minutes] [quality]
//        render_bench --stems DIR [minutes]   (only writes DIR/channel.wav and
//        DIR/reference.wav, for bench/render/batch-scaling.sh)
// On a shared machine the wall-clock figure moves with the load; the CPU
// figure (process time) moves much less.
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include "SampleWriter.h"
#include "RenderTool.h"
#include "tarvelo/SnareDemo.h"

using namespace tarvelo::render;

namespace
{

// Repeats one short demo until both float WAVs hold the same number of frames: a stereo channel
// file and a mono reference that stay aligned sample for sample. If either writer can't be
// created, the whole process exits with status 1, so callers need no check.
void writeLoopedDemo (const juce::File& channelFile, const juce::File& referenceFile, double rate, double minutes)
{
    const auto demo = tarvelo::makeSnareDemo (rate);
    // Length in frames, not in samples over all channels: 10 minutes at 48 kHz gives 28,800,000.
    const auto total = (juce::int64) (minutes * 60.0 * rate);
    const int loop = (int) demo.main.size();
    std::string error;
    std::vector<std::string> dropped;
    const AudioFormat wavFloat { AudioFormat::Container::wav, AudioFormat::Encoding::float32 };
    auto create = [&] (const juce::File& f, int channels)
    {
        // O_TRUNC lets a second --stems run into the same directory replace the earlier files.
        const int fd = ::open (f.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return SampleWriter::create (fd, f.getFullPathName().toStdString(), wavFloat, rate, channels, total, {}, dropped, error);
    };
    auto channel = create (channelFile, 2);
    auto reference = create (referenceFile, 1);
    if (channel == nullptr || reference == nullptr)
    {
        std::cerr << error << "\n";
        std::exit (1);
    }

    // Right channel: the same snare mic a little later and quieter, so the
    // two sides differ.
    std::vector<float> right ((size_t) loop);
    // Adding loop before the modulo keeps the index from going negative: i = 0 reads sample loop -
    // 13, so the delayed side wraps and stays continuous across the loop seam. The demo must hold
    // at least 13 samples.
    for (int i = 0; i < loop; ++i)
        right[(size_t) i] = 0.8f * demo.main[(size_t) ((i - 13 + loop) % loop)];

    // Each pass starts again at the head of the demo, and the side signal must be at least as long
    // as the main one because both are read for n samples.
    for (juce::int64 pos = 0; pos < total; pos += loop)
    {
        // The last pass is cut to what remains: 2,880,000 frames with a loop of 1,000,000 would be
        // written as 1,000,000, 1,000,000 and 880,000. The minimum is taken in 64 bits, before
        // narrowing to int.
        const int n = (int) juce::jmin ((juce::int64) loop, total - pos);
        const float* stereo[] = { demo.main.data(), right.data() };
        const float* mono[] = { demo.side.data() };
        channel->write (stereo, n);
        reference->write (mono, n);
    }
    channel->finish();
    reference->finish();
}

} // namespace

int main (int argc, char* argv[])
{
    if (argc > 2 && std::string (argv[1]) == "--stems")
    {
        // A relative DIR is resolved against the working directory; an absolute one is used as it
        // is.
        const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
        dir.createDirectory();
        writeLoopedDemo (dir.getChildFile ("channel.wav"), dir.getChildFile ("reference.wav"), 48000.0,
                         argc > 3 ? std::atof (argv[3]) : 10.0);
        return 0;
    }

    const double minutes = argc > 1 ? std::atof (argv[1]) : 10.0;
    const juce::String quality = argc > 2 ? argv[2] : "normal";
    const double rate = 48000.0;

    // A fresh directory name keeps this run's files apart from those of earlier runs.
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("render-bench", "");
    dir.createDirectory();
    const auto in = dir.getChildFile ("channel.wav"), ref = dir.getChildFile ("reference.wav");
    const auto out = dir.getChildFile ("cleaned.wav"), report = dir.getChildFile ("report.json");
    writeLoopedDemo (in, ref, rate, minutes);

    // Text sent to this stream is never printed, which leaves standard output to the figures
    // below.
    std::ostringstream quiet;
    Console console { quiet, std::cerr, false };
    // Built before the clocks start, as the input files are, so neither counts towards the render
    // time.
    const auto kit = makeTarveloKit();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // Process time adds up over all threads, so it can exceed the wall time when the render runs
    // in parallel.
    const auto cpuStarted = std::clock();
    const int code = runRenderTool ({ in.getFullPathName().toStdString(), "--reference", ref.getFullPathName().toStdString(),
                                      "--quality", quality.toStdString(), "-o", out.getFullPathName().toStdString(),
                                      "--report", report.getFullPathName().toStdString() }, kit, console);
    const double wall = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    const double cpu = (double) (std::clock() - cpuStarted) / CLOCKS_PER_SEC;
    if (code != 0)
        return code;

    const auto json = juce::JSON::parse (report)["files"][0];
    // Both speed factors use the length the report gives: 600 s of audio rendered in 20 s of wall
    // time and 80 s of CPU time prints 30.0x and 7.5x.
    const double seconds = (double) json["seconds"];
    std::cout << "render_bench: " << minutes << " min stereo at 48 kHz with a mono reference, quality " << quality << "\n"
              << "  audio          " << seconds << " s\n"
              << "  render         " << wall << " s (files in and out)\n"
              << "  real-time      " << juce::String (seconds / wall, 1) << "x (wall clock)\n"
              << "  cpu            " << cpu << " s, " << juce::String (seconds / cpu, 1) << "x real time per core busy\n"
              << "  latency        " << (int) json["latency"] << " samples\n"
              << "  reduction      " << juce::String ((double) json["engineReduction"], 2) << " dB where the reference sounded (the engine's), "
              << juce::String ((double) json["measuredChange"], 2) << " dB measured on the whole file written\n";
    // Must come after the report has been parsed, since it lies in this directory too.
    dir.deleteRecursively();
    return 0;
}
