/*
 * Builds one indented JSON object in a string. beginObject opens a scope: it pushes a "nothing
 * written yet" flag and raises the depth. Each keyed writer starts with key_, which writes a comma
 * unless the scope's flag is still set, then a newline indented two spaces per level, then the
 * quoted key. endObject pops the scope. It puts the closing brace on its own line only when a
 * member was written, and adds a final newline once the depth is back to zero.
 */
#include "Json.h"

#include <charconv>
#include <cmath>

namespace colvane::tool
{
std::string JsonWriter::number (double value)
{
    if (! std::isfinite (value))
        return "null";
    char buf[64];
    // With no format given, to_chars writes the shortest form that reads back to the same value,
    // and 64 bytes hold that form for any double, so the error code is not looked at.
    const auto r = std::to_chars (buf, buf + sizeof (buf), value);
    return std::string (buf, r.ptr);
}

std::string JsonWriter::number (float value)
{
    if (! std::isfinite (value))
        return "null";
    char buf[64];
    const auto r = std::to_chars (buf, buf + sizeof (buf), value);
    return std::string (buf, r.ptr);
}

std::string JsonWriter::quoted (const std::string& value)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : value)
    {
        // Taken as unsigned so that bytes of 0x80 and above, such as UTF-8, are not negative: they
        // reach the default branch and pass through unchanged.
        const auto c = static_cast<unsigned char> (ch);
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
                else
                {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

void JsonWriter::newline()
{
    text += "\n";
    text.append (static_cast<std::size_t> (2 * depth), ' ');
}

void JsonWriter::separator()
{
    // Outside any object the scope stack is empty, so no comma is written.
    if (! firstInScope.empty())
    {
        if (! firstInScope.back())
            text += ",";
        firstInScope.back() = false;
    }
}

void JsonWriter::key_ (const char* key)
{
    separator();
    newline();
    text += quoted (key) + ": ";
}

void JsonWriter::beginObject()
{
    separator();
    text += "{";
    firstInScope.push_back (true);
    ++depth;
}

void JsonWriter::endObject()
{
    --depth;
    // A flag that is still true means no member was written, so the object closes as "{}" on the
    // same line.
    const bool empty = firstInScope.back();
    firstInScope.pop_back();
    if (! empty)
        newline();
    text += "}";
    if (depth == 0)
        text += "\n";
}

void JsonWriter::items (const char* key, const std::vector<std::string>& jsonItems)
{
    key_ (key);
    text += "[";
    for (std::size_t i = 0; i < jsonItems.size(); ++i)
    {
        text += i > 0 ? "," : "";
        text += "\n";
        // Each item is indented one level deeper than its key, and the closing bracket goes back
        // to the key's level through newline().
        text.append (static_cast<std::size_t> (2 * depth + 2), ' ');
        text += jsonItems[i];
    }
    if (! jsonItems.empty())
        newline();
    text += "]";
}

void JsonWriter::raw (const char* key, const std::string& json)
{
    key_ (key);
    text += json;
}

void JsonWriter::field (const char* key, double value)
{
    key_ (key);
    text += number (value);
}

void JsonWriter::field (const char* key, int value)
{
    key_ (key);
    text += std::to_string (value);
}

void JsonWriter::field (const char* key, bool value)
{
    key_ (key);
    text += value ? "true" : "false";
}

void JsonWriter::field (const char* key, const std::string& value)
{
    key_ (key);
    text += quoted (value);
}

void JsonWriter::floats (const char* key, const std::vector<float>& values)
{
    key_ (key);
    text += "[";
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            text += ",";
        text += number (values[i]);
    }
    text += "]";
}
} // namespace colvane::tool
