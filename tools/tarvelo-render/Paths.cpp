/*
 * Takes file names apart and joins them as plain bytes, and asks the system what lies behind them.
 * The splitting functions build on one another: withoutExtension cuts off what extensionOf finds,
 * which looks only at the part that fileNameOf returns. isSameFile compares files on disk first
 * and falls back to names, with links followed by resolveTarget, when neither exists. Failures
 * come back as false, -1 or an error text.
 */
#include "Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "PendingFile.h"

namespace tarvelo::render
{

std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    if (slash == std::string::npos)
        return ".";
    // A slash at 0 is the root itself: "/take.wav" gives "/", where substr would give an empty
    // name.
    return slash == 0 ? "/" : path.substr (0, slash);
}

std::string fileNameOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

std::string extensionOf (const std::string& name)
{
    const auto file = fileNameOf (name);
    const auto dot = file.find_last_of ('.');
    // A leading dot marks a hidden file, not an ending: ".wav" has none, while "a.tar.gz" gives
    // ".gz".
    return dot == std::string::npos || dot == 0 ? std::string() : file.substr (dot);
}

std::string withoutExtension (const std::string& name)
{
    return name.substr (0, name.size() - extensionOf (name).size());
}

std::string joinPath (const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder == ".")
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool isFolder (const std::string& path)
{
    struct stat st {};
    return ::stat (path.c_str(), &st) == 0 && S_ISDIR (st.st_mode);
}

bool exists (const std::string& path)
{
    struct stat st {};
    return ::lstat (path.c_str(), &st) == 0;
}

bool isSameFile (const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    const bool hasA = ::stat (a.c_str(), &sa) == 0;
    const bool hasB = ::stat (b.c_str(), &sb) == 0;
    // Inode numbers are unique only within one device, so both have to match.
    if (hasA && hasB)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (hasA != hasB)
        return false;

    // Neither exists yet: compare with their folders resolved.
    auto resolved = [] (const std::string& f)
    {
        const auto target = resolveTarget (f);
        char buffer[PATH_MAX];
        // realpath needs something that exists, so only the folder goes through it; if that fails
        // too, the unresolved name is compared.
        if (::realpath (folderOf (target).c_str(), buffer) != nullptr)
            return std::string (buffer) + "/" + fileNameOf (target);
        return target;
    };
    return resolved (a) == resolved (b);
}

bool readTextFile (const std::string& path, std::string& text, std::string& error)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    // open succeeds on a folder when only reading is asked for, hence the second test.
    if (fd < 0 || isFolder (path))
    {
        error = "cannot read " + path + ": " + (fd < 0 ? (errno == ENOENT ? std::string ("no such file") : std::strerror (errno))
                                                        : std::string ("it is a folder"));
        if (fd >= 0)
            ::close (fd);
        return false;
    }
    text.clear();
    char buffer[1 << 14];
    for (ssize_t n; (n = ::read (fd, buffer, sizeof (buffer))) != 0;)
    {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = "cannot read " + path + ": " + std::strerror (errno);
            ::close (fd);
            return false;
        }
        text.append (buffer, (size_t) n);
    }
    ::close (fd);
    return true;
}

int privateTemporaryFile (const std::string& what, std::string& folder)
{
    const char* tmp = std::getenv ("TMPDIR");
    folder = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
    int fd = ::open (folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A missing or closed folder would refuse a named file too, so only other errors lead to the
    // fallback.
    if (fd < 0 && errno != ENOENT && errno != EACCES)
    {
        auto pattern = folder + "/.tarvelo-render-" + what + ".XXXXXX";
        fd = ::mkostemp (pattern.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink (pattern.c_str());
    }
    return fd;
}

} // namespace tarvelo::render
