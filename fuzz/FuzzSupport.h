#pragma once

#include <juce_events/juce_events.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

/** Parameter changes post asynchronous updates to JUCE's message queue,
    which nothing dispatches inside the fuzzer: run the queue now and then,
    as a host's message loop would, so it does not grow without end. */
inline void dispatchMessagesNowAndThen()
{
    static int inputs = 0;
    if (++inputs % 64 == 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

/** The bytes as a well-formed juce::String, as every text inside the system
    is once it has passed its entry point: valid UTF-8 is taken as such, any
    other bytes as Latin-1 code points (NULs dropped). */
inline juce::String textFrom (const uint8_t* data, size_t size)
{
    const auto* chars = reinterpret_cast<const char*> (data);
    if (juce::CharPointer_UTF8::isValidString (chars, (int) size))
        return juce::String::fromUTF8 (chars, (int) size);
    std::vector<juce::juce_wchar> codePoints;
    codePoints.reserve (size + 1);
    for (size_t i = 0; i < size; ++i)
        if (data[i] != 0)
            codePoints.push_back ((juce::juce_wchar) data[i]);
    codePoints.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (codePoints.data()));
}

/** Logs "qv-reach: <what>, <n> bytes" whenever an input (or a part of one)
    of kind `slot` (0-7, with a fixed `what` each) is a quarter larger than
    the largest of that kind so far, and the largest of each kind once more
    when the fuzzer ends, so a run's log shows the sizes its inputs reached. */
inline void noteReach (int slot, const char* what, size_t bytes)
{
    struct Reach
    {
        size_t largest = 0, logged = 0;
        const char* what = nullptr;
    };
    static Reach reach[8];
    static const bool atEnd = [] {
        return std::atexit ([] {
            for (const auto& r : reach)
                if (r.what != nullptr)
                    std::fprintf (stderr, "qv-reach: %s, %zu bytes\n", r.what, r.largest);
        }) == 0;
    }();
    juce::ignoreUnused (atEnd);

    auto& r = reach[slot & 7];
    r.what = what;
    r.largest = std::max (r.largest, bytes);
    if (bytes > r.logged + r.logged / 4)
    {
        r.logged = bytes;
        std::fprintf (stderr, "qv-reach: %s, %zu bytes\n", what, bytes);
    }
}

} // namespace qv::fuzz
