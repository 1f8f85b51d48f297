#pragma once

#include <atomic>
#include <thread>

namespace tarvelo
{

/** A one-word spin lock (0 free, 1 taken) for the small hand-overs between the
    audio thread and the message thread. The audio side only ever calls
    tryLock, once, and skips its work when the lock is busy; the message side
    spins with lock. */
class SpinLock
{
public:
    bool tryLock() noexcept
    {
        int expected = 0;
        return word.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

    /** One attempt, twenty more in a row, then attempts with a yield between. */
    void lock() noexcept
    {
        if (tryLock())
            return;
        for (int i = 0; i < 20; ++i)
            if (tryLock())
                return;
        while (! tryLock())
            std::this_thread::yield();
    }

    void unlock() noexcept { word.store (0, std::memory_order_release); }

private:
    std::atomic<int> word { 0 };
};

/** Holds a SpinLock (message side) for one scope. */
class SpinLockScope
{
public:
    explicit SpinLockScope (SpinLock& l) noexcept : lock (l) { lock.lock(); }
    ~SpinLockScope() { lock.unlock(); }
    SpinLockScope (const SpinLockScope&) = delete;
    SpinLockScope& operator= (const SpinLockScope&) = delete;

private:
    SpinLock& lock;
};

} // namespace tarvelo
