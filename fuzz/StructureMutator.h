#pragma once

// Mutations that build the structures libFuzzer's byte-level ones would take
// millions of steps to reach: elements nested thousands deep, thousands of
// siblings, hundreds of attributes, values as long as the input may be. The
// counts cluster around the bounds a reader enforces (one under, at, one
// past) and reach far past them. One input in four gets one; the rest go to
// libFuzzer's own mutations.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

namespace qv::fuzz
{

struct Bounds
{
    size_t depth, elements, attributes;
};

/** Mutates `data` (its first `headerBytes` kept as they are) in place;
    returns the new size, at most maxSize. */
inline size_t mutateStructure (uint8_t* data, size_t size, size_t maxSize, unsigned seed, size_t headerBytes,
                               const Bounds& bounds)
{
    std::minstd_rand rng (seed | 1u);
    if (rng() % 4 != 0 || size < headerBytes || maxSize <= headerBytes)
        return LLVMFuzzerMutate (data, size, maxSize);

    std::string text (reinterpret_cast<const char*> (data) + headerBytes, size - headerBytes);
    const size_t room = maxSize - headerBytes;

    const auto count = [&] (size_t bound) -> size_t {
        switch (rng() % 6)
        {
            case 0: return bound - 1;
            case 1: return bound;
            case 2: return bound + 1;
            case 3: return bound * 2;
            case 4: return 30000 + rng() % 30000;   // deep enough to end a stack
            default: return 1 + rng() % (bound * 4);
        }
    };

    // Inside the root element when there is one, else anywhere.
    size_t at = text.find ('>', text.find ("<QVPLUGIN") == std::string::npos ? 0 : text.find ("<QVPLUGIN"));
    at = at == std::string::npos ? (text.empty() ? 0 : rng() % text.size()) : at + 1;

    std::string insert;
    switch (rng() % 4)
    {
        case 0:
        {
            const auto n = count (bounds.depth);
            for (size_t i = 0; i < n && insert.size() < room; ++i)
                insert += "<a>";
            for (size_t i = 0; i < n && insert.size() < room; ++i)
                insert += "</a>";
            break;
        }
        case 1:
        {
            const auto n = count (bounds.elements);
            for (size_t i = 0; i < n && insert.size() < room; ++i)
                insert += "<a/>";
            break;
        }
        case 2:
        {
            const auto n = count (bounds.attributes);
            insert = "<a";
            for (size_t i = 0; i < n && insert.size() < room; ++i)
                insert += " b" + std::to_string (i) + "=\"\"";
            insert += "/>";
            break;
        }
        default:
        {
            // A value that fills what is left, or nearly: the size bound.
            const size_t left = room > text.size() + 8 ? room - text.size() - 8 : 0;
            const size_t n = left == 0 ? 0 : (rng() % 2 ? left : rng() % left);
            insert = "<a x=\"" + std::string (n, 'x') + "\"/>";
            break;
        }
    }

    text.insert (std::min (at, text.size()), insert);
    if (text.size() > room)
        text.resize (room);
    std::memcpy (data + headerBytes, text.data(), text.size());
    return headerBytes + text.size();
}

} // namespace qv::fuzz
