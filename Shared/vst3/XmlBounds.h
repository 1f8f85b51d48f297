// Bounds on every XML document the product reads from outside (a host's
// project state, the standalone application's settings file), checked before
// JUCE's reader sees the text. That reader recurses once per nesting level
// (about 30 000 levels overflow an 8 MB stack) and trusts its input in other
// ways; a document past any bound here is refused whole.
#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>

namespace qv
{

struct XmlLimits
{
    size_t bytes;     // the UTF-8 text, in bytes
    int depth;        // elements open at once (the root is depth 1)
    int elements;     // start tags in the document
    int attributes;   // attributes in the document, all elements together
};

// The plug-in state we write has depth 2, 4 elements and 9 attributes; its
// page text (8000 characters) takes at most about 80 KB escaped.
constexpr XmlLimits pluginStateLimits { 1u << 20, 32, 256, 1024 };

// JUCE's settings file: PROPERTIES, one VALUE per key, the audio set-up's
// DEVICESETUP inside one; the plug-in state rides in it as base64.
constexpr XmlLimits settingsFileLimits { 4u << 20, 32, 4096, 16384 };

enum class XmlVerdict
{
    ok,
    tooLarge,
    tooDeep,
    tooManyElements,
    tooManyAttributes,
    malformed   // not the plain XML this product writes (see checkXml)
};

/** Scans UTF-8 text once, without recursion, and says whether it is one
    well-formed element within the limits. Besides the bounds it refuses what
    JUCE's reader mishandles and what no file of ours holds: a processing
    instruction other than the declaration at the start (the reader loops on
    one followed by text), a document type (its entities expand without
    bound), a '&' that does not start one of the five named references or a
    "&#N;" naming a character, and a '<' inside an attribute value. */
XmlVerdict checkXml (const char* utf8, size_t bytes, const XmlLimits& limits);

inline XmlVerdict checkXml (const juce::String& text, const XmlLimits& limits)
{
    return checkXml (text.toRawUTF8(), text.getNumBytesAsUTF8(), limits);
}

const char* describe (XmlVerdict verdict);

} // namespace qv
