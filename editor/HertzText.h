#pragma once

#include <juce_core/juce_core.h>

// The texts of the frequency knobs. Neither depends on the C locale.
namespace colvane
{
// "300 Hz" (whole hertz, halves to even), "1.50 kHz", "12.0 kHz": the frequency
// parameters' own text.
juce::String hertzText (double value);

// The number at the start of the text (leading blanks skipped; none gives 0), times 1000
// when the text holds a k in either case: "1.2k" and "1.2 kHz" give 1200, "250 Hz" 250.
double parseHz (const juce::String& text);
} // namespace colvane
