#include "MarkupScan.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace colvane::state
{
namespace
{
// The scan follows the parser's (juce::XmlDocument) own reading, position for position.
using Chars = juce::String::CharPointerType;

bool startsWith (Chars p, const char* ascii)
{
    for (; *ascii != 0; ++ascii, ++p)
        if (*p != static_cast<juce::juce_wchar> (*ascii))
            return false;
    return true;
}

// Moves p past the first terminator after its first `skip` characters; false if none.
bool skipPast (Chars& p, int skip, const char* terminator)
{
    p += skip;
    const int at = p.indexOf (juce::CharPointer_ASCII (terminator));
    if (at < 0)
        return false;
    p += at + static_cast<int> (std::strlen (terminator));
    return true;
}

// Wherever the parser skips white space it also skips comments and processing
// instructions, even inside a tag. False for one left open.
bool skipSpace (Chars& p, bool* skippedInstruction = nullptr)
{
    for (;;)
    {
        p.incrementToEndOfWhitespace();
        if (startsWith (p, "<!--"))
        {
            if (! skipPast (p, 4, "-->"))
                return false;
        }
        else if (startsWith (p, "<?"))
        {
            if (! skipPast (p, 2, "?>"))
                return false;
            if (skippedInstruction != nullptr)
                *skippedInstruction = true;
        }
        else
            return true;
    }
}

// The parser's own test for tag and attribute names (its wide test depends on the locale,
// so the same call is made here).
bool isNameChar (juce::juce_wchar c)
{
    if (c < 160)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    return juce::CharacterFunctions::isLetterOrDigit (c);
}

// Only a complete reference to a known character, which the parser reads just as far. It
// reads a broken one on through '<' and quotes, and parses an unknown name as markup.
bool skipReference (Chars& p)
{
    ++p;
    for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
    {
        const auto length = static_cast<int> (std::strlen (name));
        if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
        {
            p += length;
            return true;
        }
    }
    if (*p != '#')
        return false;
    ++p;
    const bool hex = *p == 'x' || *p == 'X';
    if (hex)
        ++p;
    int digits = 0;
    for (; hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : (*p >= '0' && *p <= '9'); ++p)
        ++digits;
    if (digits == 0 || digits > (hex ? 8 : 12) || *p != ';')
        return false;
    ++p;
    return true;
}

enum class Tag { opens, ends, refused };

// The names the parser files, each once, up to a bound.
class NameCount
{
public:
    explicit NameCount (int bound) : limit (static_cast<std::size_t> (std::max (0, bound))) {}

    // Moves p past the name it is on; false once there are more distinct names than the bound.
    bool readName (Chars& p)
    {
        const auto* start = p.getAddress();
        while (isNameChar (*p))
            ++p;
        names.emplace (start, static_cast<std::size_t> (p.getAddress() - start));
        return names.size() <= limit;
    }

private:
    std::size_t limit;
    std::unordered_set<std::string_view> names;
};

// p is on a start tag's '<'; it is left where the parser goes on. A value is quoted only
// after "name =", and whatever else the parser does not expect ends the element there.
Tag readTag (Chars& p, NameCount& names)
{
    ++p;
    if (! isNameChar (*p))
    {
        if (! skipSpace (p))
            return Tag::refused;
        if (! isNameChar (*p))
            return Tag::ends; // no name: the parser ends the enclosing element instead
    }
    if (! names.readName (p))
        return Tag::refused;
    for (;;)
    {
        if (! skipSpace (p))
            return Tag::refused;
        if (*p == '/' && p[1] == '>')
        {
            p += 2;
            return Tag::ends;
        }
        if (*p == '>')
        {
            ++p;
            return Tag::opens;
        }
        if (! isNameChar (*p))
            return Tag::ends;
        if (! names.readName (p))
            return Tag::refused;
        if (! skipSpace (p))
            return Tag::refused;
        if (*p != '=')
        {
            if (*p != 0)
                ++p;
            return Tag::ends;
        }
        ++p;
        if (! skipSpace (p))
            return Tag::refused;
        const auto quote = *p;
        if (quote != '"' && quote != '\'')
            return Tag::ends;
        for (++p; *p != quote;)
        {
            if (*p == 0)
                return Tag::refused;
            if (*p != '&')
                ++p;
            else if (! skipReference (p))
                return Tag::refused;
        }
        ++p;
    }
}
} // namespace

bool markupWithin (const juce::String& text, MarkupLimits limits)
{
    auto p = text.getCharPointer();
    int depth = 0;
    NameCount names (limits.distinctNames);
    for (;;)
    {
        if (*p == 0)
            return true;
        if (*p == '&')
        {
            if (! skipReference (p))
                return false;
            continue;
        }
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (startsWith (p, "<!--") || startsWith (p, "<?"))
        {
            bool instruction = false;
            if (! skipSpace (p, &instruction))
                return false;
            // Inside an element the parser loops for ever on an instruction followed by text.
            if (instruction && depth > 0 && *p != '<' && *p != 0)
                return false;
        }
        else if (startsWith (p, "<![CDATA["))
        {
            if (! skipPast (p, 9, "]]>"))
                return false;
        }
        else if (p[1] == '!')
        {
            return false; // a document type: its entities are parsed as markup, and may refer to themselves
        }
        else if (p[1] == '/')
        {
            // Never below zero: the parser has stopped by then, and a scan gone negative would
            // let the text after it nest unseen.
            depth = std::max (0, depth - 1);
            if (! skipPast (p, 2, ">"))
                return false;
        }
        else
        {
            const auto tag = readTag (p, names);
            if (tag == Tag::refused || (tag == Tag::opens && ++depth > limits.nesting))
                return false;
        }
    }
}

bool isWellFormedUtf8 (const unsigned char* p, std::size_t size)
{
    std::size_t i = 0;
    while (i < size)
    {
        const unsigned c = p[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned lo = 0x80, hi = 0xbf; // the range of the byte after the lead
        if (c >= 0xc2 && c <= 0xdf)
            extra = 1;
        else if (c >= 0xe0 && c <= 0xef)
        {
            extra = 2;
            if (c == 0xe0)
                lo = 0xa0; // overlong below
            else if (c == 0xed)
                hi = 0x9f; // surrogates above
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            extra = 3;
            if (c == 0xf0)
                lo = 0x90;
            else if (c == 0xf4)
                hi = 0x8f; // beyond U+10FFFF above
        }
        else
            return false; // a continuation byte without a lead, C0/C1 overlong leads, F5..FF
        if (size - i <= static_cast<std::size_t> (extra))
            return false;
        if (p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (int k = 2; k <= extra; ++k)
            if ((p[i + static_cast<std::size_t> (k)] & 0xc0) != 0x80)
                return false;
        i += static_cast<std::size_t> (extra) + 1;
    }
    return true;
}
} // namespace colvane::state
