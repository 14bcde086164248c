#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

// Checks a project's text must pass before the framework's XML parser reads it. A project
// file is outside input, and that parser trusts it: it recurses once per element level and
// may loop for ever on some markup, its UTF-8 decoder steps over as many bytes as a lead
// byte announces, and its time and memory grow with what the text holds, some of it with
// the square.
namespace colvane::state
{
// What the parser is allowed to make of a text. Each bound counts what the parser makes or
// does, not the bytes of the text: a text of a few megabytes may hold millions of elements.
// At its default each of the bounds below costs the parser a few milliseconds at most.
struct MarkupLimits
{
    int nesting = 0;                         // elements open inside each other
    int distinctNames = 0;                   // element and attribute names, each counted once
    int elements = 4096;                     // elements, each an object of the parsed tree
    int attributes = 16384;                  // attributes, in all
    int textChildren = 8192;                 // runs of text and CDATA sections, each a text element
    int references = 65536;                  // character and entity references, in values and text
    int referencesPerValue = 16384;          // references in one attribute value
    std::int64_t valueBytesReread = 1 << 28; // bytes of attribute values the parser reads again
};

// Whether `text`, read as the parser reads it, stays within `limits` and holds nothing on
// which the parser recurses or loops without bound. The scan is never shallower than the
// parser and never counts fewer of anything than it makes; markup that our writer never
// produces and the parser would read in its own way (a document type, a broken reference, a
// reference to a code point that is no character, an attribute without a quoted value...)
// is refused rather than followed.
// Names are bounded because the parser files each one in the framework's string pool,
// whose cost grows with the square of their number. An attribute value is built piece by
// piece (each reference, each run of text between them), and at every piece the parser
// reads the value so far again to find its end: a value of a million references costs a
// million times its own length, so those pieces are bounded in one value and the bytes
// reread in all. Elements, attributes, text elements and references each cost an
// allocation or more, and a project of 16 MB may hold millions of them.
bool markupWithin (const juce::String& text, MarkupLimits limits);

// What a text breaks first, so that a refusal can say why: the bound it goes beyond, or
// `refused` for markup the scan does not follow; `none` for a text within its limits.
enum class MarkupFault
{
    none,
    nesting,
    distinctNames,
    elements,
    attributes,
    textChildren,
    references,
    referencesPerValue,
    valueBytesReread,
    refused
};
MarkupFault markupFault (const juce::String& text, MarkupLimits limits);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no sequence
// cut short by the end of the bytes.
bool isWellFormedUtf8 (const unsigned char* bytes, std::size_t size);
} // namespace colvane::state
