#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/** A virtual display of our own when none is given: Xvfb picks a free
    display number and tells it on a pipe, so parallel runs never collide. */
struct VirtualDisplay
{
    pid_t pid = -1;

    bool start()
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return false;
        const auto fd = std::to_string (fds[1]);
        const char* argv[] = { "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
                               "-nolisten", "tcp", "-noreset", nullptr };
        const int failed = ::posix_spawnp (&pid, "Xvfb", nullptr, nullptr, const_cast<char**> (argv), environ);
        ::close (fds[1]);
        std::string number;
        char c;
        while (failed == 0 && ::read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close (fds[0]);
        if (failed != 0 || number.empty())
            return false;
        ::setenv ("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

    /** Uses DISPLAY when it is set and not empty. */
    bool startUnlessGiven()
    {
        const char* given = std::getenv ("DISPLAY");
        if ((given != nullptr && *given != 0) || start())
            return true;
        std::fprintf (stderr, "no X display and no Xvfb\n");
        return false;
    }

    ~VirtualDisplay()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }
};

