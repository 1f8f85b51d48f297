#pragma once

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarvelo::render::test
{

struct ProgramResult
{
    int exitCode = -1;      // -1 when it did not exit normally
    std::string out, err;   // standard output (unless sent into a file) and standard error
    long peakKilobytes = 0; // the most memory it held at once (resident, in KiB)
};

/** A child process of the real program, with standard input taken from a
    file (or nothing) and standard output sent into a file (or captured). */
class Program
{
public:
    Program (std::vector<std::string> args, const std::string& stdinFile = {}, const std::string& stdoutFile = {},
             const std::string& folder = {})
    {
        int outPipe[2] = { -1, -1 }, errPipe[2];
        if (stdoutFile.empty() && pipe (outPipe) != 0)
            return;
        if (pipe (errPipe) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        if (! folder.empty())
            posix_spawn_file_actions_addchdir_np (&actions, folder.c_str());
        if (! stdinFile.empty())
            posix_spawn_file_actions_addopen (&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
        else
            posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        if (! stdoutFile.empty())
            posix_spawn_file_actions_addopen (&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        else
            posix_spawn_file_actions_adddup2 (&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2 (&actions, errPipe[1], 2);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        const int rc = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        if (outPipe[1] >= 0)
            close (outPipe[1]);
        close (errPipe[1]);
        outFd = outPipe[0];
        errFd = errPipe[0];
        if (rc != 0)
            pid = -1;
    }

    ~Program()
    {
        if (pid > 0)
            finish();
    }

    pid_t id() const { return pid; }

    /** Reads what it says until it ends, and reaps it ourselves (a library
        wrapper may report 0 for a child it saw end before it read the status). */
    ProgramResult finish()
    {
        ProgramResult result;
        drain (outFd, result.out);
        drain (errFd, result.err);
        if (pid > 0)
        {
            int status = 0;
            rusage usage {};
            while (wait4 (pid, &status, 0, &usage) < 0 && errno == EINTR) {}
            result.peakKilobytes = usage.ru_maxrss;
            if (WIFEXITED (status))
                result.exitCode = WEXITSTATUS (status);
            pid = -1;
        }
        return result;
    }

private:
    static void drain (int& fd, std::string& into)
    {
        if (fd < 0)
            return;
        char buffer[4096];
        for (ssize_t n; (n = read (fd, buffer, sizeof (buffer))) != 0;)
        {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            into.append (buffer, (size_t) n);
        }
        close (fd);
        fd = -1;
    }

    pid_t pid = -1;
    int outFd = -1, errFd = -1;
};

inline ProgramResult runProgram (std::vector<std::string> args, const std::string& stdinFile = {}, const std::string& stdoutFile = {},
                                 const std::string& folder = {})
{
    Program p (std::move (args), stdinFile, stdoutFile, folder);
    return p.finish();
}

} // namespace tarvelo::render::test
