/*
 * Answers position queries from the test's fields, or with nothing.
 */
#include "TestPlayHead.h"

namespace qv::test
{

juce::Optional<juce::AudioPlayHead::PositionInfo> TestPlayHead::getPosition() const
{
    if (! hasPosition)
        return {};
    return position;
}

} // namespace qv::test
