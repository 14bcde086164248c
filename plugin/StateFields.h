#pragma once

#include "AnalysisRecords.h"
#include "MapAnalysis.h"
#include "NumberText.h"

#include <juce_data_structures/juce_data_structures.h>

#include <limits>
#include <optional>
#include <string_view>
#include <vector>

// The records the plug-in keeps in its state tree, each described once, as a table of
// fields (StateFields.cpp) that both the writers and the readers below walk. The writers
// replace a record's child of the root; the readers treat the tree as outside input: an
// attribute that is missing, not a finite number or outside its field's bounds leaves the
// field at its default, and a record whose parts disagree is not read at all.
// Message thread (or wherever the caller serialises its use of the tree).
namespace colvane::state
{
// The range a reader accepts for a number or for every value of a series.
struct Bounds
{
    double lo = -1.0e300, hi = 1.0e300;
};

// Every finite number.
inline constexpr Bounds anyFinite { std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max() };

// The strict number reader (NumberText.h), shared with the tools.
using colvane::parseNumber;

// The attribute as a finite number inside `bounds`, else nothing.
std::optional<double> numberIn (const juce::ValueTree& tree, const juce::Identifier& name, Bounds bounds = {});

// Float series as text: each value with two decimals, "," between them, the same in every
// C locale. Reading skips empty pieces and leading blanks or '+', takes a piece that is no
// number as 0, and one whose number is cut short by junk or beyond the double's range as NaN.
juce::String encodeSeries (const std::vector<float>& values);
std::vector<float> decodeSeries (const juce::String& text);

// "Result": the last LEARN result. The correction it found is kept only when it is known
// (finite advance); a result saved without it and applied (verdict 3) found what it applied.
juce::ValueTree resultToTree (const AnalysisResult& result);
void writeResult (juce::ValueTree& root, const AnalysisResult& result);
std::optional<AnalysisResult> readResult (const juce::ValueTree& root);

// "Map": the last valid song map, with where its recording began on the host timeline.
// Read back only when its window series agree in length.
struct MapStart
{
    bool known = false;
    double sec = 0.0;
};
struct SavedMap
{
    AlignmentMap map;
    MapStart start;
    std::string status; // what a later MAP that gave no map said; empty when none did
};
void writeMap (juce::ValueTree& root, const AlignmentMap& map, MapStart start);
std::optional<SavedMap> readMap (const juce::ValueTree& root);
// Sets the status of a later MAP that gave no map on the "Map" child, or removes it when
// empty; nothing without a "Map" child. Older projects have none.
void writeMapStatus (juce::ValueTree& root, const std::string& status);

// "Fine": the kept fine FIR (2 x centre + 1 taps) and the latency it was designed for.
// Written only when there are taps; read back only when the taps decode whole, are no longer
// than the plug-in ever plays and match the centre, and the latency is known.
struct KeptFir
{
    std::vector<float> taps;
    int centre = 0;
    double latencyMs = 0.0;
};
void writeFir (juce::ValueTree& root, const KeptFir& fir);
std::optional<KeptFir> readFir (const juce::ValueTree& root);

// The LEARN drift reference, kept as attributes of the root.
struct LearnReference
{
    bool refValid = false;
    double refSec = 0.0;
    bool slopeValid = false;
    double slope = 0.0;
};
void writeLearnReference (juce::ValueTree& root, const LearnReference& reference);
LearnReference readLearnReference (const juce::ValueTree& root);

// The editor's scale, kept as an attribute of the root and read by the editor.
inline constexpr const char* uiScaleName = "uiScale";

// What a restored project installs: a new tree of `type` holding only what this state
// defines, each in the order the project has it: the root's own attributes, one "PARAM"
// child per known parameter identifier with its "id" and "value", and the first "Result",
// "Map" and "Fine" with their known attributes. Anything else (other names, other
// elements, repeats, grandchildren) is dropped, and so is every value that its reader
// refuses or that is longer than the plug-in writes (the field then reads as missing), so
// that junk in a project is neither kept in the session nor saved again, and a save is
// never larger than the plug-in's own largest state.
juce::ValueTree definedPartOf (const juce::ValueTree& parsed, const juce::Identifier& type);

// The most characters a restore keeps of an attribute of `record` ("Result", "Map", "Fine",
// "PARAM", or any other type for the root): the longest text the plug-in writes there, from
// what the analyses produce at most. 0 for an attribute the state does not define. Only a
// message may hold characters that a save writes as references.
int longestText (const juce::Identifier& record, const juce::Identifier& attribute);
} // namespace colvane::state
