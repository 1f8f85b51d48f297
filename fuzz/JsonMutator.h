#pragma once

// Mutations that build the messages libFuzzer's byte-level ones would take
// millions of steps to reach: one line, added to the input, that nests
// arrays thousands deep, holds a string as long as a message may be, or an
// object of thousands of keys or an array of thousands of numbers. Counts
// cluster around the reader's depth and members bounds and reach far past
// them. One input
// in four gets one; the rest go to libFuzzer's own mutations.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

namespace qv::fuzz
{

/** Mutates the lines of JSON in `data` in place; returns the new size, at
    most maxSize. `head` opens the line's object up to where a value goes
    (e.g. {"t":"msg","v":), and the line closes it with a '}'. */
inline size_t mutateJsonLines (uint8_t* data, size_t size, size_t maxSize, unsigned seed, const char* head,
                               size_t depthBound, size_t membersBound)
{
    std::minstd_rand rng (seed | 1u);
    if (rng() % 4 != 0 || maxSize <= size + 64)
        return LLVMFuzzerMutate (data, size, maxSize);

    const size_t room = maxSize - size - 64;
    const auto upTo = [&] (size_t n) { return std::min (n, room); };
    std::string line = head;
    switch (rng() % 4)
    {
        case 0:
        {
            const size_t choices[] { depthBound - 1, depthBound, depthBound + 1, 1000 + rng() % 100000 };
            const auto n = upTo (choices[rng() % 4]) / 2;
            line += std::string (n, '[') + std::string (n, ']');
            break;
        }
        case 1:
            line += "\"" + std::string (rng() % 2 ? room : rng() % (room + 1), 'x') + "\"";
            break;
        case 2:
        {
            // Around the members bound (the line's own two members on top), or far past it.
            const size_t choices[] { membersBound - 3, membersBound - 2, membersBound - 1, 1 + rng() % 50000 };
            line += "{";
            for (size_t i = 0, n = choices[rng() % 4]; i < n && line.size() < room; ++i)
                line += (i ? ",\"k" : "\"k") + std::to_string (i) + "\":0";
            line += "}";
            break;
        }
        default:
        {
            line += "[";
            for (size_t i = 0, n = 1 + rng() % 100000; i < n && line.size() < room; ++i)
                line += i ? ",1e-3" : "1";
            line += "]";
            break;
        }
    }
    line += "}\n";
    if (line.size() > maxSize - size)
        line.resize (maxSize - size);

    // At the start, at the end, or after a line of its own.
    size_t at = rng() % 3 == 0 ? 0 : size;
    if (rng() % 3 == 0 && size > 0)
    {
        const size_t from = rng() % size;
        if (const auto* nl = static_cast<const uint8_t*> (std::memchr (data + from, '\n', size - from)))
            at = (size_t) (nl - data) + 1;
    }
    at = std::min (at, size);
    std::memmove (data + at + line.size(), data + at, size - at);
    std::memcpy (data + at, line.data(), line.size());
    return size + line.size();
}

} // namespace qv::fuzz
