/*
 * Starts a helper program as a child process and exchanges framed messages with it over a Unix
 * socket pair. Outgoing frames collect in the outbox under its lock; an eventfd then wakes the io
 * thread, which swaps the outbox into a buffer of its own and writes it as the socket allows. The
 * same thread gathers incoming bytes, cuts them into frames and posts these to the JUCE message
 * thread. Posted calls hold the handlers weakly, so stopping silences those still queued. Stopping
 * joins the thread before it closes any descriptor, and starting stops the previous helper first.
 */
#include "HelperProcess.h"
#include "HelperProtocol.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qv
{
namespace
{
constexpr int gracefulExitMs = 20; // a helper that leaves normally takes 5-20 ms
constexpr int killedExitMs = 10;

/** True once the child is gone (reaped here, or by a host that reaps every child). */
bool reapWithin (pid_t child, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    for (;;)
    {
        int status = 0;
        // Asked before the deadline is checked, so a child that has already ended is reaped even
        // with a wait of 0 ms.
        const pid_t r = ::waitpid (child, &status, WNOHANG);
        if (r == child || (r < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::usleep (1000);
    }
}

/** Reaps killed helpers the kernel was slow to end, on threads of their own,
    joined when the module unloads. */
class LateReaper
{
public:
    static LateReaper& instance()
    {
        static LateReaper reaper;
        return reaper;
    }

    void add (pid_t child)
    {
        std::lock_guard<std::mutex> lock (mutex);
        threads.emplace_back ([child]
        {
            int status = 0;
            // Blocks until the child ends. A signal restarts the wait; any other error, such as a
            // child already reaped elsewhere, ends the thread.
            while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}
        });
    }

    ~LateReaper()
    {
        // Joining under the lock cannot deadlock, because the reaping threads never take it.
        std::lock_guard<std::mutex> lock (mutex);
        for (auto& t : threads)
            t.join();
    }

private:
    std::mutex mutex;
    std::vector<std::thread> threads;
};

void reapLater (pid_t child)
{
    LateReaper::instance().add (child);
}
} // namespace

HelperProcess::HelperProcess() = default;

HelperProcess::~HelperProcess()
{
    stop();
}

bool HelperProcess::start (const juce::String& program, const juce::StringArray& arguments,
                           FrameHandler onFrame, EndHandler onEnd)
{
    stop();

    int fds[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;

    // The child's end goes to fd 3; move it out of the way first so that the
    // dup2 below always makes a fresh descriptor without close-on-exec.
    const int childEnd = ::fcntl (fds[1], F_DUPFD_CLOEXEC, 64);
    ::close (fds[1]);
    if (childEnd < 0)
    {
        ::close (fds[0]);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, childEnd, QV_HELPER_FD);

    // The helper must not inherit our signal mask or ignored signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The strings must all be in place before their addresses are taken: a later push_back could
    // move them and leave argv dangling.
    std::vector<std::string> args;
    args.push_back (program.toStdString());
    for (auto& a : arguments)
        args.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    pid_t child = -1;
    // The path is used as given, without a PATH search. Failure comes back as a non-zero error
    // number.
    const int failed = ::posix_spawn (&child, args[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (childEnd);

    if (failed != 0)
    {
        ::close (fds[0]);
        return false;
    }

    pid = child;
    socketFd = fds[0];
    wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    ending = false;
    {
        // Bytes left for an earlier helper must not reach this one; half a frame would put its
        // reader out of step.
        std::lock_guard<std::mutex> lock (outboxLock);
        outbox.clear();
        inFlight = 0;
    }
    // A new object for each run: calls still queued from an earlier helper find theirs expired. It
    // must exist before the thread starts, since the thread reads it.
    shared = std::make_shared<Shared>();
    shared->onFrame = std::move (onFrame);
    shared->onEnd = std::move (onEnd);
    io = std::thread ([this] { run(); });
    return true;
}

void HelperProcess::stop (bool graceful)
{
    // Makes a repeated call harmless. A helper that ended by itself still has its pid here, so it
    // is reaped and its descriptors are closed below.
    if (pid <= 0)
        return;

    if (shared != nullptr)
        shared->live = false;
    // Set before the wake-ups, so the thread sees it when poll returns and doesn't take the
    // shutdown for a helper that died.
    ending = true;
    ::shutdown (socketFd, SHUT_RDWR); // wakes the thread and tells the helper to leave
    wake();
    if (io.joinable())
        io.join();

    // A helper that closes its socket leaves by itself, and WebKit's own
    // processes go with it; one that is slow about it is killed.
    if (! (graceful && reapWithin (pid, gracefulExitMs)))
    {
        ::kill (pid, SIGKILL);
        // A graceful stop thus waits roughly 20 + 10 ms at most for the child before handing it
        // over.
        if (! reapWithin (pid, killedExitMs))
            reapLater (pid);
    }

    ::close (socketFd);
    if (wakeFd >= 0)
        ::close (wakeFd);
    socketFd = wakeFd = -1;
    pid = -1;
    shared.reset();
}

void HelperProcess::kill()
{
    // Only signals. The pid stays set, so stop() must still follow to join the thread and reap the
    // child.
    if (pid > 0)
        ::kill (pid, SIGKILL);
}

// True means queued, not delivered. Both parts are copied, so the caller may free them on return.
bool HelperProcess::send (uint32_t type, uint32_t id, int32_t arg, const void* a, size_t lengthA,
                          const void* b, size_t lengthB)
{
    if (pid <= 0 || lengthA + lengthB > QV_MAX_FRAME_TO_HELPER)
        return false;

    const QvFrameHeader header { type, id, arg, (uint32_t) lengthA, (uint32_t) lengthB };
    {
        std::lock_guard<std::mutex> lock (outboxLock);
        // Tests the backlog before this frame is added: at exactly maxOutbox the frame is still
        // taken, one byte above it is refused.
        if (outbox.size() + inFlight.load() > maxOutbox)
            return false;
        // Header and parts go in under one lock, so frames from different threads never
        // interleave.
        outbox.append (reinterpret_cast<const char*> (&header), sizeof header);
        if (lengthA > 0)
            outbox.append (static_cast<const char*> (a), lengthA);
        if (lengthB > 0)
            outbox.append (static_cast<const char*> (b), lengthB);
    }
    wake();
    return true;
}

size_t HelperProcess::queuedBytes() const
{
    std::lock_guard<std::mutex> lock (outboxLock);
    // Counts what the thread has taken but not yet written: 100 bytes waiting and 40 unwritten
    // give 140.
    return outbox.size() + inFlight.load();
}

void HelperProcess::wake()
{
    if (wakeFd >= 0)
    {
        const uint64_t one = 1;
        // Wake-ups add up in the eventfd's counter, so several before the next read count as one.
        [[maybe_unused]] auto n = ::write (wakeFd, &one, sizeof one);
    }
}

bool HelperProcess::parseInbox (std::string& inbox)
{
    size_t offset = 0;
    while (inbox.size() - offset >= sizeof (QvFrameHeader))
    {
        QvFrameHeader h;
        std::memcpy (&h, inbox.data() + offset, sizeof h);
        // Widened to 64 bits so that two large 32-bit lengths cannot wrap to a small sum.
        const uint64_t body = (uint64_t) h.lengthA + h.lengthB;
        const bool known = h.type >= qvHello && h.type <= qvVisibility;
        // Refused on the header alone, before its body is waited for. Frames already posted are
        // still delivered.
        if (! known || body > QV_MAX_PAGE_MESSAGE + 4096)
            return false;
        // With a body of 100 bytes and 60 present, the frame stays in the inbox, header included,
        // until a later call finds it whole.
        if (inbox.size() - offset - sizeof h < body)
            break;

        auto frame = std::make_shared<Frame>();
        frame->type = h.type;
        frame->id = h.id;
        frame->arg = h.arg;
        const char* p = inbox.data() + offset + sizeof h;
        frame->a.assign (p, h.lengthA);
        frame->b.assign (p + h.lengthA, h.lengthB);
        offset += sizeof h + (size_t) body;

        std::weak_ptr<Shared> weak = shared;
        juce::MessageManager::callAsync ([weak, frame]
        {
            if (auto s = weak.lock())
                if (s->live && s->onFrame)
                    s->onFrame (*frame);
        });
    }
    inbox.erase (0, offset);
    return true;
}

void HelperProcess::run()
{
    std::string inbox;
    std::string sending;
    size_t sent = 0;
    char chunk[65536];

    for (;;)
    {
        if (sent == sending.size())
        {
            sending.clear();
            sent = 0;
            std::lock_guard<std::mutex> lock (outboxLock);
            sending.swap (outbox);
            // Set under the lock together with the swap, so queuedBytes() never misses the moved
            // bytes or counts them twice.
            inFlight = sending.size();
        }

        // Writability is asked for only with bytes to send; an idle socket is nearly always
        // writable and would keep the loop spinning.
        pollfd fds[2] = { { socketFd, (short) (POLLIN | (sending.empty() ? 0 : POLLOUT)), 0 },
                          { wakeFd, POLLIN, 0 } };
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ending)
            return; // stop() owns the rest and reports nothing

        if (fds[1].revents & POLLIN)
        {
            uint64_t count;
            // Resets the counter before the outbox is looked at again, so a frame queued after
            // this read raises a new wake-up.
            [[maybe_unused]] auto n = ::read (wakeFd, &count, sizeof count);
        }

        bool closed = false;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
        {
            for (;;)
            {
                const auto n = ::recv (socketFd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n > 0)
                {
                    inbox.append (chunk, (size_t) n);
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                // A result of 0 means the helper closed its end; EAGAIN only means that everything
                // present has been read.
                closed = ! (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
                break;
            }
            // Parsed even when the socket has closed, so the helper's last frames are posted ahead
            // of onEnd.
            if (! parseInbox (inbox))
                closed = true;
        }

        if (! closed && (fds[0].revents & POLLOUT) && sent < sending.size())
        {
            // Never blocks, so a helper that is slow to read cannot hold up receiving, and raises
            // no SIGPIPE in the host. If 60 of 100 bytes are taken, the other 40 wait for the next
            // round.
            const auto n = ::send (socketFd, sending.data() + sent, sending.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
            {
                sent += (size_t) n;
                inFlight = sending.size() - sent;
            }
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                closed = true;
        }

        if (closed)
        {
            std::weak_ptr<Shared> weak = shared;
            juce::MessageManager::callAsync ([weak]
            {
                // The strong reference keeps the handler alive while it runs, even if it calls
                // stop(), which drops the object's own.
                if (auto s = weak.lock())
                    if (s->live && s->onEnd)
                        s->onEnd();
            });
            return;
        }
    }
}

} // namespace qv
