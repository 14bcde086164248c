#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace colvane
{
struct AnalysisResult;
struct AlignmentMap;
} // namespace colvane

// The texts of the screen's readout column, apart from their drawing.
namespace screen
{
struct ReadoutRow
{
    juce::String label, value;
    juce::Colour colour;
};

struct ResultReadout
{
    juce::String headline;     // "+2.4 dB", "NO RELATION", "NO GAIN" or "-"
    bool aligned = false;      // aligned verdict: large brass headline, message in cream
    juce::String band;         // "between 25 and 300 Hz, equal levels" or empty
    juce::String confidence;   // two decimals
    std::vector<ReadoutRow> rows;
    juce::String message;
    juce::Colour messageColour;
};
ResultReadout describeResult (const colvane::AnalysisResult& r);

struct MapReadout
{
    juce::String headline, subLine;
    std::vector<ReadoutRow> rows;
    juce::String advice;
    juce::Colour adviceColour;
};
MapReadout describeMap (const colvane::AlignmentMap& m, float driftComp, bool driftActive);

// "LISTENING" sub-line: "3.2 / 8.0 s".
juce::String listenText (float progress, float learnSec);
// "1:05 of the song heard".
juce::String heardText (double mapCount, double decimatedRate);
} // namespace screen
