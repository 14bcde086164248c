#include "StateFields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace state = colvane::state;

namespace
{
// A root holding the "Result" of a default result with one attribute set to `text` (or
// removed, for nullptr), read back.
colvane::AnalysisResult resultWith (const char* attribute, const char* text)
{
    juce::ValueTree root ("COLVANE");
    state::writeResult (root, colvane::AnalysisResult {});
    auto result = root.getChildWithName ("Result");
    if (text == nullptr)
        result.removeProperty (attribute, nullptr);
    else
        result.setProperty (attribute, juce::String::fromUTF8 (text), nullptr);
    const auto read = state::readResult (root);
    EXPECT_TRUE (read.has_value());
    return read.value_or (colvane::AnalysisResult {});
}
} // namespace

// How a reader takes each kind of field: a sound value in its field's bounds is read, and
// anything else leaves the field at its default.
TEST (StateFields, EachKindReadsOnlySoundValues)
{
    using Get = double (*) (const colvane::AnalysisResult&);
    const Get verdict = [] (const colvane::AnalysisResult& r) { return static_cast<double> (r.verdict); };
    const Get confidence = [] (const colvane::AnalysisResult& r) { return r.confidence; };
    const Get matchAmp = [] (const colvane::AnalysisResult& r) { return r.matchAmp; };
    const Get advance = [] (const colvane::AnalysisResult& r) { return r.applied.advance; };
    const Get midKnown = [] (const colvane::AnalysisResult& r) { return r.midKnown ? 1.0 : 0.0; };
    const Get shiftMsSum = [] (const colvane::AnalysisResult& r) {
        double sum = 0.0;
        for (float v : r.shiftMs)
            sum += v;
        return r.shiftMs.empty() ? -1.0 : sum;
    };
    const Get messageLength = [] (const colvane::AnalysisResult& r) { return static_cast<double> (r.message.size()); };

    struct Case { const char* attribute; const char* text; Get get; double read; };
    const Case cases[] = {
        { "verdict", "3", verdict, 3.0 },
        { "verdict", "2.9", verdict, 2.0 },         // an integer: truncated
        { "verdict", " 2 ", verdict, 0.0 },         // not as the state writes numbers
        { "verdict", "4", verdict, 0.0 },           // outside 0..3
        { "verdict", "-1", verdict, 0.0 },
        { "verdict", "nan", verdict, 0.0 },
        { "verdict", "", verdict, 0.0 },
        { "confidence", "1", confidence, 1.0 },     // the bounds themselves are inside
        { "confidence", "1.0001", confidence, 0.0 },
        { "confidence", "inf", confidence, 0.0 },
        { "matchAmp", nullptr, matchAmp, 1.0 },     // missing: the record's own default
        { "matchAmp", "1e308", matchAmp, 1.0 },
        { "matchAmp", "2.5", matchAmp, 2.5 },
        { "matchAmp", "2.5x", matchAmp, 1.0 },      // a number is the whole text
        { "matchAmp", "+2.5", matchAmp, 1.0 },
        { "matchAmp", "0x2p0", matchAmp, 1.0 },
        { "matchAmp", "2e4294967296", matchAmp, 1.0 }, // an exponent past 32 bits, not 2
        { "matchAmp", "1.0e1", matchAmp, 10.0 },    // the framework's form of large numbers
        { "advance", "-1000", advance, -1000.0 },   // a nested member
        { "advance", "-1000.001", advance, 0.0 },
        { "midKnown", "1", midKnown, 1.0 },
        { "midKnown", "2", midKnown, 1.0 },         // a flag: any other number is on
        { "midKnown", "nan", midKnown, 0.0 },
        { "midKnown", "x", midKnown, 0.0 },
        { "shiftMs", "1.5,2.5,-1", shiftMsSum, 3.0 },
        { "shiftMs", "1.5,,x,2.5", shiftMsSum, 4.0 }, // empty pieces skipped, no number is 0
        { "shiftMs", "1,1000.01", shiftMsSum, -1.0 }, // one value outside: the whole series
        { "shiftMs", "1,nan", shiftMsSum, -1.0 },
        { "shiftMs", "1,2.5x", shiftMsSum, -1.0 },  // a damaged value: the whole series
        { "shiftMs", "1,7e4294967296", shiftMsSum, -1.0 },
        { "message", "caf\xc3\xa9", messageLength, 5.0 },
        { "message", nullptr, messageLength, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.get (resultWith (c.attribute, c.text)), c.read) << c.attribute << " = " << (c.text ? c.text : "(missing)");
}

// The correction the analysis found travels with the result when it is known; a result
// without it, from an older project, found what it applied on verdict 3 and is unknown
// otherwise.
TEST (StateFields, FoundCorrectionIsKeptOnlyWhenKnown)
{
    colvane::AnalysisResult r;
    r.verdict = colvane::Verdict::inPhase;
    r.applied.advance = 0.0;
    r.best.advance = 1.25;
    r.best.invert = true;
    auto tree = state::resultToTree (r);
    EXPECT_EQ (tree["bestAdvance"].toString().toStdString(), "1.25");
    EXPECT_EQ (tree.getPropertyName (tree.getNumProperties() - 3).toString().toStdString(), "bestAdvance") << "after every other field";
    r.best.advance = std::nan ("");
    EXPECT_FALSE (state::resultToTree (r).hasProperty ("bestAdvance"));

    struct Case { colvane::Verdict verdict; const char* bestAdvance; double advance; bool invert; };
    const Case cases[] = {
        { colvane::Verdict::inPhase, "0.5", 0.5, true },
        { colvane::Verdict::inPhase, "1000.5", std::nan (""), true }, // outside its bounds: unknown, not 0
        { colvane::Verdict::inPhase, nullptr, std::nan (""), false },
        { colvane::Verdict::aligned, nullptr, 2.0, true },
    };
    for (const auto& c : cases)
    {
        colvane::AnalysisResult saved;
        saved.verdict = c.verdict;
        saved.applied = { 2.0, true };
        saved.best = { 0.0, true };
        juce::ValueTree root ("COLVANE");
        state::writeResult (root, saved);
        auto child = root.getChildWithName ("Result");
        if (c.bestAdvance != nullptr)
            child.setProperty ("bestAdvance", c.bestAdvance, nullptr);
        else
            for (const char* name : { "bestAdvance", "bestInvert", "bestFine" })
                child.removeProperty (name, nullptr);
        const auto read = state::readResult (root);
        ASSERT_TRUE (read.has_value());
        const auto what = std::to_string (static_cast<int> (c.verdict)) + " " + (c.bestAdvance ? c.bestAdvance : "(missing)");
        if (std::isnan (c.advance))
            EXPECT_TRUE (std::isnan (read->best.advance)) << what;
        else
            EXPECT_EQ (read->best.advance, c.advance) << what;
        EXPECT_EQ (read->best.invert, c.invert) << what;
    }
}

// The kept FIR comes back only whole: taps that decode in full, as many as its centre says,
// and the latency it was designed for. Writing none removes the one kept before.
TEST (StateFields, FirIsReadOnlyWhole)
{
    state::KeptFir fir { std::vector<float> (9, 0.0f), 4, 20.0 };
    fir.taps[4] = 0.5f;
    fir.taps[8] = -1.0e-6f;

    using Edit = void (*) (juce::ValueTree&);
    struct Case { const char* what; Edit edit; bool read; };
    const Case cases[] = {
        { "as written", [] (juce::ValueTree&) {}, true },
        { "a centre for other taps", [] (juce::ValueTree& t) { t.setProperty ("centre", 5, nullptr); }, false },
        { "no centre", [] (juce::ValueTree& t) { t.removeProperty ("centre", nullptr); }, false },
        { "no latency", [] (juce::ValueTree& t) { t.removeProperty ("latency", nullptr); }, false },
        { "a latency of 1001 ms", [] (juce::ValueTree& t) { t.setProperty ("latency", 1001.0, nullptr); }, false },
        { "a byte count for other taps", [] (juce::ValueTree& t) { t.setProperty ("taps", t["taps"].toString().replaceFirstOccurrenceOf ("36.", "32."), nullptr); }, false },
        { "a character lost", [] (juce::ValueTree& t) { t.setProperty ("taps", t["taps"].toString().dropLastCharacters (1), nullptr); }, false },
        { "no taps", [] (juce::ValueTree& t) { t.removeProperty ("taps", nullptr); }, false },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree root ("COLVANE");
        state::writeFir (root, fir);
        auto child = root.getChildWithName ("Fine");
        ASSERT_TRUE (child.isValid());
        ASSERT_TRUE (child["taps"].toString().startsWith ("36.")) << "9 taps of 4 bytes";
        c.edit (child);
        const auto read = state::readFir (root);
        ASSERT_EQ (read.has_value(), c.read) << c.what;
        if (read)
        {
            EXPECT_EQ (read->taps, fir.taps);
            EXPECT_EQ (read->centre, 4);
            EXPECT_EQ (read->latencyMs, 20.0);
        }
    }

    juce::ValueTree root ("COLVANE");
    state::writeFir (root, fir);
    state::writeFir (root, {});
    EXPECT_FALSE (root.getChildWithName ("Fine").isValid());
}
