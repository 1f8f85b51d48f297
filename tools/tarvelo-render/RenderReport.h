#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "Renderer.h"

namespace tarvelo::render
{

/** The JSON report, one shape for one file and for a session:
    {"files": [...], "succeeded", "failed", "jobs", "renderSeconds"}, each
    file as --help describes it. Numbers are written as numbers, choices by
    name. */
struct RenderReport
{
    struct FileEntry
    {
        bool ok = true;
        std::string input, output, reference, error, format, profileIn;
        bool listen = false;
        double sampleRate = 0.0;
        int channels = 0;
        RenderStats stats;
        double renderSeconds = 0.0;
        std::vector<std::string> warnings;
        std::vector<std::pair<qv::ParamSpec, float>> settings;
        std::optional<std::pair<double, double>> learn;
        std::vector<std::pair<std::string, double>> extra;     // figures of the demo
    };

    std::vector<FileEntry> files;
    double sessionSeconds = 0.0;    // wall-clock time of the whole run
    int jobs = 1;

    std::string toJson() const;
};

} // namespace tarvelo::render
