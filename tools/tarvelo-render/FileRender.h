#pragma once

#include <functional>
#include <string>
#include <vector>
#include "EngineKit.h"
#include "RenderOptions.h"
#include "RenderPlan.h"
#include "RenderReport.h"
#include "Renderer.h"

namespace tarvelo::render
{

/** The outcome of one file. */
struct FileResult
{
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

/** Cleans one file after another with the run's options: opens and checks
    the input and reference, chooses the format, learns or loads the path,
    renders and writes; everything a file writes is committed only when all
    of it succeeded. Safe to use from several threads at once. */
class FileRenderer
{
public:
    FileRenderer (const EngineKit& kit, const RenderOptions& options);

    /** `progress` may be empty. When entry is given it is filled as the
        file's part of the report; when report is given too (the report of
        this one file, which entry is in), it is completed and written with
        the audio. */
    FileResult render (const FileJob& job, const std::function<void (double)>& progress,
                       RenderReport::FileEntry* entry, RenderReport* report = nullptr) const;

private:
    std::string readProfile (juce::String& state) const;
    void adjustPath (std::vector<float>& params, std::vector<std::string>& warnings) const;
    void fillEntry (RenderReport::FileEntry& e, const FileJob& job, const FileResult& r, const std::vector<float>& params) const;

    const EngineKit& kit;
    const RenderOptions& options;
};

} // namespace tarvelo::render
