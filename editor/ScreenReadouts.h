#pragma once

#include "EditorConnection.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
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
    juce::String headline;     // "+2.4 dB", "NO RELATION", "OUT OF REACH", "NO GAIN" or "-"
    bool aligned = false;      // aligned verdict: large brass headline, message in cream
    juce::String band;         // "between 25 and 300 Hz, equal levels" or empty
    juce::String confidence;   // two decimals
    std::vector<ReadoutRow> rows;
    juce::String message;
    juce::Colour messageColour;
};
// `fineIdle`: the latencies while the kept fine FIR does not play (the corrector runs at
// another latency than it was learnt at); an aligned fine result then reads as out of force.
ResultReadout describeResult (const colvane::AnalysisResult& r, std::optional<EditorConnection::FineLatencies> fineIdle = {});

struct MapReadout
{
    juce::String headline, subLine;
    std::vector<ReadoutRow> rows;
    juce::String advice;
    juce::Colour adviceColour;
};
MapReadout describeMap (const colvane::AlignmentMap& m, float driftComp, bool driftActive);

// The part of the song a map covers when its drift carries the delay beyond the map's reach
// within the song ("up to 1:14", "from 0:30 on", "0:30 - 1:50"); empty when it covers it all.
juce::String coveredPart (const colvane::AlignmentMap& m);

// "LISTENING" sub-line: "3.2 / 8.0 s".
juce::String listenText (float progress, float learnSec);
// "1:05 of the song heard".
juce::String heardText (double mapCount, double decimatedRate);
} // namespace screen
