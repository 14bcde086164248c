#include "LearnVerdict.h"
#include "MapSummary.h"
#include "StateFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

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
        // '-' is no 6-bit character, though the framework's decoder reads it as '.' (zero bits)
        { "a character of another kind", [] (juce::ValueTree& t) {
              auto taps = t["taps"].toString();
              t.setProperty ("taps", taps.replaceSection (taps.indexOfChar (3, '.'), 1, "-"), nullptr);
          }, false },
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

// A reader takes no text longer than the plug-in writes for its field: a series of no more
// values than the analyses give it (the gain curve's 401 points across +-20 ms in 0.1 ms
// steps, the phase curves' 140, the waveforms' 512, a 600 s song map's 299 windows), a
// number no longer than the framework writes one, a message no longer than the longest the
// analyses write. A longer one reads as missing.
TEST (StateFields, ReadsNothingLongerThanThePluginWrites)
{
    using Get = double (*) (const colvane::AnalysisResult&);
    const Get shiftMs = [] (const colvane::AnalysisResult& r) { return static_cast<double> (r.shiftMs.size()); };
    const Get phHz = [] (const colvane::AnalysisResult& r) { return static_cast<double> (r.phHz.size()); };
    const Get waveDi = [] (const colvane::AnalysisResult& r) { return static_cast<double> (r.waveDi.size()); };
    const Get confidence = [] (const colvane::AnalysisResult& r) { return r.confidence; };
    const Get message = [] (const colvane::AnalysisResult& r) { return static_cast<double> (juce::String::fromUTF8 (r.message.c_str()).length()); };
    auto series = [] (int count, const std::string& value) {
        std::string text = value;
        for (int i = 1; i < count; ++i)
            text += "," + value;
        return text;
    };
    auto repeated = [] (const std::string& unit, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += unit;
        return text;
    };
    const int longestMessage = state::longestText ("Result", "message");
    const double longestMessageRead = longestMessage;
    struct Case { const char* attribute; std::string text; Get get; double read; };
    const Case cases[] = {
        { "shiftMs", series (401, "-1000.00"), shiftMs, 401.0 },
        { "shiftMs", series (402, "1"), shiftMs, 0.0 },
        { "shiftMs", series (400, "1") + "," + std::string (3000, '0') + "1", shiftMs, 0.0 }, // longer than 401 values written
        { "phHz", series (140, "100000.00"), phHz, 140.0 },
        { "phHz", series (141, "1.00"), phHz, 0.0 },
        { "waveDi", series (512, "-1000.00"), waveDi, 512.0 },
        { "waveDi", series (513, "0"), waveDi, 0.0 },
        { "confidence", "0.0000000000000000000001", confidence, 1.0e-22 }, // 24 characters
        { "confidence", "0.00000000000000000000001", confidence, 0.0 },
        { "message", std::string (static_cast<std::size_t> (longestMessage), 'x'), message, longestMessageRead },
        { "message", std::string (static_cast<std::size_t> (longestMessage) + 1, 'x'), message, 0.0 },
        { "message", repeated ("\xf4\x8f\xbf\xbf", longestMessage), message, longestMessageRead }, // in characters
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.get (resultWith (c.attribute, c.text.c_str())), c.read) << c.attribute << " = " << c.text.substr (0, 40) << "... (" << c.text.size() << ")";

    juce::ValueTree root ("COLVANE");
    colvane::AlignmentMap map;
    map.time.assign (299, 7200.0f);
    map.delay.assign (299, -1000.0f);
    map.ok.assign (299, 1);
    map.passages.assign (149, { 0.0, 7200.0, -1000.0 });
    state::writeMap (root, map, {});
    auto read = state::readMap (root);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->map.time.size(), 299u);
    EXPECT_EQ (read->map.passages.size(), 149u);
    for (const char* name : { "time", "delay", "ok" })
    {
        auto child = root.getChildWithName ("Map");
        child.setProperty (name, child[name].toString() + ",1.00", nullptr);
        EXPECT_FALSE (state::readMap (root).has_value()) << name << ": 300 windows, one series missing";
        state::writeMap (root, map, {});
    }
}

// The longest message a restore keeps holds the longest the analyses write: each sentence
// and note of a LEARN result, and a song map's with polarity flips, a drift and more than
// four passages, every figure as wide as its formatter writes it.
TEST (StateFields, LongestMessageKeptHoldsEveryMessageTheAnalysesWrite)
{
    const auto longest = static_cast<std::size_t> (state::longestText ("Result", "message"));
    EXPECT_EQ (state::longestText ("Map", "message"), static_cast<int> (longest));
    constexpr double widest = -std::numeric_limits<double>::max();
    colvane::NoteInputs notes;
    notes.verdict = colvane::Verdict::aligned;
    notes.fine = true;
    notes.gain = widest;
    notes.longGain = -widest;
    notes.driftKnown = true;
    notes.drift = widest;
    notes.driftRate = widest;
    const auto learn = colvane::alignedMessage (widest, widest, widest) + colvane::verdictNotes (notes);
    EXPECT_LE (learn.size(), longest) << learn;
    notes.fine = false;
    notes.midKnown = true;
    notes.midShift = widest;
    for (const auto& sentence : { colvane::confidenceTooLowMessage (widest), colvane::alreadyInPhaseMessage (-widest) + colvane::verdictNotes (notes) })
        EXPECT_LE (sentence.size(), longest) << sentence;

    // A map late in a song of 1e12 s whose delay leaves the range at both ends, inverted, with
    // six stretches of the other polarity and six runs far out of line; the windows outside
    // the range carry no evidence.
    std::vector<float> time, delay;
    std::vector<std::uint8_t> ok;
    colvane::MapEvidence evidence;
    for (int k = 0; k < 299; ++k)
    {
        time.push_back (static_cast<float> (1.0e12 - 3.0e7 + 1.0e5 * k));
        const double line = -30.0 + 60.0 * k / 298.0;
        const bool inside = std::abs (line) < 18.0;
        const bool out = inside && k % 20 >= 2 && k % 20 < 4;
        const bool flipped = inside && k % 20 >= 10 && k % 20 < 13;
        delay.push_back (static_cast<float> (out ? -std::numeric_limits<float>::max() : line));
        ok.push_back (flipped ? 0 : 1);
        evidence.usable.push_back (inside ? 1 : 0);
        evidence.polarity.push_back (! inside ? 0 : flipped ? 1 : -1);
        evidence.delayMs.push_back (static_cast<float> (line));
        evidence.beyond.push_back (0);
    }
    const auto map = colvane::summariseMap (time, delay, ok, 1.0e12, -1, {}, evidence);
    ASSERT_TRUE (map.valid) << map.message;
    EXPECT_GE (map.passages.size(), 5u);
    EXPECT_NE (map.message.find ("Polarity flips: "), std::string::npos) << map.message;
    EXPECT_NE (map.message.find ("until "), std::string::npos) << map.message;
    EXPECT_LE (map.message.size(), longest) << map.message;
}

// A number is kept at any length the framework writes one: a double of any magnitude and
// precision, an integer, a flag.
TEST (StateFields, KeepsEveryNumberTheFrameworkWrites)
{
    const auto longest = state::longestText ("Result", "confidence");
    std::vector<double> values { 0.0, -0.0, 1.0, -1.0, 0.1, 1.0 / 3.0, -2.0 / 3.0 * 1.0e-4, 9.99999999999999e-5, 1.0e-5, 9.87654321e5,
                                 1.0e6, -1.234567890123457e-308, std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                                 static_cast<double> (std::numeric_limits<int>::min()) };
    std::uint64_t bits = 0x9e3779b97f4a7c15ull;
    while (values.size() < 200000)
    {
        bits ^= bits << 13;
        bits ^= bits >> 7;
        bits ^= bits << 17;
        double v = 0.0;
        std::memcpy (&v, &bits, sizeof (v));
        if (std::isfinite (v))
            values.push_back (v);
    }
    // Most of those lie far outside 1e-5 .. 1e6, where the framework writes fixed decimals.
    std::mt19937_64 rng (20261217);
    std::uniform_real_distribution<double> exponent (-5.0, 6.0);
    for (int i = 0; i < 200000; ++i)
        values.push_back ((i % 2 == 0 ? 1.0 : -1.0) * std::pow (10.0, exponent (rng)));
    int longer = 0;
    for (double v : values)
        for (const auto& text : { juce::var (v).toString(), juce::var (static_cast<int> (std::clamp (v, -2.0e9, 2.0e9))).toString() })
            longer += text.length() > longest ? 1 : 0;
    EXPECT_EQ (longer, 0);
}
