/*
 * Checks that a RealtimeGuard counts the right events on the right thread, and that hooked calls
 * still behave normally. The table-driven tests run one small action per guard and compare its
 * counts with the expected ones; the others cover thread isolation, nesting and a real hand-over
 * between two threads. Guards are disarmed before most checks, so that work done by the test
 * framework stays out of the counts. Tests that need hooks the build lacks skip themselves.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <semaphore.h>
#include <thread>
#include <vector>
#include "tests/support/RealtimeGuard.h"

using qv::test::RealtimeGuard;

namespace
{
// Keeps the optimiser from dropping an allocation whose result is unused.
template <typename T>
void keep (T&& value) { asm volatile ("" : : "g"(&value) : "memory"); }
}

TEST (RealtimeGuard, CountsHeapAllocationsOfEveryKind)
{
    if (! RealtimeGuard::countsAllocations())
        GTEST_SKIP() << "no allocation hooks in this build";
    // A plain function pointer suffices because the actions capture nothing, so calling one adds
    // no allocation of its own. As an example of the numbers, make_unique of a 100-element vector
    // expects 2 and 2: one block for the vector object and one for its elements.
    struct Case { const char* what; void (*action)(); long allocations; long deallocations; };
    const Case cases[] = {
        { "new/delete", [] { auto* p = new int (3); keep (p); delete p; }, 1, 1 },
        { "new[]", [] { auto* p = new double[8]; keep (p); delete[] p; }, 1, 1 },
        { "aligned new", [] { struct alignas (64) A { char c[64]; }; auto* p = new A; keep (p); delete p; }, 1, 1 },
        { "make_unique", [] { auto p = std::make_unique<std::vector<int>> (100); keep (p); }, 2, 2 },
        { "malloc", [] { void* p = std::malloc (10); keep (p); std::free (p); }, 1, 1 },
        { "calloc", [] { void* p = std::calloc (4, 10); keep (p); std::free (p); }, 1, 1 },
        { "realloc", [] { void* p = std::realloc (nullptr, 10); keep (p); std::free (p); }, 1, 1 },
        { "juce::HeapBlock", [] { juce::HeapBlock<float> b (256); keep (b); }, 1, 1 },
        { "juce::String", [] { juce::String s ("a text long enough to need the heap"); keep (s); }, 1, 1 },
        { "free (nullptr)", [] { std::free (nullptr); }, 0, 0 },
    };

    for (const auto& c : cases)
    {
        RealtimeGuard guard;
        c.action();
        guard.disarm();
        EXPECT_EQ (guard.allocations(), c.allocations) << c.what;
        EXPECT_EQ (guard.deallocations(), c.deallocations) << c.what;
        EXPECT_EQ (guard.locks(), 0) << c.what;
    }
}

TEST (RealtimeGuard, CountsBlockingCallsButNotTryLocks)
{
    if (! RealtimeGuard::countsLocks())
        GTEST_SKIP() << "the sanitizer owns the pthread calls";

    std::mutex m;
    std::shared_mutex rw;
    std::timed_mutex tm;
    juce::CriticalSection cs;
    sem_t sem;
    // The semaphore starts at 1, so the single sem_wait returns at once and its sem_post restores
    // the value.
    sem_init (&sem, 0, 1);

    struct Case { const char* what; std::function<void()> action; long locks; };
    // The std::function objects are built here, before any guard exists. The wait_for case expects
    // 2 because taking the unique_lock is one blocking call and the timed wait is another.
    const std::vector<Case> cases {
        { "std::mutex", [&] { m.lock(); m.unlock(); }, 1 },
        { "std::lock_guard", [&] { std::lock_guard<std::mutex> l (m); }, 1 },
        { "juce::CriticalSection", [&] { const juce::ScopedLock l (cs); }, 1 },
        { "shared lock", [&] { rw.lock_shared(); rw.unlock_shared(); }, 1 },
        { "exclusive rwlock", [&] { rw.lock(); rw.unlock(); }, 1 },
        { "timed mutex", [&] { (void) tm.try_lock_for (std::chrono::milliseconds (1)); tm.unlock(); }, 1 },
        { "sem_wait", [&] { sem_wait (&sem); sem_post (&sem); }, 1 },
        { "condition wait_for", [&] { std::condition_variable cv; std::unique_lock<std::mutex> l (m); cv.wait_for (l, std::chrono::microseconds (10)); }, 2 },
        { "sleep_for", [] { std::this_thread::sleep_for (std::chrono::microseconds (10)); }, 1 },
        { "usleep", [] { usleep (10); }, 1 },
        { "juce::Thread::sleep", [] { juce::Thread::sleep (0); }, 1 },
        { "try_lock", [&] { if (m.try_lock()) m.unlock(); }, 0 },
        { "juce::SpinLock", [&] { juce::SpinLock s; const juce::SpinLock::ScopedLockType l (s); }, 0 },
    };

    for (const auto& c : cases)
    {
        RealtimeGuard guard;
        c.action();
        guard.disarm();
        // Try-locks and spin locks must give exactly zero. The blocking cases only need a minimum,
        // since one library call may pass through more than one hook.
        if (c.locks == 0)
        {
            EXPECT_EQ (guard.locks(), 0) << c.what;
        }
        else
        {
            EXPECT_GE (guard.locks(), c.locks) << c.what;
        }
    }
    sem_destroy (&sem);
}

TEST (RealtimeGuard, CountsOnlyTheArmedThreadAndOnlyWhileArmed)
{
    if (! RealtimeGuard::countsAllocations())
        GTEST_SKIP() << "no allocation hooks in this build";
    // Armed before the thread is created, so the other thread may allocate and lock while this
    // guard is active, without showing up in it.
    RealtimeGuard guard;
    std::thread other ([] { auto p = std::make_unique<int> (1); keep (p); std::mutex m; m.lock(); m.unlock(); });
    guard.disarm();           // creating the thread allocates here; what it does is not ours
    // The number creating the thread took depends on the library, so it is remembered rather than
    // assumed; the allocation made after disarming must leave it unchanged.
    const long afterStart = guard.allocations();
    other.join();
    auto later = std::make_unique<int> (2);
    keep (later);
    EXPECT_EQ (guard.allocations(), afterStart);

    RealtimeGuard quiet;
    int x = 0;
    for (int i = 0; i < 100; ++i)
        x += i;
    keep (x);
    EXPECT_EQ (quiet.allocations(), 0);
    EXPECT_EQ (quiet.locks(), 0);
}

TEST (RealtimeGuard, NestedGuardAddsToTheEnclosingOne)
{
    if (! RealtimeGuard::countsAllocations())
        GTEST_SKIP() << "no allocation hooks in this build";
    RealtimeGuard outer;
    {
        RealtimeGuard inner;
        auto p = std::make_unique<int> (1);
        keep (p);
        p.reset();
        // Disarming adds the inner count to outer and arms outer again. The destructor's second
        // disarm does nothing, so the allocation is not added twice. With q, outer reaches 1 + 1 =
        // 2.
        inner.disarm();
        EXPECT_EQ (inner.allocations(), 1);
    }
    auto q = std::make_unique<int> (1);
    keep (q);
    outer.disarm();
    EXPECT_EQ (outer.allocations(), 2);
}

TEST (RealtimeGuard, BlockingCallsStillWorkThroughTheHooks)
{
    // A producer and a consumer handing values over with a condition variable:
    // the interposed calls must lock, wait and wake as the real ones do.
    std::mutex m;
    std::condition_variable cv;
    int value = 0, received = 0;

    std::thread consumer ([&] {
        for (int expected = 1; expected <= 200; ++expected)
        {
            std::unique_lock<std::mutex> l (m);
            // Both threads wait on the same condition variable, so each wait has its own predicate
            // and every change is announced with notify_all. Neither side can run ahead: the next
            // value is set only once the last was received.
            cv.wait (l, [&] { return value == expected; });
            received = value;
            cv.notify_all();
        }
    });

    RealtimeGuard guard;
    for (int i = 1; i <= 200; ++i)
    {
        std::unique_lock<std::mutex> l (m);
        value = i;
        cv.notify_all();
        cv.wait (l, [&] { return received == i; });
    }
    guard.disarm();
    consumer.join();

    EXPECT_EQ (received, 200);
    // The hand-over itself is tested in every build, the count only where locks are seen. Taking
    // the mutex once per round already gives 200; the waits come on top.
    if (RealtimeGuard::countsLocks())
    {
        EXPECT_GE (guard.locks(), 200);
    }
}
