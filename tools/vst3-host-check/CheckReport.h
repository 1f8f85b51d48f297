/*
 * Collects the verdicts of a run of checks; check hands its verdict back, so a caller can stop
 * when a later step depends on it.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace qv::hostcheck
{

/** Prints one line per check ("ok" / "FAIL") and counts the failures. */
class CheckReport
{
public:
    bool check (bool passed, const juce::String& what, const juce::String& detail = {});

    // Both values must convert to juce::String, and the detail text is built even when they match.
    template <typename A, typename B>
    bool equal (const A& actual, const B& expected, const juce::String& what)
    {
        return check (actual == expected, what,
                      "got \"" + juce::String (actual) + "\", want \"" + juce::String (expected) + "\"");
    }

    void figure (const juce::String& what, const juce::String& value);
    void section (const juce::String& name);

    int failures() const noexcept { return failed; }

private:
    int failed = 0;
};

} // namespace qv::hostcheck
