#pragma once

namespace qv::test
{

/** What the armed thread did that a real-time thread must not do. */
struct RealtimeCounts
{
    long allocations = 0;      // operator new, malloc, calloc, realloc, aligned allocations
    long deallocations = 0;    // operator delete, free (of a non-null pointer)
    long locks = 0;            // blocking locks, waits and sleeps
};

namespace detail
{
    /** Makes counts the current thread's armed record; returns the previous one. */
    RealtimeCounts* exchangeArmed (RealtimeCounts* counts) noexcept;
    bool libcHooksActive() noexcept;
    bool allocationHooksActive() noexcept;
}

/** While alive (or until disarm), counts on the current thread every heap
    allocation and release and every call that can block: pthread mutex and
    rwlock locks, condition waits, semaphore waits and sleeps. Try-locks are
    not counted. Other threads are never counted.

        qv::test::RealtimeGuard guard;
        processor.processBlock (buffer, midi);
        guard.disarm();
        EXPECT_EQ (guard.allocations(), 0);
        EXPECT_EQ (guard.locks(), 0);

    The hooks live in the test program itself (linking qv_test_support
    compiles them in). In sanitizer builds the sanitizer owns malloc, new
    and the pthread calls: its allocator hooks count the allocations there,
    and no lock is seen (countsLocks() says whether they are). Nested guards
    add their counts to the enclosing one when they disarm. */
class RealtimeGuard
{
public:
    RealtimeGuard() noexcept : previous (detail::exchangeArmed (&counts)) {}
    ~RealtimeGuard() { disarm(); }

    void disarm() noexcept
    {
        if (! armed)
            return;

        armed = false;
        detail::exchangeArmed (previous);

        if (previous != nullptr)
        {
            previous->allocations += counts.allocations;
            previous->deallocations += counts.deallocations;
            previous->locks += counts.locks;
        }
    }

    long allocations() const noexcept { return counts.allocations; }
    long deallocations() const noexcept { return counts.deallocations; }
    long locks() const noexcept { return counts.locks; }

    /** False in sanitizer builds, which own the pthread calls. */
    static bool countsLocks() noexcept { return detail::libcHooksActive(); }

    /** Whether allocations of every kind (new, malloc, calloc, realloc,
        aligned) are counted: through our hooks, or a sanitizer's. */
    static bool countsAllocations() noexcept { return detail::allocationHooksActive(); }

    RealtimeGuard (const RealtimeGuard&) = delete;
    RealtimeGuard& operator= (const RealtimeGuard&) = delete;

private:
    RealtimeCounts counts;
    RealtimeCounts* previous = nullptr;
    bool armed = true;
};

} // namespace qv::test
