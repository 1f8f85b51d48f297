#pragma once

#include <string>
#include <vector>
#include "AudioFile.h"
#include "RenderOptions.h"

namespace tarvelo::render
{

/** One channel file to clean, with its reference and where it goes. */
struct FileJob
{
    std::string input, reference, output;
};

/** The files of this run (the inputs, then the --pairs list), with their
    outputs decided. Returns 0, or the exit code with error set. */
int planJobs (const RenderOptions& options, std::vector<FileJob>& jobs, std::string& error);

/** The output's format: the input's unless the options or the output's
    name say otherwise, fitted to what the container holds. Returns an
    error text, or empty. */
std::string chooseFormat (const RenderOptions& options, const FileJob& job, const AudioFormat& input,
                          AudioFormat& chosen, std::vector<std::string>& warnings);

/** Every file we write must be none of the files we read, nor another one
    we write; compared on disk, so links and other spellings count. Returns
    an error text with its exit code in code, or empty. */
std::string checkPaths (const RenderOptions& options, const FileJob& job, int& code);

} // namespace tarvelo::render
