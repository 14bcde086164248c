#include "MarkupScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <type_traits>

using colvane::state::isWellFormedUtf8;
using colvane::state::markupWithin;

namespace
{
bool nestsWithin (const std::string& utf8, int limit)
{
    return markupWithin (juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size())), { limit, 1 << 30 });
}

// The smallest limit up to `most` at which the scan accepts the text, the limits being
// made by `limitsAt`; -1 when it refuses the text at every one.
template <typename LimitsAt>
int smallestAccepted (const std::string& utf8, int most, LimitsAt limitsAt)
{
    const auto text = juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size()));
    for (int limit = 0; limit <= most; ++limit)
        if (markupWithin (text, limitsAt (limit)))
            return limit;
    return -1;
}

// The deepest number of nested elements that the scan lets through.
int scannedDepth (const std::string& text)
{
    return smallestAccepted (text, 16, [] (int limit) { return colvane::state::MarkupLimits { limit, 1 << 30 }; });
}

int parsedDepth (const juce::XmlElement& e)
{
    int deepest = 0;
    for (auto* child : e.getChildIterator())
        if (! child->isTextElement())
            deepest = std::max (deepest, parsedDepth (*child));
    return deepest + 1;
}

std::string repeated (const std::string& unit, int times)
{
    std::string text = "<COLVANE>";
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

// Small documents drawn from `tokens` (fixed seed): `compare` gets each one that the scan
// accepts (scanned >= 0) and the parser parses. Enough of them must reach it for the
// comparison to mean much.
template <std::size_t n, typename Scan, typename Compare>
void compareOnRandomDocuments (const char* const (&tokens)[n], Scan scan, Compare compare)
{
    std::mt19937 rng (20261216);
    int parsed = 0;
    for (int k = 0; k < 20000; ++k)
    {
        std::string text = "<r>";
        for (int i = 1 + static_cast<int> (rng() % 12); i > 0; --i)
            text += tokens[rng() % n];
        text += rng() % 2 == 0 ? "</r>" : "";
        const int scanned = scan (text);
        if (scanned < 0)
            continue;
        if (const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()))))
        {
            ++parsed;
            compare (*xml, scanned, text);
        }
    }
    EXPECT_GT (parsed, 1000) << "too few documents both scanned and parsed for the comparison to mean much";
}
} // namespace

// The depth the scan counts for markup that our writer produces or a hand edit may hold,
// and the markup it refuses however shallow, because the parser would read it in its own way.
TEST (MarkupScan, CountsLevelsAsTheParserReadsThem)
{
    struct Case { const char* what; std::string text; int depth; };
    const Case cases[] = {
        { "empty", "", 0 },
        { "an empty element", "<a/>", 0 },
        { "one element", "<a></a>", 1 },
        { "a saved state", "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <COLVANE a=\"1\"><PARAM id=\"x\" value=\"0.5\"/><Map t=\"1.00,2.00\"/></COLVANE>", 1 },
        { "three levels", "<a><b><c></c></b></a>", 3 },
        { "siblings", "<a></a><a></a><a><b/></a>", 1 },
        { "closes below the root", "</a></a></a><a><b></b></a>", 2 },
        { "'/>' quoted", "<a x=\"/>\"><b></b></a>", 2 },
        { "'</' quoted", "<a x='</'><b></b></a>", 2 },
        { "blanks around '='", "<a x = '/>' ><b></b></a>", 2 },
        { "tags in a comment", "<a><!-- <b><c> --></a>", 1 },
        { "tags in CDATA", "<a><![CDATA[<b><c>]]></a>", 1 },
        { "a comment inside a tag", "<a <!-- /> -->><b></b></a>", 2 },
        { "an instruction before an element", "<a><?x?><b></b></a>", 2 },
        { "known references", "<a x=\"&amp;&quot;&apos;&lt;&gt;&#233;&#xE9;\">&LT;</a>", 1 },
        { "every ASCII name character", "<aZ09_-:.><b></b></aZ09_-:.>", 2 },
        { "no name: the parser ends the element", "<a>< ></a>", 1 },
        { "a value without quotes ends the element", "<a x=1><b></b>", 1 },
        { "an unfinished comment", "<a><!-- </a>", -1 },
        { "an unfinished instruction", "<a><? </a>", -1 },
        { "an unfinished CDATA", "<a><![CDATA[ </a>", -1 },
        { "an unfinished value", "<a x=\"</a>", -1 },
        { "an unfinished closing tag", "<a></a", -1 },
        { "a document type", "<!DOCTYPE a><a></a>", -1 },
        { "a bare '&'", "<a>&</a>", -1 },
        { "an unknown entity", "<a>&nbsp;</a>", -1 },
        { "a reference without digits", "<a>&#x;</a>", -1 },
        { "a reference with too many digits", "<a>&#1234567890123;</a>", -1 },
        { "a reference without ';'", "<a>&#65</a>", -1 },
        { "an instruction before text inside an element", "<a><?x?>text</a>", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (scannedDepth (c.text), c.depth) << c.what << ": " << c.text;
}

// One unit of markup repeated 50 000 times, each a level to the parser (or a loop without
// end): whatever hides the level from a naive count, the scan refuses the text.
TEST (MarkupScan, RefusesRepeatedHostileUnits)
{
    const char* units[] = { "<a>", "<a x=\"/>\">", "<a x='</'>", "<a x = '/>' >", "<a x=<!-- /> -->'/>'>",
                            "<a <!-- /> -->>", "<a <? /> ?>>", "<a><!-- </a> -->", "<a><? </a> ?>",
                            "<a><![CDATA[</a>]]>", "<a>&#x</a>", "<a>&#1</a>;", "<a>&</a>;", "<a x=\"&#x\"/>\">",
                            "<a></a><b>", "<?x?>t" };
    for (const auto* unit : units)
        EXPECT_FALSE (nestsWithin (repeated (unit, 50000), 8)) << unit;
    // The same units a few times over stay within the limit where they open levels at all.
    for (const auto* unit : { "<a x=\"/>\">", "<a><!-- </a> -->", "<a><![CDATA[</a>]]>" })
        EXPECT_TRUE (nestsWithin (repeated (unit, 7), 8)) << unit;
}

// The scan is never shallower than the parser: for small documents drawn from the tokens
// that steer the parser's reading, whenever the scan accepts a depth of open elements, the
// parsed tree is no deeper than that plus the empty elements inside the deepest. Fixed seed.
TEST (MarkupScan, NeverShallowerThanTheParser)
{
    const char* tokens[] = { "<a", "<b>", "<a>", "</a>", "</b>", ">", "/>", "/", " ", "x=", "=", "\"", "'", "<!--", "-->",
                             "<?", "?>", "<![CDATA[", "]]>", "&amp;", "&", ";", "&#x41;", "<", "t", "\xc3\xa9",
                             " x=\"/>\"", " y='</'", "<b x=\"&quot;>\">" };
    compareOnRandomDocuments (tokens, scannedDepth, [] (const juce::XmlElement& xml, int scanned, const std::string& text) {
        EXPECT_LE (parsedDepth (xml), scanned + 1) << text;
    });
}

namespace
{
// The fewest distinct names the scan lets through, or -1 when it refuses the text anyway.
int scannedNames (const std::string& text)
{
    return smallestAccepted (text, 64, [] (int limit) { return colvane::state::MarkupLimits { 16, limit }; });
}

void collectNames (const juce::XmlElement& e, std::set<juce::String>& names)
{
    if (e.isTextElement())
        return;
    names.insert (e.getTagName());
    for (int i = 0; i < e.getNumAttributes(); ++i)
        names.insert (e.getAttributeName (i));
    for (auto* child : e.getChildIterator())
        collectNames (*child, names);
}
} // namespace

// The names the parser files: each element's and attribute's name once, not the names of
// closing tags, nor what looks like a name inside values, comments or CDATA.
TEST (MarkupScan, CountsEachNameOnce)
{
    struct Case { const char* what; std::string text; int names; };
    const Case cases[] = {
        { "empty", "", 0 },
        { "an element", "<a></a>", 1 },
        { "attributes", "<a x=\"1\" y='2'/>", 3 },
        { "repeats", "<a x=\"1\" x=\"2\"><a x=\"3\"/><a/></a>", 2 },
        { "not names", "<a x=\"<b c='1'/>\"><!-- <d e='1'/> --><![CDATA[<f g='1'/>]]><? h i='1' ?></a>", 2 },
        { "names of every character", "<a.b-c_d:9 e.f-g_h:0=\"1\"/>", 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (scannedNames (c.text), c.names) << c.what;

    std::string many = "<COLVANE";
    for (int i = 0; i < 2000; ++i)
        many += " a" + std::to_string (i) + "=\"\"";
    many += "/>";
    const auto text = juce::String (many);
    EXPECT_TRUE (markupWithin (text, { 8, 2001 }));
    EXPECT_FALSE (markupWithin (text, { 8, 2000 }));
}

// The scan never counts fewer names than the parser files, for small documents drawn from
// the tokens that steer the parser's reading of names.
TEST (MarkupScan, NeverCountsFewerNamesThanTheParser)
{
    const char* tokens[] = { "<a", "<b>", "<c d='1'>", "</a>", "</b>", ">", "/>", " ", "x=", "y=", "=", "\"", "'", "<!--",
                             "-->", "<?", "?>", "<![CDATA[", "]]>", "&amp;", "&", "<", "t", "\xc3\xa9", " x=\"/>\"",
                             " z='</'", "<b w=\"&quot;>\">", " v = 'q'" };
    compareOnRandomDocuments (tokens, scannedNames, [] (const juce::XmlElement& xml, int scanned, const std::string& text) {
        std::set<juce::String> names;
        collectNames (xml, names);
        EXPECT_LE (static_cast<int> (names.size()), scanned) << text;
    });
}

namespace
{
// The fewest of one quantity that the scan lets through, the other limits wide open; -1
// when it refuses the text anyway.
template <typename Member>
long long scannedCount (const std::string& text, Member member)
{
    const auto wide = [member] (long long limit) {
        colvane::state::MarkupLimits limits { .nesting = 16, .distinctNames = 1 << 30, .elements = 1 << 30, .attributes = 1 << 30,
                                              .textChildren = 1 << 30, .references = 1 << 30, .referencesPerValue = 1 << 30,
                                              .valueBytesReread = std::int64_t { 1 } << 60 };
        limits.*member = static_cast<std::remove_reference_t<decltype (limits.*member)>> (limit);
        return limits;
    };
    const auto utf8 = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
    if (! markupWithin (utf8, wide (std::numeric_limits<int>::max())))
        return -1;
    long long lo = 0, hi = std::numeric_limits<int>::max();
    while (lo < hi)
    {
        const auto mid = lo + (hi - lo) / 2;
        if (markupWithin (utf8, wide (mid)))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

using Limits = colvane::state::MarkupLimits;

// What the parser made of a document: its elements, attributes and text elements.
struct Parsed
{
    int elements = 0, attributes = 0, texts = 0;
};

void count (const juce::XmlElement& e, Parsed& parsed)
{
    if (e.isTextElement())
    {
        ++parsed.texts;
        return;
    }
    ++parsed.elements;
    parsed.attributes += e.getNumAttributes();
    for (auto* child : e.getChildIterator())
        count (*child, parsed);
}
} // namespace

// What the parser makes and does, as the scan counts it: elements, attributes, runs of text
// and CDATA sections (blanks alone between markup make none, a comment does not end a run),
// references in all and in one value, and the bytes of values the parser reads again: the
// value so far, at each reference or run of text it appends to it.
TEST (MarkupScan, CountsWhatTheParserMakesAndDoes)
{
    struct Row { const char* what; std::string text; int elements, attributes, texts, references, perValue; long long reread; };
    const Row rows[] = {
        { "a saved state", "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <COLVANE a=\"1\"><PARAM id=\"x\" value=\"0.5\"/><Map t=\"1.00,2.00\"/></COLVANE>",
          3, 4, 0, 0, 0, 0 },
        { "blanks between elements", "<a>\n  <b/>\n  <b/>\n</a>", 3, 0, 0, 0, 0, 0 },
        { "text between elements", "<a>x<b/> y <b/>z</a>", 3, 0, 3, 0, 0, 0 },
        { "a comment inside a run", "<a>x<!-- <b/> -->y</a>", 1, 0, 1, 0, 0, 0 },
        { "a comment before a run", "<a> <!-- c --> x</a>", 1, 0, 1, 0, 0, 0 },
        { "CDATA sections", "<a><![CDATA[x]]><![CDATA[]]></a>", 1, 0, 2, 0, 0, 0 },
        { "references in text", "<a>&lt;&#233;<b/>&amp;</a>", 2, 0, 2, 3, 0, 0 },
        { "references in values", "<a x='&lt;&amp;' y=\"&#x10000;\">&gt;</a>", 1, 2, 1, 4, 2, 1 },
        // pieces "ab", "<", "cd", "<": each appended after a rereading of 0, 2, 3 and 5 bytes
        { "runs between references", "<a x=\"ab&lt;cd&lt;\"/>", 1, 1, 0, 2, 2, 10 },
        // "\xc3\xa9" is 2 bytes, U+10000 four: "\xc3\xa9", U+10000, "x", U+E9: 0 + 2 + 6 + 7
        { "bytes of multi-byte characters", "<a x=\"\xc3\xa9&#x10000;x&#233;\"/>", 1, 1, 0, 2, 2, 15 },
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ (scannedCount (r.text, &Limits::elements), r.elements) << r.what;
        EXPECT_EQ (scannedCount (r.text, &Limits::attributes), r.attributes) << r.what;
        EXPECT_EQ (scannedCount (r.text, &Limits::textChildren), r.texts) << r.what;
        EXPECT_EQ (scannedCount (r.text, &Limits::references), r.references) << r.what;
        EXPECT_EQ (scannedCount (r.text, &Limits::referencesPerValue), r.perValue) << r.what;
        EXPECT_EQ (scannedCount (r.text, &Limits::valueBytesReread), r.reread) << r.what;
    }
}

// A refusal names what the text broke first, so that a message can say why: each bound
// one short of the text's own count, and markup the scan does not follow.
TEST (MarkupScan, NamesWhatARefusedTextBroke)
{
    using Fault = colvane::state::MarkupFault;
    struct Row
    {
        const char* what;
        std::string text;
        void (*tighten) (Limits&);
        Fault fault;
    };
    const Row rows[] = {
        { "within", "<a x='&lt;'>t<b/></a>", [] (Limits&) {}, Fault::none },
        { "nesting", "<a><b><c/></b></a>", [] (Limits& l) { l.nesting = 1; }, Fault::nesting },
        { "names", "<a x='1' y='2'/>", [] (Limits& l) { l.distinctNames = 2; }, Fault::distinctNames },
        { "elements", "<a><b/><b/></a>", [] (Limits& l) { l.elements = 2; }, Fault::elements },
        { "attributes", "<a x='1'><b y='2'/></a>", [] (Limits& l) { l.attributes = 1; }, Fault::attributes },
        { "text elements", "<a>x<b/>y</a>", [] (Limits& l) { l.textChildren = 1; }, Fault::textChildren },
        { "references", "<a>&lt;<b x='&gt;'/></a>", [] (Limits& l) { l.references = 1; }, Fault::references },
        { "references in one value", "<a x='&lt;&gt;'/>", [] (Limits& l) { l.referencesPerValue = 1; }, Fault::referencesPerValue },
        { "value bytes reread", "<a x=\"ab&lt;cd&lt;\"/>", [] (Limits& l) { l.valueBytesReread = 9; }, Fault::valueBytesReread },
        { "a document type", "<!DOCTYPE a><a/>", [] (Limits&) {}, Fault::refused },
        { "a reference to no character", "<a x='&#xD800;'/>", [] (Limits&) {}, Fault::refused },
        { "a value left open", "<a x='1/>", [] (Limits&) {}, Fault::refused },
    };
    for (const auto& r : rows)
    {
        Limits limits { .nesting = 16, .distinctNames = 64 };
        r.tighten (limits);
        const auto text = juce::String::fromUTF8 (r.text.data(), static_cast<int> (r.text.size()));
        EXPECT_EQ (colvane::state::markupFault (text, limits), r.fault) << r.what;
        EXPECT_EQ (markupWithin (text, limits), r.fault == Fault::none) << r.what;
    }
}

// The scan never counts fewer elements, attributes or text elements than the parser makes,
// for small documents drawn from the tokens that steer the parser's reading.
TEST (MarkupScan, NeverCountsLessThanTheParserMakes)
{
    const char* tokens[] = { "<a", "<b>", "<c d='1'>", "</a>", "</b>", ">", "/>", " ", "x=", "=", "\"", "'", "<!--", "-->",
                             "<?", "?>", "<![CDATA[", "]]>", "&amp;", "&", "<", "t", " ", "\n", "\xc3\xa9", " x=\"/>\"",
                             "<b w=\"&quot;>\">", "<a/>", "x<a/>y" };
    const auto scannedElements = [] (const std::string& text) { return static_cast<int> (scannedCount (text, &Limits::elements)); };
    compareOnRandomDocuments (tokens, scannedElements, [] (const juce::XmlElement& xml, int scanned, const std::string& text) {
        Parsed parsed;
        count (xml, parsed);
        EXPECT_LE (parsed.elements, scanned) << text;
        EXPECT_LE (parsed.attributes, scannedCount (text, &Limits::attributes)) << text;
        EXPECT_LE (parsed.texts, scannedCount (text, &Limits::textChildren)) << text;
    });
}

// A reference to a code point is refused exactly when the bytes the parser would write for
// it are no UTF-8 (surrogates, and everything beyond U+10FFFF however many digits say it),
// just as those bytes are refused when a project holds them raw.
TEST (MarkupScan, RefusesReferencesToWhatNoUtf8Holds)
{
    const std::uint64_t codes[] = { 0x1,     0x7f,     0x80,     0x7ff,    0x800,    0xd7ff,   0xd800,     0xdbff,
                                    0xdc00,  0xdfff,   0xe000,   0xfffd,   0xffff,   0x10000,  0x10ffff,   0x110000,
                                    0x1fffff, 0x3fffff, 0x7fffffff, 0xffffffff, 999999999999ull };
    for (const auto code : codes)
    {
        // What the parser appends: the code as its 32-bit character, in the framework's UTF-8.
        char bytes[8] = {};
        juce::CharPointer_UTF8 (bytes).write (static_cast<juce::juce_wchar> (static_cast<std::uint32_t> (code)));
        const bool utf8 = isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (bytes), std::strlen (bytes));
        // Only as many digits as the parser reads: more are refused for that alone.
        const auto hex = juce::String::toHexString (static_cast<juce::int64> (code)).toStdString();
        const auto decimal = std::to_string (code);
        for (const auto& reference : { hex.size() <= 8 ? "&#x" + hex + ";" : "", decimal.size() <= 12 ? "&#" + decimal + ";" : "" })
        {
            if (reference.empty())
                continue;
            for (const auto& text : { "<a x=\"" + reference + "\"/>", "<a>" + reference + "</a>" })
                EXPECT_EQ (markupWithin (juce::String (text), { 8, 16 }), utf8) << text;
        }
    }
}

// Every code point's UTF-8 form is accepted, alone and between ASCII; a surrogate's form, a
// sequence cut short and the bytes no UTF-8 holds are refused wherever they stand.
TEST (MarkupScan, AcceptsExactlyWellFormedUtf8)
{
    auto encode = [] (std::uint32_t c) {
        std::string s;
        if (c < 0x80)
            s += static_cast<char> (c);
        else if (c < 0x800)
            s += { static_cast<char> (0xc0 | (c >> 6)), static_cast<char> (0x80 | (c & 0x3f)) };
        else if (c < 0x10000)
            s += { static_cast<char> (0xe0 | (c >> 12)), static_cast<char> (0x80 | ((c >> 6) & 0x3f)),
                   static_cast<char> (0x80 | (c & 0x3f)) };
        else
            s += { static_cast<char> (0xf0 | (c >> 18)), static_cast<char> (0x80 | ((c >> 12) & 0x3f)),
                   static_cast<char> (0x80 | ((c >> 6) & 0x3f)), static_cast<char> (0x80 | (c & 0x3f)) };
        return s;
    };
    auto wellFormed = [] (const std::string& s) {
        return isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (s.data()), s.size());
    };
    // Alone and between ASCII characters: how many of the two are accepted.
    auto acceptedOf = [&] (const std::string& bytes) {
        std::string amid ("a");
        amid.append (bytes).append ("b");
        return (wellFormed (bytes) ? 1 : 0) + (wellFormed (amid) ? 1 : 0);
    };

    EXPECT_TRUE (wellFormed (""));
    int misjudged = 0, cutsAccepted = 0;
    for (std::uint32_t c = 0; c <= 0x10ffff; ++c)
    {
        const auto form = encode (c);
        const bool surrogate = c >= 0xd800 && c <= 0xdfff;
        if (acceptedOf (form) != (surrogate ? 0 : 2))
            ++misjudged;
        for (std::size_t cut = 1; cut < form.size(); ++cut)
            cutsAccepted += acceptedOf (form.substr (0, cut));
    }
    EXPECT_EQ (misjudged, 0) << "code points misjudged";
    EXPECT_EQ (cutsAccepted, 0) << "sequences cut short yet accepted";

    struct Case { const char* what; std::string bytes; };
    const Case invalid[] = {
        { "a lone continuation byte", "\x80" },
        { "a lead followed by ASCII", "\xe2x\xac" },
        { "overlong '/' in two bytes", "\xc0\xaf" },
        { "overlong U+007F in two bytes", "\xc1\xbf" },
        { "overlong '<' in three bytes", "\xe0\x80\xbc" },
        { "overlong U+07FF in three bytes", "\xe0\x9f\xbf" },
        { "overlong '<' in four bytes", "\xf0\x80\x80\xbc" },
        { "overlong U+FFFF in four bytes", "\xf0\x8f\xbf\xbf" },
        { "above U+10FFFF", "\xf4\x90\x80\x80" },
        { "lead byte 0xF5", "\xf5\x80\x80\x80" },
        { "a five-byte form", "\xf8\x88\x80\x80\x80" },
        { "lead byte 0xFE", "\xfe" },
        { "lead byte 0xFF", "\xff" },
    };
    for (const auto& c : invalid)
        for (const auto& text : { c.bytes, "<a>" + c.bytes, c.bytes + "</a>" })
            EXPECT_FALSE (wellFormed (text)) << c.what;
}
