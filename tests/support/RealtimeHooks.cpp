// Compiled into every test program that links qv_test_support: replaces the
// global allocation functions and interposes the blocking libc calls, so a
// RealtimeGuard can count what its thread does. Only the armed thread is
// counted; everything is forwarded to the real implementation.

#include "RealtimeGuard.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_MEMORY__)
 // GCC announces its sanitizers through these macros, while Clang is asked through __has_feature
 // below. Either way the value must be settled before the hooks, since everything after depends on
 // it.
 #define QV_RT_LIBC_HOOKS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define QV_RT_LIBC_HOOKS 0
 #endif
#endif
#ifndef QV_RT_LIBC_HOOKS
 // Reached only when no sanitizer was detected, so an ordinary build gets the full set of hooks.
 #define QV_RT_LIBC_HOOKS 1
#endif

// A sanitizer owns malloc and operator new (ThreadSanitizer's runtime
// defines new/delete itself, linked whole, so ours would collide). There the
// sanitizer's own allocator hooks count every allocation and release, of
// malloc and new alike, and nothing of ours replaces them.
#if QV_RT_LIBC_HOOKS
 #define QV_RT_NEW_HOOKS 1
 #define QV_RT_SANITIZER_HOOKS 0
#else
 #define QV_RT_NEW_HOOKS 0
 #define QV_RT_SANITIZER_HOOKS 1
 #include <sanitizer/allocator_interface.h>
#endif

namespace
{
    // Constant-initialised, so touching it never allocates (not even in malloc).
    thread_local qv::test::RealtimeCounts* armed = nullptr;

    // A null pointer means the thread is not armed, which makes the hooks cost one thread-local
    // read there. The record belongs to a guard on the same thread, so plain increments need no
    // atomics.
    inline void countAllocation() noexcept   { if (auto* c = armed) ++c->allocations; }
    inline void countDeallocation() noexcept { if (auto* c = armed) ++c->deallocations; }
    inline void countLock() noexcept         { if (auto* c = armed) ++c->locks; }
}

namespace qv::test::detail
{
    // Returning the old record is what makes nesting work: a guard keeps it and passes it back
    // when it disarms. Guards on one thread must therefore disarm in the reverse order of their
    // creation.
    RealtimeCounts* exchangeArmed (RealtimeCounts* counts) noexcept
    {
        auto* old = armed;
        armed = counts;
        return old;
    }

    bool libcHooksActive() noexcept { return QV_RT_LIBC_HOOKS != 0; }
    bool allocationHooksActive() noexcept;
}

#if QV_RT_SANITIZER_HOOKS
namespace
{
    // Called by the sanitizer's allocator on the allocating thread.
    void onAllocation (const volatile void*, size_t) { countAllocation(); }
    // Releasing null is not counted, which matches what free and release do in ordinary builds.
    void onRelease (const volatile void* p) { if (p != nullptr) countDeallocation(); }

    // The installer returns zero when it could not register the pair. This runs during static
    // initialisation, so allocations made earlier are not seen, and a failure makes
    // countsAllocations() false so that the tests relying on it skip.
    const bool sanitizerHooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocation, onRelease) != 0;
}

bool qv::test::detail::allocationHooksActive() noexcept { return sanitizerHooksInstalled; }
#else
bool qv::test::detail::allocationHooksActive() noexcept { return QV_RT_NEW_HOOKS != 0; }
#endif

//==============================================================================
#if QV_RT_LIBC_HOOKS
// glibc's own allocator entry points: calling them directly means the
// replacements below never recurse and never need dlsym.
extern "C"
{
    // Declared by hand because glibc exports these names without declaring them in its public
    // headers.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    // These three names exist in both branches of the build switch, so allocate and release can be
    // written once. Here they bypass the counting malloc and free below.
    inline void* rawAlloc (size_t n) noexcept                  { return __libc_malloc (n); }
    inline void* rawAlignedAlloc (size_t a, size_t n) noexcept { return __libc_memalign (a, n); }
    inline void rawFree (void* p) noexcept                     { __libc_free (p); }
}

extern "C"
{
    // The count goes up before the request is tried, so a failed allocation is counted too.
    // __THROW repeats the exception specification of glibc's own declarations, which a
    // redefinition has to match.
    void* malloc (size_t n) __THROW { countAllocation(); return __libc_malloc (n); }
    void* calloc (size_t count, size_t n) __THROW { countAllocation(); return __libc_calloc (count, n); }
    // A realloc is one allocation whatever glibc does with the block, even if it grows in place; a
    // release of the old block inside glibc is not counted separately.
    void* realloc (void* p, size_t n) __THROW { countAllocation(); return __libc_realloc (p, n); }
    void* memalign (size_t alignment, size_t n) __THROW { countAllocation(); return __libc_memalign (alignment, n); }
    void* aligned_alloc (size_t alignment, size_t n) __THROW { countAllocation(); return __libc_memalign (alignment, n); }

    void free (void* p) __THROW
    {
        if (p != nullptr)
            countDeallocation();
        __libc_free (p);
    }

    int posix_memalign (void** out, size_t alignment, size_t n) __THROW
    {
        // A power of two shares no bits with the number below it: 64 & 63 is 0, but 24 & 23 is 16,
        // so 24 is refused. Refused requests return before the count and leave *out alone.
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        countAllocation();
        // The result goes through a local so that *out is written only on success; the error is
        // the return value, not errno.
        void* p = __libc_memalign (alignment, n);
        if (p == nullptr)
            return ENOMEM;

        *out = p;
        return 0;
    }
}

//==============================================================================
// Blocking calls. The real functions are looked up once at start-up; should a
// call arrive before that (or while dlsym itself runs), a fallback built from
// calls that are not interposed keeps it working.
namespace
{
    template <typename Fn>
    Fn lookUp (const char* name, const char* version = nullptr) noexcept
    {
        // RTLD_NEXT searches the libraries after this program, which finds the real function
        // instead of the hook of the same name. If the asked-for version does not exist on the
        // platform, the unversioned lookup takes over.
        void* f = version != nullptr ? dlvsym (RTLD_NEXT, name, version) : nullptr;
        if (f == nullptr)
            f = dlsym (RTLD_NEXT, name);
        return reinterpret_cast<Fn> (f);
    }

    // Each pointer starts null, and null means not found yet. The defaults are constants, so real
    // is initialised before any constructor runs and no later initialiser can wipe out what
    // resolveAtStartUp stored.
    struct RealCalls
    {
        int (*mutexLock) (pthread_mutex_t*) = nullptr;
        int (*mutexTimedLock) (pthread_mutex_t*, const timespec*) = nullptr;
        int (*rdLock) (pthread_rwlock_t*) = nullptr;
        int (*wrLock) (pthread_rwlock_t*) = nullptr;
        int (*timedRdLock) (pthread_rwlock_t*, const timespec*) = nullptr;
        int (*timedWrLock) (pthread_rwlock_t*, const timespec*) = nullptr;
        int (*condWait) (pthread_cond_t*, pthread_mutex_t*) = nullptr;
        int (*condTimedWait) (pthread_cond_t*, pthread_mutex_t*, const timespec*) = nullptr;
        int (*semWait) (sem_t*) = nullptr;
        int (*semTimedWait) (sem_t*, const timespec*) = nullptr;
        int (*nanoSleep) (const timespec*, timespec*) = nullptr;
        int (*clockNanoSleep) (clockid_t, int, const timespec*, timespec*) = nullptr;
        int (*uSleep) (useconds_t) = nullptr;
        // The clock variants std::timed_mutex, shared_timed_mutex and condition_variable use.
        int (*mutexClockLock) (pthread_mutex_t*, clockid_t, const timespec*) = nullptr;
        int (*clockRdLock) (pthread_rwlock_t*, clockid_t, const timespec*) = nullptr;
        int (*clockWrLock) (pthread_rwlock_t*, clockid_t, const timespec*) = nullptr;
        int (*condClockWait) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*) = nullptr;
        int (*semClockWait) (sem_t*, clockid_t, const timespec*) = nullptr;
    };

    RealCalls real;
    thread_local bool resolving = false;

    // dlsym may itself lock a mutex and so come back through a hook on this thread. The flag turns
    // that inner call away at once; it finds its pointer still null and uses the fallback, instead
    // of recursing without end.
    void resolveRealCalls() noexcept
    {
        if (resolving)
            return;

        resolving = true;
        // decltype takes the function type from the field, so the pointer cast cannot drift from
        // the declaration; only the name in the string must be kept in step by hand.
        real.mutexLock = lookUp<decltype (real.mutexLock)> ("pthread_mutex_lock");
        real.mutexTimedLock = lookUp<decltype (real.mutexTimedLock)> ("pthread_mutex_timedlock");
        real.rdLock = lookUp<decltype (real.rdLock)> ("pthread_rwlock_rdlock");
        real.wrLock = lookUp<decltype (real.wrLock)> ("pthread_rwlock_wrlock");
        real.timedRdLock = lookUp<decltype (real.timedRdLock)> ("pthread_rwlock_timedrdlock");
        real.timedWrLock = lookUp<decltype (real.timedWrLock)> ("pthread_rwlock_timedwrlock");
        // Plain dlsym would hand out the pre-2.3.2 condition variable ABI.
        real.condWait = lookUp<decltype (real.condWait)> ("pthread_cond_wait", "GLIBC_2.3.2");
        real.condTimedWait = lookUp<decltype (real.condTimedWait)> ("pthread_cond_timedwait", "GLIBC_2.3.2");
        real.semWait = lookUp<decltype (real.semWait)> ("sem_wait");
        real.semTimedWait = lookUp<decltype (real.semTimedWait)> ("sem_timedwait");
        real.nanoSleep = lookUp<decltype (real.nanoSleep)> ("nanosleep");
        real.clockNanoSleep = lookUp<decltype (real.clockNanoSleep)> ("clock_nanosleep");
        real.uSleep = lookUp<decltype (real.uSleep)> ("usleep");
        real.mutexClockLock = lookUp<decltype (real.mutexClockLock)> ("pthread_mutex_clocklock");
        real.clockRdLock = lookUp<decltype (real.clockRdLock)> ("pthread_rwlock_clockrdlock");
        real.clockWrLock = lookUp<decltype (real.clockWrLock)> ("pthread_rwlock_clockwrlock");
        real.condClockWait = lookUp<decltype (real.condClockWait)> ("pthread_cond_clockwait");
        real.semClockWait = lookUp<decltype (real.semClockWait)> ("sem_clockwait");
        resolving = false;
    }

    // Priorities up to 100 are reserved for the implementation, so 101 is the earliest a program
    // may use. It runs before ordinary static constructors, whose locks then find the real
    // functions ready.
    __attribute__ ((constructor (101))) void resolveAtStartUp() { resolveRealCalls(); }

    // Returns null in two cases: while this thread is still resolving, and when the library has no
    // such function. Callers must therefore test the result before calling it. A missing function
    // is looked up again on each call.
    template <typename Fn>
    Fn get (Fn RealCalls::* member) noexcept
    {
        if (real.*member == nullptr)
            resolveRealCalls();
        return real.*member;
    }

    // Asks the kernel directly, so no hooked sleep is entered. syscall reports failure as -1 with
    // errno set, while clock_nanosleep returns the error number itself; this converts the first
    // form to the second.
    int sleepSyscall (clockid_t clock, int flags, const timespec* req, timespec* rem) noexcept
    {
        const long r = syscall (SYS_clock_nanosleep, clock, flags, req, rem);
        return r == 0 ? 0 : errno;
    }

    // The try-lock is not hooked, so this neither recurses nor adds to the count. Only EBUSY means
    // try again; any other result, success or error, goes back to the caller.
    int spinLock (pthread_mutex_t* m) noexcept
    {
        int r;
        while ((r = pthread_mutex_trylock (m)) == EBUSY)
            sched_yield();
        return r;
    }
}

extern "C"
{
    // Every lock hook follows this pattern: count, forward to the real function, and fall back
    // only if there is none. The count does not depend on contention, so a lock that was free
    // counts as well.
    int pthread_mutex_lock (pthread_mutex_t* m) __THROWNL
    {
        countLock();
        if (auto f = get (&RealCalls::mutexLock))
            return f (m);
        return spinLock (m);
    }

    int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* t) __THROWNL
    {
        countLock();
        if (auto f = get (&RealCalls::mutexTimedLock))
            return f (m, t);
        return spinLock (m);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l) __THROWNL
    {
        countLock();
        if (auto f = get (&RealCalls::rdLock))
            return f (l);
        // Same idea as spinLock, built on the read try-lock, which is not hooked. Any result other
        // than EBUSY ends the loop.
        int r;
        while ((r = pthread_rwlock_tryrdlock (l)) == EBUSY) sched_yield();
        return r;
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l) __THROWNL
    {
        countLock();
        if (auto f = get (&RealCalls::wrLock))
            return f (l);
        int r;
        while ((r = pthread_rwlock_trywrlock (l)) == EBUSY) sched_yield();
        return r;
    }

    int pthread_rwlock_timedrdlock (pthread_rwlock_t* l, const timespec* t) __THROWNL
    {
        countLock();
        if (auto f = get (&RealCalls::timedRdLock))
            return f (l, t);
        return pthread_rwlock_rdlock (l);
    }

    int pthread_rwlock_timedwrlock (pthread_rwlock_t* l, const timespec* t) __THROWNL
    {
        countLock();
        if (auto f = get (&RealCalls::timedWrLock))
            return f (l, t);
        return pthread_rwlock_wrlock (l);
    }

    // The fallbacks release and retake the mutex: a spurious wake-up, which
    // every caller of a condition wait must handle anyway.
    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
    {
        countLock();
        if (auto f = get (&RealCalls::condWait))
            return f (c, m);
        // The mutex has to be released before yielding, or the thread that should change the
        // condition could never take it. It is taken again before returning because the caller
        // expects to own it.
        pthread_mutex_unlock (m);
        sched_yield();
        return spinLock (m);
    }

    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const timespec* t)
    {
        countLock();
        if (auto f = get (&RealCalls::condTimedWait))
            return f (c, m, t);
        pthread_mutex_unlock (m);
        sched_yield();
        return spinLock (m);
    }

    // Together with the other clock variants this covers waits against a chosen clock, which the
    // standard library may use for steady-clock timeouts. Without these hooks such waits would go
    // uncounted.
    int pthread_mutex_clocklock (pthread_mutex_t* m, clockid_t clock, const timespec* t) __THROWNL
    {
        countLock();
        if (auto f = get (&RealCalls::mutexClockLock))
            return f (m, clock, t);
        return spinLock (m);
    }

    int pthread_rwlock_clockrdlock (pthread_rwlock_t* l, clockid_t clock, const timespec* t) __THROWNL
    {
        countLock();
        if (auto f = get (&RealCalls::clockRdLock))
            return f (l, clock, t);
        return pthread_rwlock_rdlock (l);
    }

    int pthread_rwlock_clockwrlock (pthread_rwlock_t* l, clockid_t clock, const timespec* t) __THROWNL
    {
        countLock();
        if (auto f = get (&RealCalls::clockWrLock))
            return f (l, clock, t);
        return pthread_rwlock_wrlock (l);
    }

    int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* t)
    {
        countLock();
        if (auto f = get (&RealCalls::condClockWait))
            return f (c, m, clock, t);
        pthread_mutex_unlock (m);
        sched_yield();
        return spinLock (m);
    }

    int sem_clockwait (sem_t* s, clockid_t clock, const timespec* t)
    {
        countLock();
        if (auto f = get (&RealCalls::semClockWait))
            return f (s, clock, t);
        return sem_wait (s);
    }

    int sem_wait (sem_t* s)
    {
        countLock();
        if (auto f = get (&RealCalls::semWait))
            return f (s);
        // Semaphore calls return -1 and put the reason in errno, unlike the pthread calls, which
        // return it. EAGAIN means the value is zero, so the loop yields and tries again; any other
        // error is passed on.
        while (sem_trywait (s) != 0)
        {
            if (errno != EAGAIN)
                return -1;
            sched_yield();
        }
        return 0;
    }

    int sem_timedwait (sem_t* s, const timespec* t)
    {
        countLock();
        if (auto f = get (&RealCalls::semTimedWait))
            return f (s, t);
        return sem_wait (s);
    }

    int nanosleep (const timespec* req, timespec* rem)
    {
        countLock();
        if (auto f = get (&RealCalls::nanoSleep))
            return f (req, rem);
        // sleepSyscall returns the error number, but nanosleep promises -1 with errno set, hence
        // the translation below. A flags value of 0 makes the time an interval rather than a point
        // on the clock.
        const int r = sleepSyscall (CLOCK_REALTIME, 0, req, rem);
        if (r == 0)
            return 0;
        errno = r;
        return -1;
    }

    int clock_nanosleep (clockid_t clock, int flags, const timespec* req, timespec* rem)
    {
        countLock();
        if (auto f = get (&RealCalls::clockNanoSleep))
            return f (clock, flags, req, rem);
        return sleepSyscall (clock, flags, req, rem);
    }

    int usleep (useconds_t micros)
    {
        countLock();
        if (auto f = get (&RealCalls::uSleep))
            return f (micros);
        // Splits the time because tv_nsec must stay below one second: 1500000 microseconds become
        // 1 s and 500000 * 1000 = 500000000 ns.
        const timespec req { (time_t) (micros / 1000000), (long) (micros % 1000000) * 1000 };
        return sleepSyscall (CLOCK_REALTIME, 0, &req, nullptr) == 0 ? 0 : -1;
    }
}

#else // sanitizer builds: the sanitizer owns malloc and the pthread calls

namespace
{
    inline void* rawAlloc (size_t n) noexcept { return std::malloc (n); }
    inline void* rawAlignedAlloc (size_t a, size_t n) noexcept
    {
        void* p = nullptr;
        // posix_memalign refuses alignments smaller than a pointer, so smaller ones are raised to
        // that size. On failure the result is null, as with rawAlloc.
        return posix_memalign (&p, a < sizeof (void*) ? sizeof (void*) : a, n) == 0 ? p : nullptr;
    }
    inline void rawFree (void* p) noexcept { std::free (p); }
}

#endif

#if QV_RT_NEW_HOOKS
//==============================================================================
// Global allocation functions. With the libc hooks active they call glibc's
// allocator directly, so an allocation is counted once, not by new and malloc.
namespace
{
    // The shared body of every operator new below. An alignment of 0 stands for the plain forms,
    // and mayThrow separates the throwing forms from the nothrow ones.
    void* allocate (size_t n, size_t alignment, bool mayThrow)
    {
        // Counted once, outside the loop, so retries after a new-handler do not raise the number.
        countAllocation();

        // operator new must return a usable non-null pointer even for zero bytes, whereas malloc
        // may return null for them, which would look like a failure here.
        if (n == 0)
            n = 1;

        for (;;)
        {
            // Ordinary blocks already satisfy max_align_t, so only stricter requests need the
            // aligned allocator. Where that limit is 16, an alignment of 64 goes to
            // rawAlignedAlloc and 16 or 0 to rawAlloc.
            void* p = alignment > alignof (std::max_align_t) ? rawAlignedAlloc (alignment, n) : rawAlloc (n);
            if (p != nullptr)
                return p;

            // The standard's protocol: call the handler, which may free memory, and try again
            // until it succeeds, throws or removes itself. It is read afresh on each round because
            // a handler may install another.
            auto handler = std::get_new_handler();
            if (handler == nullptr)
            {
                if (mayThrow)
                    throw std::bad_alloc();
                return nullptr;
            }

            if (mayThrow)
            {
                handler();
            }
            else
            {
                // The nothrow forms are noexcept, so an exception leaving the handler would end
                // the program; it becomes a null result instead.
                try { handler(); }
                catch (...) { return nullptr; }
            }
        }
    }

    // One release serves every form of delete, because free takes plain and aligned blocks alike
    // and needs neither size nor alignment.
    void release (void* p) noexcept
    {
        if (p == nullptr)
            return;
        countDeallocation();
        rawFree (p);
    }
}

// The full set is replaced together, so no form is left to the library's version and each block
// allocated here is released through the matching rawFree.
void* operator new (size_t n) { return allocate (n, 0, true); }
void* operator new[] (size_t n) { return allocate (n, 0, true); }
void* operator new (size_t n, const std::nothrow_t&) noexcept { return allocate (n, 0, false); }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept { return allocate (n, 0, false); }
void* operator new (size_t n, std::align_val_t a) { return allocate (n, (size_t) a, true); }
void* operator new[] (size_t n, std::align_val_t a) { return allocate (n, (size_t) a, true); }
void* operator new (size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (n, (size_t) a, false); }
void* operator new[] (size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (n, (size_t) a, false); }

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, size_t) noexcept { release (p); }
void operator delete[] (void* p, size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
#endif
