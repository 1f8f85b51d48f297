/*
 * Builds JSON by appending to one string, with a flag per nesting level that says whether a comma
 * is due. Keys and values go through separate, which consults that flag; the begin calls open a
 * fresh level and the end calls return to the outer one. The caller must pair begins with ends and
 * follow each key with a value, since neither is checked.
 */
#include "JsonWriter.h"

#include <charconv>
#include <cstring>
#include <cmath>

namespace qv
{

JsonWriter::JsonWriter()
{
    out.reserve (16384);
    clear();
}

void JsonWriter::clear()
{
    out.clear();
    depth = 0;
    first[0] = true;
    afterKey = false;
}

// In [1,2] the first element finds first[depth] true and writes no comma; the second writes one. A
// value after a key returns early, because the key has already dealt with the comma: in
// {"a":1,"b":2} it comes from key "b".
void JsonWriter::separate()
{
    if (afterKey)
    {
        afterKey = false;
        return;
    }
    if (! first[depth])
        out.push_back (',');
    first[depth] = false;
}

void JsonWriter::beginObject()
{
    separate();
    out.push_back ('{');
    if (depth < maxDepth)
        first[++depth] = true;
}

void JsonWriter::endObject()
{
    out.push_back ('}');
    if (depth > 0)
        --depth;
}

void JsonWriter::beginArray()
{
    separate();
    out.push_back ('[');
    if (depth < maxDepth)
        first[++depth] = true;
}

void JsonWriter::endArray()
{
    out.push_back (']');
    if (depth > 0)
        --depth;
}

void JsonWriter::key (const char* name)
{
    separate();
    appendQuoted (out, name, std::strlen (name));
    out.push_back (':');
    afterKey = true;
}

template <typename Float>
static void appendFloat (std::string& out, Float v)
{
    if (! std::isfinite (v))
    {
        out.append ("null");
        return;
    }
    char buffer[40];
    // The shortest text of a double takes at most 24 characters, so the buffer is large enough.
    // 120.0 comes out as "120" and gains ".0" below; 1e+20 already has its exponent.
    const auto result = std::to_chars (buffer, buffer + sizeof buffer, v);
    bool plain = true;
    for (auto p = buffer; p != result.ptr; ++p)
        if (*p == '.' || *p == 'e')
            plain = false;
    out.append (buffer, result.ptr);
    if (plain)
        out.append (".0");
}

void JsonWriter::number (double v)
{
    separate();
    appendFloat (out, v);
}

void JsonWriter::number (float v)
{
    separate();
    appendFloat (out, v);
}

void JsonWriter::integer (juce::int64 v)
{
    separate();
    char buffer[24];
    // The longest result is -9223372036854775808, 20 characters.
    const auto result = std::to_chars (buffer, buffer + sizeof buffer, v);
    out.append (buffer, result.ptr);
}

void JsonWriter::boolean (bool v)
{
    separate();
    out.append (v ? "true" : "false");
}

void JsonWriter::null()
{
    separate();
    out.append ("null");
}

void JsonWriter::string (const juce::String& v)
{
    const char* utf8 = v.toRawUTF8();
    string (utf8, std::strlen (utf8));
}

void JsonWriter::string (const char* utf8, size_t length)
{
    separate();
    appendQuoted (out, utf8, length);
}

// Copies stretches that need no escape in one piece. For a"b the quote at i = 1 flushes the a, run
// moves to 2, the escaped quote is added and the last append writes the b. Bytes from 0x80 up pass
// unchanged, so UTF-8 sequences stay whole.
void JsonWriter::appendQuoted (std::string& o, const char* s, size_t length)
{
    static const char* hex = "0123456789abcdef";
    o.push_back ('"');
    size_t run = 0; // start of the stretch that needs no escape
    for (size_t i = 0; i < length; ++i)
    {
        const auto c = (unsigned char) s[i];
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        o.append (s + run, i - run);
        run = i + 1;
        switch (c)
        {
            case '"':  o.append ("\\\""); break;
            case '\\': o.append ("\\\\"); break;
            case '\n': o.append ("\\n"); break;
            case '\r': o.append ("\\r"); break;
            case '\t': o.append ("\\t"); break;
            default:
            {
                const char e[6] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 15] };
                o.append (e, 6);
            }
        }
    }
    o.append (s + run, length - run);
    o.push_back ('"');
}

void JsonWriter::value (const juce::var& v)
{
    writeVar (v, 0);
}

void JsonWriter::writeVar (const juce::var& v, int level)
{
    // The outermost value is level 0. The limit also ends the recursion for a structure that
    // contains itself.
    if (level > 32)
    {
        null();
        return;
    }
    if (v.isBool())
        boolean ((bool) v);
    else if (v.isInt() || v.isInt64())
        integer ((juce::int64) v);
    else if (v.isDouble())
        number ((double) v);
    else if (v.isString())
        string (v.toString());
    else if (auto* array = v.getArray())
    {
        beginArray();
        for (auto& item : *array)
            writeVar (item, level + 1);
        endArray();
    }
    else if (auto* object = v.getDynamicObject())
    {
        beginObject();
        for (auto& property : object->getProperties())
        {
            key (property.name.toString().toRawUTF8());
            writeVar (property.value, level + 1);
        }
        endObject();
    }
    else
        null();
}

} // namespace qv
