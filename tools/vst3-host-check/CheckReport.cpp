/*
 * Prints check results, figures and section headings to standard output and keeps the count of
 * failed checks.
 */
#include "CheckReport.h"
#include <iostream>

namespace qv::hostcheck
{

bool CheckReport::check (bool passed, const juce::String& what, const juce::String& detail)
{
    std::cout << (passed ? "ok    " : "FAIL  ") << what;

    if (! passed && detail.isNotEmpty())
        std::cout << "  (" << detail << ")";

    // endl flushes, so the lines so far are visible even if the plug-in under test crashes next.
    std::cout << std::endl;

    if (! passed)
        ++failed;

    return passed;
}

void CheckReport::figure (const juce::String& what, const juce::String& value)
{
    std::cout << "      " << what << ": " << value << std::endl;
}

void CheckReport::section (const juce::String& name)
{
    std::cout << "== " << name << std::endl;
}

} // namespace qv::hostcheck
