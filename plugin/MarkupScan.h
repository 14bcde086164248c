#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Checks a project's text must pass before the framework's XML parser reads it. A project
// file is outside input, and that parser trusts it: it recurses once per element level and
// may loop for ever on some markup, and its UTF-8 decoder steps over as many bytes as a
// lead byte announces.
namespace colvane::state
{
struct MarkupLimits
{
    int nesting = 0;       // elements open inside each other
    int distinctNames = 0; // element and attribute names, each counted once
};

// Whether `text`, read as the parser reads it, stays within `limits` and holds nothing on
// which the parser recurses or loops without bound. The scan is never shallower than the
// parser; markup that our writer never produces and the parser would read in its own way (a
// document type, a broken reference, an attribute without a quoted value...) is refused
// rather than followed. Names are bounded because the parser files each one in the
// framework's string pool, whose cost grows with the square of their number: a project of a
// million distinct names would take minutes to parse, whatever is done with it afterwards.
bool markupWithin (const juce::String& text, MarkupLimits limits);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no sequence
// cut short by the end of the bytes.
bool isWellFormedUtf8 (const unsigned char* bytes, std::size_t size);
} // namespace colvane::state
