// One pass over the bytes, no recursion: a tokenizer for plain XML (an
// optional declaration, comments, one root element with attributes, text,
// CDATA and child elements) that counts as it goes and gives up at the first
// bound passed. Whatever it accepts, JUCE's reader sees the same elements, or
// fails on its own: it is never looser than that reader about where a tag
// starts or ends.
#include "XmlBounds.h"
#include <cstring>

namespace qv
{

namespace
{
bool isSpace (char c)   { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// JUCE's identifier characters; a byte of a multi-byte character is let
// through, and JUCE's reader refuses it if it is no letter.
bool isNameChar (char c)
{
    const auto u = (unsigned char) c;
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
           || u == '_' || u == '-' || u == ':' || u == '.' || u >= 0x80;
}

struct Scanner
{
    const char* p;
    const char* end;

    bool startsWith (const char* s) const
    {
        const auto n = std::strlen (s);
        return (size_t) (end - p) >= n && std::memcmp (p, s, n) == 0;
    }

    void skipSpace()            { while (p < end && isSpace (*p)) ++p; }

    // Moves past the next `s`; false when the text ends first.
    bool skipPast (const char* s)
    {
        const auto n = std::strlen (s);
        for (; (size_t) (end - p) >= n; ++p)
            if (std::memcmp (p, s, n) == 0)
            {
                p += n;
                return true;
            }
        return false;
    }

    bool skipName()
    {
        const auto* start = p;
        while (p < end && isNameChar (*p))
            ++p;
        return p != start;
    }

    // At a '&': one of the five named references (in any case, as JUCE's
    // reader matches them) or "&#N;" / "&#xH;" naming a character, in at most
    // the digits that reader takes (12 decimal, 8 hex).
    bool skipReference()
    {
        ++p;
        for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const auto n = std::strlen (name);
            if ((size_t) (end - p) < n)
                continue;
            size_t i = 0;
            while (i < n && (p[i] >= 'A' && p[i] <= 'Z' ? p[i] + ('a' - 'A') : p[i]) == name[i])
                ++i;
            if (i == n)
            {
                p += n;
                return true;
            }
        }

        if (p == end || *p++ != '#')
            return false;
        const bool hex = p < end && (*p == 'x' || *p == 'X');
        p += hex ? 1 : 0;
        const int maxDigits = hex ? 8 : 12;
        juce::int64 code = 0;
        int digits = 0;
        for (; p < end && *p != ';'; ++p, ++digits)
        {
            const int value = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p)
                                  : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
            if (value < 0 || digits == maxDigits)
                return false;
            code = code * (hex ? 16 : 10) + value;
        }
        if (p == end)
            return false;
        ++p;
        return digits > 0 && code >= 1 && code <= 0x10FFFF;
    }
};
} // namespace

XmlVerdict checkXml (const char* utf8, size_t bytes, const XmlLimits& limits)
{
    if (bytes > limits.bytes)
        return XmlVerdict::tooLarge;
    if (utf8 == nullptr || std::memchr (utf8, 0, bytes) != nullptr)
        return XmlVerdict::malformed;

    // Every '&', wherever it stands (a comment or CDATA included): no file
    // of ours has any other.
    for (Scanner r { utf8, utf8 + bytes }; (r.p = static_cast<const char*> (std::memchr (r.p, '&', (size_t) (r.end - r.p)))) != nullptr;)
        if (! r.skipReference())
            return XmlVerdict::malformed;

    Scanner s { utf8, utf8 + bytes };
    int depth = 0, elements = 0, attributes = 0;
    bool rootClosed = false;

    s.skipSpace();
    if (s.startsWith ("<?xml") && ! s.skipPast ("?>"))
        return XmlVerdict::malformed;

    while (s.p < s.end)
    {
        if (depth == 0)
        {
            // Outside the root only white space and comments.
            s.skipSpace();
            if (s.p == s.end)
                break;
            if (*s.p != '<')
                return XmlVerdict::malformed;
        }

        if (*s.p != '<')
        {
            ++s.p;   // text
            continue;
        }

        if (s.startsWith ("<!--"))
        {
            s.p += 4;
            if (! s.skipPast ("-->"))
                return XmlVerdict::malformed;
            continue;
        }

        if (s.startsWith ("<![CDATA["))
        {
            if (depth == 0)
                return XmlVerdict::malformed;
            s.p += 9;
            if (! s.skipPast ("]]>"))
                return XmlVerdict::malformed;
            continue;
        }

        // Another processing instruction, a document type, or a second root.
        if (s.startsWith ("<?") || s.startsWith ("<!") || rootClosed)
            return XmlVerdict::malformed;

        if (s.startsWith ("</"))
        {
            s.p += 2;
            if (depth == 0 || ! s.skipName())
                return XmlVerdict::malformed;
            s.skipSpace();
            if (s.p == s.end || *s.p != '>')
                return XmlVerdict::malformed;
            ++s.p;
            rootClosed = --depth == 0;
            continue;
        }

        // A start tag: its name, then attributes, then '>' or "/>".
        ++s.p;
        if (! s.skipName())
            return XmlVerdict::malformed;
        if (++elements > limits.elements)
            return XmlVerdict::tooManyElements;
        if (++depth > limits.depth)
            return XmlVerdict::tooDeep;

        for (;;)
        {
            const auto* beforeSpace = s.p;
            s.skipSpace();
            if (s.p == s.end)
                return XmlVerdict::malformed;
            if (*s.p == '>')
            {
                ++s.p;
                break;
            }
            if (s.startsWith ("/>"))
            {
                s.p += 2;
                rootClosed = --depth == 0;
                break;
            }
            if (s.p == beforeSpace || ! s.skipName())
                return XmlVerdict::malformed;
            s.skipSpace();
            if (s.p == s.end || *s.p++ != '=')
                return XmlVerdict::malformed;
            s.skipSpace();
            if (s.p == s.end || (*s.p != '"' && *s.p != '\''))
                return XmlVerdict::malformed;
            const char quote = *s.p++;
            while (s.p < s.end && *s.p != quote)
            {
                if (*s.p++ == '<')
                    return XmlVerdict::malformed;
            }
            if (s.p == s.end)
                return XmlVerdict::malformed;
            ++s.p;
            if (++attributes > limits.attributes)
                return XmlVerdict::tooManyAttributes;
        }
    }

    return rootClosed ? XmlVerdict::ok : XmlVerdict::malformed;
}

const char* describe (XmlVerdict verdict)
{
    switch (verdict)
    {
        case XmlVerdict::ok:                return "ok";
        case XmlVerdict::tooLarge:          return "larger than allowed";
        case XmlVerdict::tooDeep:           return "nested deeper than allowed";
        case XmlVerdict::tooManyElements:   return "more elements than allowed";
        case XmlVerdict::tooManyAttributes: return "more attributes than allowed";
        case XmlVerdict::malformed:         return "not well-formed XML";
    }
    return "not well-formed XML";
}

} // namespace qv
