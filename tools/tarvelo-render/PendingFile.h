#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarvelo::render
{

/** A file written beside its target and given the target's name only when
    complete: a file with no name at all (O_TMPFILE, linked into place), so
    nothing is left behind even if the process is killed outright; where the
    file system has none, a hidden name (".NAME.PID.XXXXXX.part", so a
    half-written one never looks like audio), and such files left by
    processes that are gone are removed when writing beside them. An existing target keeps its mode and group; a target
    that is a symlink is written through (the link stays, the file it points
    to is replaced). Dropped files are removed, also on SIGINT, SIGTERM and
    SIGHUP once installSignalCleanup has run. "-" is standard output: the
    temporary sits in the temporary folder and is copied out on commit; so
    is it for a target that is no regular file (/dev/null, a pipe). */
class PendingFile
{
public:
    static std::unique_ptr<PendingFile> create (const std::string& target, std::string& error);
    ~PendingFile();

    /** The open temporary; whoever takes it closes it. */
    int takeDescriptor();

    /** Writes all of text into the temporary and closes it. */
    bool writeText (const std::string& text);

    /** Moves the temporary into place (refusing an existing target when
        noClobber). False with error set when it could not. */
    bool commit (bool noClobber, std::string& error);

    const std::string& target() const noexcept { return targetPath; }

private:
    PendingFile() = default;
    std::string targetPath, finalPath, tempPath;
    int fd = -1;
    int keep = -1;              // a second descriptor on a file with no name
    int slot = -1;
    bool stream = false;        // copied out on commit, not moved
    bool committed = false;
};

/** Files written as hidden temporaries, moved into place together once
    everything is complete; removed otherwise. */
class PendingFiles
{
public:
    /** A new temporary for target, or null with error set. */
    PendingFile* add (const std::string& target, std::string& error);

    /** Commits every file, in the order added; stops at the first that fails. */
    bool commit (bool noClobber, std::string& error);

private:
    std::vector<std::unique_ptr<PendingFile>> files;
};

/** Where a target really is: through any symlinks, for comparing and
    writing. */
std::string resolveTarget (const std::string& path);

/** SIGINT, SIGTERM and SIGHUP: a message, every pending temporary removed,
    exit 128 + the signal. Also stops SIGPIPE from killing the program
    silently (a closed standard output fails the write instead). */
void installSignalCleanup();

} // namespace tarvelo::render
