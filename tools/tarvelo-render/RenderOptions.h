#pragma once

#include <functional>
#include <string>
#include <vector>
#include "AudioFile.h"
#include "EngineKit.h"

namespace tarvelo::render
{

/** Everything one run of the renderer was asked to do, checked. Paths are
    kept as the bytes the shell passed: never trimmed, unquoted or
    re-encoded; "-" is standard input (INPUT) or standard output (-o). */
struct RenderOptions
{
    enum class Action { render, demo, help, version, usage };
    enum class Progress { automatic, lines, bar, none };

    Action action = Action::render;
    std::vector<std::string> inputs;
    std::string output, reference, pairs, profileIn, profileOut, report;
    std::string demoDir = "tarvelo-demo";
    bool learn = false;
    double learnStart = 0.0, learnEnd = 0.0;    // seconds
    bool listen = false, noClobber = false, salvage = false;
    bool noReference = false;                   // --no-reference: none is wanted
    bool overwrite = false;                     // --overwrite: --demo may replace files it did not write
    bool autoAnalyse = false;                   // --auto: measure offset, level and tail first
    bool containerGiven = false, encodingGiven = false;
    AudioFormat format;                         // the parts given by --format and --bits
    int jobs = 0;                               // 0 = the number of cores
    Progress progress = Progress::automatic;
    bool pathGiven = false;                     // --path was given explicitly
    std::vector<float> params;                  // the engine's parameter vector
    std::vector<std::string> changed;           // ids of the settings the user set

    bool isBatch() const { return inputs.size() > 1 || ! pairs.empty(); }
};

/** One command-line option: its names, whether it takes a value, its help
    line and what it does to the options (an error text, or empty). The
    engine's settings are added to these from the kit, one --ID VALUE each. */
struct OptionSpec
{
    enum class Value { none, required, optional };

    std::string name;           // "--output"
    std::string alias;          // "-o", or empty
    Value value = Value::none;
    std::string metavar;        // "FILE"
    std::string help;
    std::function<std::string (RenderOptions&, const std::string& value)> apply;
};

/** The tool's own options, in the order --help lists them. */
std::vector<OptionSpec> renderOptionTable();

/** Reads the arguments (without the program name). Unknown options, missing
    values and values outside a setting's range fail with a message that
    names the option (returned; empty when the command is good). */
std::string parseRenderOptions (const std::vector<std::string>& args, const EngineKit& kit, RenderOptions& out);

/** The usage text. */
std::string renderUsage (const EngineKit& kit);

/** "tarvelo-render 1.2.0". */
std::string renderVersion();

} // namespace tarvelo::render
