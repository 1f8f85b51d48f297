/*
 * Writes each output into a temporary and gives it the target's name only in commit.
 * PendingFile::create chooses the folder and the kind of temporary, the caller fills it through
 * takeDescriptor or writeText, commit links, renames or copies it, and the destructor removes what
 * was not committed. Temporaries that have a name are also entered in a table shared by the whole
 * process, which the signal handler walks. PendingFiles owns several such files and commits them
 * one after another.
 */
#include "PendingFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include "Paths.h"

namespace tarvelo::render
{

namespace
{

/** Temporaries the signal handler removes; slots hold strdup'ed paths. */
constexpr int maxPending = 1024;
// A null slot is free. The slots are atomic because the handler may read them at any moment, while
// other threads fill and empty them.
std::atomic<char*> pendingPaths[maxPending];

// Returns the slot to give to forget later, or -1 when all are taken; the handler then does not
// know the file, and only the destructor removes it. The exchange succeeds only on a null slot, so
// two threads cannot claim the same one.
int remember (const std::string& path)
{
    char* copy = ::strdup (path.c_str());
    for (int i = 0; i < maxPending; ++i)
    {
        char* expected = nullptr;
        if (pendingPaths[i].compare_exchange_strong (expected, copy))
            return i;
    }
    std::free (copy);
    return -1;
}

// The slot is emptied before its string is freed, so a signal that arrives afterwards finds null
// and not freed memory. A slot of -1, for a file that was not entered, is ignored.
void forget (int slot)
{
    if (slot >= 0)
        std::free (pendingPaths[slot].exchange (nullptr));
}

// The mask can be read only by setting it, so it is set to 0 and put back at once. The static does
// this a single time; a mask of 022 gives new files the mode 0644.
mode_t newFileMode()
{
    static const mode_t mode = []
    {
        const mode_t mask = ::umask (0);
        ::umask (mask);
        return (mode_t) (0666 & ~mask);
    }();
    return mode;
}

// Uses write rather than a stream, because it runs inside the signal handler, where buffered
// output is not allowed. An error ends it quietly.
void say (const char* text)
{
    for (size_t done = 0, n = std::strlen (text); done < n;)
    {
        const auto w = ::write (STDERR_FILENO, text + done, n - done);
        if (w <= 0)
            return;
        done += (size_t) w;
    }
}

// Stays with write, unlink and _exit, which a signal handler may call. _exit runs no destructors,
// so the named temporaries have to be unlinked here; anonymous ones vanish with the process.
// SIGINT is 2, so the exit status is 130.
extern "C" void onSignal (int sig)
{
    say (sig == SIGINT ? "\ntarvelo-render: interrupted (SIGINT)" : sig == SIGTERM ? "\ntarvelo-render: stopped (SIGTERM)"
                                                                                   : "\ntarvelo-render: hung up (SIGHUP)");
    say ("; the unfinished files were removed\n");
    for (auto& p : pendingPaths)
        if (char* path = p.load(); path != nullptr)
            ::unlink (path);
    ::_exit (128 + sig);
}

/** Hidden temporaries are ".NAME.PID.XXXXXX.part": those of processes that
    are gone (killed before they could remove them) and that are ours are
    removed when we write beside them. */
std::string partName (const std::string& name, const char* suffix)
{
    return "." + name + "." + std::to_string ((long) ::getpid()) + "." + suffix + ".part";
}

void removeStaleParts (const std::string& folder, const std::string& name)
{
    DIR* d = ::opendir (folder.c_str());
    if (d == nullptr)
        return;
    const auto prefix = "." + name + ".";
    while (const dirent* e = ::readdir (d))
    {
        const std::string entry = e->d_name;
        // The length is tested first, so that the prefix and ".part" cannot overlap and the substr
        // below gets a valid length.
        if (entry.size() <= prefix.size() + 13 || entry.compare (0, prefix.size(), prefix) != 0
            || entry.compare (entry.size() - 5, 5, ".part") != 0)
            continue;
        // PID.XXXXXX between the prefix and ".part"
        const auto middle = entry.substr (prefix.size(), entry.size() - prefix.size() - 5);
        const auto dot = middle.find ('.');
        // The first character that is no digit must be the dot, with six characters after it:
        // "4711.0a1b2c" has its dot at 4, and 11 - 4 - 1 = 6. This also passes over files of
        // longer names: for "mix", the temporary of "mix.wav" leaves a middle that starts with
        // "wav".
        if (dot == std::string::npos || dot == 0 || middle.size() - dot - 1 != 6
            || middle.find_first_not_of ("0123456789") != dot)
            continue;
        const long pid = std::strtol (middle.substr (0, dot).c_str(), nullptr, 10);
        struct stat st {};
        const auto path = folder + "/" + entry;
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone means that
        // it is gone; a refusal for lack of rights means that it runs under another user. lstat
        // looks at the entry itself, so a link is not taken for a regular file.
        if (pid > 0 && ::kill ((pid_t) pid, 0) != 0 && errno == ESRCH && ::lstat (path.c_str(), &st) == 0
            && S_ISREG (st.st_mode) && st.st_uid == ::geteuid())
            ::unlink (path.c_str());
    }
    ::closedir (d);
}

/** A file in folder with no name, gone with the process however it ends,
    and a second descriptor on it that outlives the one handed out: -1
    where the file system has no O_TMPFILE or /proc cannot link it. */
int anonymousFile (const std::string& folder, int& keep)
{
    const int fd = ::open (folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    keep = ::fcntl (fd, F_DUPFD_CLOEXEC, 0);
    // commit will reach the file through this /proc entry, so it is tried now, while there is
    // still time to choose a named temporary.
    if (keep < 0 || ::access (("/proc/self/fd/" + std::to_string (keep)).c_str(), F_OK) != 0)
    {
        ::close (fd);
        if (keep >= 0)
            ::close (keep);
        keep = -1;
        return -1;
    }
    return fd;
}

/** Gives the anonymous file behind keep the name path (fails if it exists). */
int linkInto (int keep, const std::string& path)
{
    // The /proc entry is itself a link; AT_SYMLINK_FOLLOW makes the new name point to the file
    // behind it and not to that entry.
    return ::linkat (AT_FDCWD, ("/proc/self/fd/" + std::to_string (keep)).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

// Six hexadecimal digits, the length that removeStaleParts looks for. The counter is shared by all
// threads and moves on with each call; a name that is taken all the same is refused by O_EXCL or
// linkat, and the caller tries the next.
std::string randomSuffix()
{
    char suffix[16];
    static std::atomic<unsigned> counter { (unsigned) ::getpid() * 2654435761u };
    std::snprintf (suffix, sizeof (suffix), "%06x", (counter.fetch_add (40503u) ^ (unsigned) ::time (nullptr)) & 0xFFFFFFu);
    return suffix;
}

} // namespace

// Follows links by hand, because the last name need not exist yet. After 40 hops it returns where
// it has got to, so links that point at each other cannot hold it for ever.
std::string resolveTarget (const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat st {};
        if (::lstat (current.c_str(), &st) != 0 || ! S_ISLNK (st.st_mode))
            return current;
        std::string link (PATH_MAX, '\0');
        const auto n = ::readlink (current.c_str(), link.data(), link.size());
        if (n <= 0)
            return current;
        link.resize ((size_t) n);
        // A relative link counts from the folder that holds it: "/a/out.wav" pointing to "b/x.wav"
        // leads to "/a/b/x.wav".
        current = link[0] == '/' ? link : folderOf (current) + "/" + link;
    }
    return current;
}

std::unique_ptr<PendingFile> PendingFile::create (const std::string& target, std::string& error)
{
    std::unique_ptr<PendingFile> p (new PendingFile());
    p->targetPath = target;
    std::string folder, name;
    struct stat existing {};
    // A device or a pipe must be written into; a rename would replace it with a regular file. stat
    // follows links, so a link to a device counts as one.
    const bool special = target != "-" && ::stat (target.c_str(), &existing) == 0 && ! S_ISREG (existing.st_mode)
                      && ! S_ISDIR (existing.st_mode);
    p->stream = target == "-" || special;
    if (p->stream)
    {
        const char* tmp = std::getenv ("TMPDIR");
        folder = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
        name = "tarvelo-render-stdout";
    }
    else
    {
        p->finalPath = resolveTarget (target);
        folder = folderOf (p->finalPath);
        name = fileNameOf (p->finalPath);
    }
    if (special)
        p->finalPath = target;

    mode_t mode = newFileMode();
    gid_t group = (gid_t) -1;
    struct stat st {};
    if (! p->stream && ::stat (resolveTarget (target).c_str(), &st) == 0)
    {
        mode = st.st_mode & 07777;
        group = st.st_gid;
    }

    if (! p->stream)
        removeStaleParts (folder, name);

    // No name at all where the file system allows it: nothing is left
    // behind even when the process is killed outright.
    p->fd = anonymousFile (folder, p->keep);
    errno = 0;
    for (int attempt = 0; attempt < 100 && p->fd < 0; ++attempt)
    {
        p->tempPath = folder + "/" + partName (name, randomSuffix().c_str());

        // Created and remembered with the three signals held back, so the
        // handler neither misses it nor removes a file of someone else's.
        sigset_t stop, previous;
        sigemptyset (&stop);
        for (int sig : { SIGINT, SIGTERM, SIGHUP })
            sigaddset (&stop, sig);
        pthread_sigmask (SIG_BLOCK, &stop, &previous);
        p->fd = ::open (p->tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const int openError = errno;
        if (p->fd >= 0)
            p->slot = remember (p->tempPath);
        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
        // remember may have changed errno, which the EEXIST test and the error message below still
        // need from open.
        errno = openError;
        // The name may belong to someone else's file, so it is dropped before the destructor could
        // unlink it.
        if (p->fd < 0)
            p->tempPath.clear();
        // Only a name already taken is worth another try; any other error would come back each
        // time.
        if (p->fd < 0 && errno != EEXIST)
            break;
    }
    if (p->fd < 0)
    {
        error = "cannot write in " + folder + ": " + std::strerror (errno);
        return nullptr;
    }
    ::fchmod (p->fd, mode);
    if (group != (gid_t) -1)
        (void) ::fchown (p->fd, (uid_t) -1, group);      // kept where we may; otherwise our own group
    return p;
}

// Closing the last descriptor frees an anonymous file that was never linked. A named one is
// unlinked first and forgotten after that, so a signal in between still finds it in the table. A
// stream never counts as committed, so its temporary goes here too.
PendingFile::~PendingFile()
{
    if (fd >= 0)
        ::close (fd);
    if (keep >= 0)
        ::close (keep);
    if (! committed && ! tempPath.empty())
        ::unlink (tempPath.c_str());
    forget (slot);
}

// Leaves -1 behind, so that neither commit nor the destructor closes a number that may by then
// belong to another file.
int PendingFile::takeDescriptor()
{
    const int d = fd;
    fd = -1;
    return d;
}

bool PendingFile::writeText (const std::string& text)
{
    const int d = takeDescriptor();
    size_t done = 0;
    while (done < text.size())
    {
        const auto w = ::write (d, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += (size_t) w;
    }
    // close comes first in the condition so that it runs even after a short write. Its result
    // counts, since some file systems report a failed write only then.
    return ::close (d) == 0 && done == text.size();
}

bool PendingFile::commit (bool noClobber, std::string& error)
{
    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }

    if (stream)
    {
        // Opened anew rather than read through keep: a duplicated descriptor shares its position
        // with the one that wrote, which stands at the end, while a new one starts at 0.
        const int in = keep >= 0 ? ::open (("/proc/self/fd/" + std::to_string (keep)).c_str(), O_RDONLY | O_CLOEXEC)
                                 : ::open (tempPath.c_str(), O_RDONLY | O_CLOEXEC);
        const int to = targetPath == "-" ? STDOUT_FILENO : ::open (finalPath.c_str(), O_WRONLY | O_CLOEXEC);
        bool ok = in >= 0 && to >= 0;
        char buffer[1 << 16];
        for (ssize_t n; ok && (n = ::read (in, buffer, sizeof (buffer))) != 0;)
        {
            if (n < 0 && errno == EINTR)
                continue;
            for (ssize_t done = 0; ok && n > 0 && done < n;)
            {
                const auto w = ::write (to, buffer + done, (size_t) (n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                ok = w > 0;
                done += w > 0 ? w : 0;
            }
            // A read error (n < 0) skips the writing loop above and ends the copy as a failure
            // here.
            ok = ok && n > 0;
        }
        // Kept before the closes below can overwrite it.
        const int writeError = errno;
        if (in >= 0)
            ::close (in);
        if (to >= 0 && to != STDOUT_FILENO && ::close (to) != 0)
            ok = false;
        if (! ok)
            error = "writing to " + (targetPath == "-" ? std::string ("standard output") : targetPath) + " failed: " + std::strerror (writeError);
        return ok;      // the temporary goes with the destructor
    }

    if (keep >= 0)
    {
        // Named straight as the target when it is new or must stay; else
        // under a hidden name for a moment and moved over it.
        int rc = linkInto (keep, finalPath);
        // linkat never replaces a name, so an existing target is replaced by a rename, which swaps
        // it in one step: whoever opens the target gets the old file or the complete new one.
        if (rc != 0 && errno == EEXIST && ! noClobber)
        {
            for (int attempt = 0; attempt < 100; ++attempt)
            {
                tempPath = folderOf (finalPath) + "/" + partName (fileNameOf (finalPath), randomSuffix().c_str());
                if ((rc = linkInto (keep, tempPath)) == 0 || errno != EEXIST)
                    break;
            }
            if (rc == 0 && (rc = ::rename (tempPath.c_str(), finalPath.c_str())) != 0)
                ::unlink (tempPath.c_str());
            // The name is gone after the rename and after the unlink alike, so the destructor has
            // nothing left to remove.
            tempPath.clear();
        }
        if (rc != 0)
        {
            error = errno == EEXIST ? targetPath + " exists; --no-clobber leaves it as it is"
                                    : "cannot move the finished file into place as " + targetPath + ": " + std::strerror (errno);
            return false;
        }
        committed = true;
        return true;
    }

    // The kernel tests for an existing target and renames in one step, so no file can appear
    // between the two.
    int rc = noClobber ? ::renameat2 (AT_FDCWD, tempPath.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE)
                       : ::rename (tempPath.c_str(), finalPath.c_str());
    if (rc != 0 && noClobber && errno == EINVAL)
    {
        // A file system without the no-replace rename: a hard link refuses an existing name too.
        rc = ::link (tempPath.c_str(), finalPath.c_str());
        if (rc == 0)
            ::unlink (tempPath.c_str());
    }
    if (rc != 0)
    {
        error = errno == EEXIST ? targetPath + " exists; --no-clobber leaves it as it is"
                                : "cannot move the finished file into place as " + targetPath + ": " + std::strerror (errno);
        return false;
    }
    committed = true;
    return true;
}

void installSignalCleanup()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction (sig, &action, nullptr);
    std::signal (SIGPIPE, SIG_IGN);
}

PendingFile* PendingFiles::add (const std::string& target, std::string& error)
{
    auto file = PendingFile::create (target, error);
    if (file == nullptr)
        return nullptr;
    files.push_back (std::move (file));
    // The pointer stays valid as the vector grows, because only the unique_ptrs move; it lives as
    // long as this object.
    return files.back().get();
}

// Files committed before a failure stay in place under their final names; the rest are removed
// when this object is destroyed.
bool PendingFiles::commit (bool noClobber, std::string& error)
{
    for (auto& f : files)
        if (! f->commit (noClobber, error))
            return false;
    return true;
}

} // namespace tarvelo::render
