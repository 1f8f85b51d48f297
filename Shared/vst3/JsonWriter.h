#pragma once

#include <juce_core/juce_core.h>
#include <string>

namespace qv
{

/** A direct JSON writer for the state pushed to the page thirty times a
    second: appends to one reused buffer, writes numbers with std::to_chars
    (shortest text that reads back exactly) and never builds a juce::var.

    Numbers that are not finite are written as null, as JSON.stringify does.
    Floating-point values always carry a "." or an exponent, so a reader can
    tell them from integers. Commas are managed per nesting level. */
class JsonWriter
{
public:
    JsonWriter();

    void clear();
    const std::string& text() const noexcept { return out; }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    /** A member name; the next value belongs to it. */
    void key (const char* name);

    void number (double value);
    /** A single-precision reading: the shortest text that reads back as that float. */
    void number (float value);
    void integer (juce::int64 value);
    void boolean (bool value);
    void null();
    void string (const juce::String& value);
    void string (const char* utf8, size_t length);

    /** Any var: objects in their property order, arrays, numbers, strings.
        Methods, binary data and anything nested past 32 levels become null. */
    void value (const juce::var& v);

    /** Appends s as a quoted, escaped JSON string to out. */
    static void appendQuoted (std::string& out, const char* utf8, size_t length);

private:
    void separate();
    void writeVar (const juce::var& v, int depth);

    static constexpr int maxDepth = 64;
    std::string out;
    bool first[maxDepth + 1] {};
    int depth = 0;
    bool afterKey = false;
};

} // namespace qv
