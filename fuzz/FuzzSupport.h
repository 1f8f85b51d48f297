#pragma once

#include <juce_events/juce_events.h>
#include <cstdio>
#include <cstdlib>

// What every fuzz target shares: a failed property aborts with its text, so
// libFuzzer saves the input like any crash.
#define QV_FUZZ_CHECK(condition)                                                        \
    do {                                                                                \
        if (! (condition)) {                                                            \
            std::fprintf (stderr, "fuzz check failed: %s (%s:%d)\n", #condition,        \
                          __FILE__, __LINE__);                                          \
            std::abort();                                                               \
        }                                                                               \
    } while (false)

namespace qv::fuzz
{

/** JUCE's message manager for the process, created on the thread that runs
    the inputs, which so becomes the message thread. Never destroyed: the
    fuzzer exits without unwinding. */
inline void initialiseJuce()
{
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceRuntime);
}

inline juce::String textFrom (const uint8_t* data, size_t size)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
}

} // namespace qv::fuzz
