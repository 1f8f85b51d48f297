#include "ShellProcessor.h"

#include <vector>

namespace qv
{

bool isValidUtf8 (const unsigned char* bytes, int count)
{
    if (bytes == nullptr)
        return count <= 0;

    int i = 0;

    while (i < count && bytes[i] != 0)
    {
        const unsigned char lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int length;
        if (lead >= 0xC0 && lead <= 0xDF)      length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
        else                                   return false;   // stray continuation byte, or 0xF5 and above

        if (i + length > count)
            return false;

        // Read as one big-endian number, the sequence must fall in a range
        // that excludes overlong forms, surrogates and code points past U+10FFFF.
        juce::uint32 value = lead;
        for (int k = 1; k < length; ++k)
        {
            const unsigned char next = bytes[i + k];
            if (next < 0x80 || next > 0xBF)
                return false;                  // every byte after the lead is a continuation byte
            value = (value << 8) | next;
        }

        bool inRange;
        if (length == 2)      inRange = value >= 0xC280 && value <= 0xDFBF;
        else if (length == 3) inRange = (value >= 0xE0A080 && value <= 0xEDA07F) || (value >= 0xEDBFC0 && value <= 0xEFBFBF);
        else                  inRange = value >= 0xF0908080u && value <= 0xF48FBFBFu;

        if (! inRange)
            return false;

        i += length;
    }

    return true;
}

juce::String repairText (const juce::String& text)
{
    std::vector<unsigned char> bytes;
    bool anyHigh = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto codePoint = (juce::uint32) p.getAndAdvance();

        if (codePoint >= 256)
            return text;

        anyHigh = anyHigh || codePoint >= 128;
        bytes.push_back ((unsigned char) codePoint);
    }

    if (! anyHigh || ! isValidUtf8 (bytes.data(), (int) bytes.size()))
        return text;

    return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes.data()), (int) bytes.size());
}

} // namespace qv
