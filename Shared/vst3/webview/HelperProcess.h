#pragma once

#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace qv
{

/** The web-view helper as a child process, with the one socket between us.

    A thread of its own reads and writes the socket, so the message thread
    never waits on the helper: sending only appends to an outbox. Frames that
    arrive, and the helper's end, are handed to the message thread. A helper
    that sends a frame we do not accept is treated as dead. */
class HelperProcess
{
public:
    struct Frame
    {
        uint32_t type = 0, id = 0;
        int32_t arg = 0;
        std::string a, b;
    };

    /** Both run on the message thread, never after stop() has returned. */
    using FrameHandler = std::function<void (Frame&)>;
    using EndHandler = std::function<void()>;

    HelperProcess();
    ~HelperProcess();

    /** Spawns the program with the socket on its fd 3; false if it could not. */
    bool start (const juce::String& program, const juce::StringArray& arguments,
                FrameHandler onFrame, EndHandler onEnd);

    /** Closes the socket; a graceful stop gives the helper a few milliseconds
        to leave on its own, then it is killed. Returns within about 50 ms
        whatever the helper does (a helper the kernel is slow to end is reaped
        later, off the caller's thread); at once if nothing runs. */
    void stop (bool graceful = true);

    /** Kills at once (a hung helper); the end is reported as usual. */
    void kill();

    bool isRunning() const noexcept { return pid > 0; }
    pid_t getProcessId() const noexcept { return pid; }

    /** Queues one frame; false if nothing runs or the outbox is over maxOutbox. */
    bool send (uint32_t type, uint32_t id, int32_t arg, const void* a, size_t lengthA,
               const void* b = nullptr, size_t lengthB = 0);

    size_t queuedBytes() const;

    static constexpr size_t maxOutbox = 32u << 20;

private:
    void run();
    bool parseInbox (std::string& inbox);
    void wake();

    struct Shared
    {
        std::atomic<bool> live { true };
        FrameHandler onFrame;
        EndHandler onEnd;
    };

    pid_t pid = -1;
    int socketFd = -1;
    int wakeFd = -1;
    std::thread io;
    std::shared_ptr<Shared> shared;

    mutable std::mutex outboxLock;
    std::string outbox;
    // Bytes the I/O thread took from the outbox and has not yet written: they
    // count against the ceiling too, or a hung helper could hold twice of it.
    std::atomic<size_t> inFlight { 0 };
    std::atomic<bool> ending { false };

    JUCE_DECLARE_NON_COPYABLE (HelperProcess)
};

} // namespace qv
