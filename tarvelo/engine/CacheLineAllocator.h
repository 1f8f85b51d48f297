#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace tarvelo
{

/** An allocator that starts every array on a 64-byte cache line, so the
    vector passes' 32-byte loads and stores never straddle two lines. */
template <typename T>
struct CacheLineAllocator
{
    using value_type = T;
    static constexpr std::align_val_t alignment { 64 };

    CacheLineAllocator() noexcept = default;
    template <typename U>
    CacheLineAllocator (const CacheLineAllocator<U>&) noexcept {}

    T* allocate (std::size_t count) { return static_cast<T*> (::operator new (count * sizeof (T), alignment)); }
    void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, alignment); }

    template <typename U>
    bool operator== (const CacheLineAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!= (const CacheLineAllocator<U>&) const noexcept { return false; }
};

/** Doubles on a cache-line boundary. */
using AlignedDoubles = std::vector<double, CacheLineAllocator<double>>;

} // namespace tarvelo
