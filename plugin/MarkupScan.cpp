#include "MarkupScan.h"

#include <algorithm>
#include <cstdint>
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

// Only a complete reference to a known character, which the parser reads just as far: the
// UTF-8 bytes of the character it appends, or -1. The parser reads a broken reference on
// through '<' and quotes and parses an unknown name as markup. A code point that is no
// character (a surrogate's, or beyond U+10FFFF) is refused as its raw bytes are: the parser
// would write it into the text as bytes no UTF-8 holds.
int skipReference (Chars& p)
{
    ++p;
    for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
    {
        const auto length = static_cast<int> (std::strlen (name));
        if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
        {
            p += length;
            return 1;
        }
    }
    if (*p != '#')
        return -1;
    ++p;
    const bool hex = *p == 'x' || *p == 'X';
    if (hex)
        ++p;
    std::uint64_t code = 0;
    int digits = 0;
    for (;; ++p)
    {
        const int digit = hex ? juce::CharacterFunctions::getHexDigitValue (*p) : (*p >= '0' && *p <= '9' ? static_cast<int> (*p - '0') : -1);
        if (digit < 0)
            break;
        if (++digits > (hex ? 8 : 12))
            return -1;
        code = code * (hex ? 16u : 10u) + static_cast<std::uint64_t> (digit);
    }
    if (digits == 0 || *p != ';' || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return -1;
    ++p;
    return code == 0 ? 0 : code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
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
        const std::string_view name (start, static_cast<std::size_t> (p.getAddress() - start));
        if (names.find (name) == names.end())
            names.insert (name);
        return names.size() <= limit;
    }

private:
    std::size_t limit;
    std::unordered_set<std::string_view> names;
};

// One pass over the text, counting what the parser would make of it.
class Scan
{
public:
    explicit Scan (const MarkupLimits& l) : limits (l), names (l.distinctNames) {}

    // What the text at p breaks first.
    MarkupFault faultOf (Chars p)
    {
        if (within (p))
            return MarkupFault::none;
        return fault;
    }

private:
    bool within (Chars p)
    {
        int depth = 0;
        bool inText = false; // in a run of text, which only markup other than a comment ends
        for (;;)
        {
            if (*p == 0)
                return true;
            if (*p != '<')
            {
                if (! inText)
                {
                    // Blanks alone between markup make no text element.
                    p.incrementToEndOfWhitespace();
                    if (*p == 0 || *p == '<')
                        continue;
                    inText = true;
                    if (! more (textChildren, limits.textChildren, MarkupFault::textChildren))
                        return false;
                }
                if (*p != '&')
                    ++p;
                else if (skipReference (p) < 0 || ! more (references, limits.references, MarkupFault::references))
                    return false;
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
                inText = inText && ! instruction;
                continue;
            }
            inText = false;
            if (startsWith (p, "<![CDATA["))
            {
                if (! skipPast (p, 9, "]]>") || ! more (textChildren, limits.textChildren, MarkupFault::textChildren))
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
                const auto tag = readTag (p);
                if (tag == Tag::refused || (tag == Tag::opens && ! more (depth, limits.nesting, MarkupFault::nesting)))
                    return false;
            }
        }
    }

    // One more of a quantity; false, with the fault noted, once there are more than its bound.
    bool more (int& count, int bound, MarkupFault exceeded)
    {
        if (++count <= bound)
            return true;
        fault = exceeded;
        return false;
    }

    // The names the parser files; false, with the fault noted, once there are too many.
    bool readName (Chars& p)
    {
        if (names.readName (p))
            return true;
        fault = MarkupFault::distinctNames;
        return false;
    }

    // p is on a start tag's '<'; it is left where the parser goes on. A value is quoted only
    // after "name =", and whatever else the parser does not expect ends the element there.
    Tag readTag (Chars& p)
    {
        ++p;
        if (! isNameChar (*p))
        {
            if (! skipSpace (p))
                return Tag::refused;
            if (! isNameChar (*p))
                return Tag::ends; // no name: the parser ends the enclosing element instead
        }
        if (! readName (p) || ! more (elements, limits.elements, MarkupFault::elements))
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
            if (! readName (p))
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
            if (*p != '"' && *p != '\'')
                return Tag::ends;
            if (! more (attributes, limits.attributes, MarkupFault::attributes) || ! readValue (p))
                return Tag::refused;
        }
    }

    // p is on a value's opening quote; it is left after the closing one. The parser appends
    // the value's pieces (each reference, each run of text between them) one by one, and
    // reads the value so far again at each to find where it ends.
    bool readValue (Chars& p)
    {
        const auto quote = *p;
        int inValue = 0;
        std::int64_t bytes = 0;
        for (++p; *p != quote;)
        {
            if (*p == 0)
                return false;
            rescanned += bytes;
            if (rescanned > limits.valueBytesReread)
            {
                fault = MarkupFault::valueBytesReread;
                return false;
            }
            if (*p == '&')
            {
                const int added = skipReference (p);
                if (added < 0 || ! more (references, limits.references, MarkupFault::references)
                    || ! more (inValue, limits.referencesPerValue, MarkupFault::referencesPerValue))
                    return false;
                bytes += added;
            }
            else
            {
                const auto* start = p.getAddress();
                while (*p != quote && *p != '&' && *p != 0)
                    ++p;
                bytes += p.getAddress() - start;
            }
        }
        ++p;
        return true;
    }

    MarkupLimits limits;
    NameCount names;
    int elements = 0, attributes = 0, textChildren = 0, references = 0;
    std::int64_t rescanned = 0;
    MarkupFault fault = MarkupFault::refused; // what a refusal broke, unless a bound was
};
} // namespace

bool markupWithin (const juce::String& text, MarkupLimits limits)
{
    return markupFault (text, limits) == MarkupFault::none;
}

MarkupFault markupFault (const juce::String& text, MarkupLimits limits)
{
    return Scan (limits).faultOf (text.getCharPointer());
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
