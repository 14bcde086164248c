#include "StateFields.h"

#include "DisplayCurves.h"
#include "FineCorrection.h"
#include "LearnVerdict.h"
#include "ParameterIds.h"
#include "PartitionedConvolver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace colvane::state
{
namespace
{
constexpr double unknown = std::numeric_limits<double>::quiet_NaN();

//==============================================================================
// The most the plug-in writes of each value. A restore keeps no longer text, so that a save
// never grows beyond the plug-in's own largest, whatever project was opened before.

// The decimal digits of a whole number.
constexpr int digitsOf (double magnitude)
{
    int digits = 1;
    for (; magnitude >= 10.0; magnitude /= 10.0)
        ++digits;
    return digits;
}

// The framework's text of a double: at most a sign, "0." and 20 decimals (below 1e-4), or a
// sign, 16 significant digits and an exponent of up to four characters. Integers and flags
// are shorter.
constexpr int longestNumberText = 24;

// The longest message an analysis writes: the song map's, with polarity flips, a drift that
// leaves the range at both ends and four passages. Its words (and the range's figure, at
// most 100 ms) take under 400 characters; its figures are six numbers in fixed notation with
// up to two decimals (each at most a sign, the 309 digits of a finite double, the point and
// the decimals), eighteen song positions ("m:ss" of at most 1e12 s) and a ppm count (at most
// 1e15). A passage named without a figure says some fifty characters of words in place of
// its figure, far fewer than a figure may take. The LEARN result's sentence, with its
// notes, is shorter.
constexpr int widestFixedFigure = 1 + digitsOf (std::numeric_limits<double>::max()) + 1 + 2;
constexpr int widestSongPosition = digitsOf (1.0e12 / 60.0) + 3;
constexpr int longestMessage = 400 + 6 * widestFixedFigure + 18 * widestSongPosition + digitsOf (1.0e15);

// A song map's windows: one per hop of a window that fits in the longest recording.
constexpr int mostMapWindows = [] {
    constexpr MapSettings map {};
    return static_cast<int> ((kLongestMapSec - map.windowSec) / map.hopSec) + 1;
}();

// Its passages: each spans two windows or more.
constexpr int mostPassages = mostMapWindows / 2;

// The longest FIR the plug-in plays and saves: 2 x centre + 1 taps, the centre being the
// corrector's delay less one convolver block, at 40 ms and the highest rate a FIR is designed at.
constexpr int largestFirTaps = 2 * (static_cast<int> (40.0 * 0.001 * kHighestFineRate + 0.5)
                                    - PartitionedConvolver::kBlock) + 1;

// The FIR's text: its byte count, a dot, and 6 bits of the bytes per character.
constexpr int longestFirText = digitsOf (4.0 * largestFirTaps) + 1 + (4 * largestFirTaps * 8 + 5) / 6;

// The value of one of the framework's 6-bit characters, or -1 for any other character.
int sixBitValue (juce::juce_wchar c)
{
    static constexpr auto values = [] {
        constexpr std::string_view characters = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
        std::array<std::int8_t, 128> table {};
        table.fill (-1);
        for (std::size_t i = 0; i < characters.size(); ++i)
            table[static_cast<std::size_t> (characters[i])] = static_cast<std::int8_t> (i);
        return table;
    }();
    return c > 0 && c < 128 ? values[static_cast<std::size_t> (c)] : -1;
}

// The FIR's text is "<byte count>.<6-bit characters>": the count is checked against the
// payload and a plausible FIR before anything is allocated for it. The characters are
// decoded here, as the framework encodes them (6 bits each, lowest first): its own decoder
// skips a character it does not know, reads some as zeros, and goes bit by bit.
std::vector<float> readFirTaps (const juce::String& text)
{
    const int dot = text.indexOfChar ('.');
    if (dot <= 0 || dot > 9 || ! text.substring (0, dot).containsOnly ("0123456789"))
        return {};
    const auto bytes = static_cast<std::size_t> (text.substring (0, dot).getLargeIntValue());
    if (bytes < 4 || bytes % 4 != 0 || bytes / 4 > largestFirTaps)
        return {};
    const auto characters = (bytes * 8 + 5) / 6;
    std::vector<std::uint8_t> block;
    block.reserve (bytes);
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t read = 0;
    for (auto p = text.getCharPointer() + (dot + 1); ! p.isEmpty();)
    {
        const int value = sixBitValue (p.getAndAdvance());
        if (value < 0 || ++read > characters)
            return {};
        bits |= static_cast<std::uint32_t> (value) << held;
        held += 6;
        if (held >= 8)
        {
            block.push_back (static_cast<std::uint8_t> (bits & 0xff));
            bits >>= 8;
            held -= 8;
        }
    }
    if (read != characters || block.size() != bytes)
        return {};
    std::vector<float> taps (bytes / 4);
    std::memcpy (taps.data(), block.data(), bytes);
    for (float v : taps)
        if (! std::isfinite (v) || std::abs (v) > 1.0e3f)
            return {};
    return taps;
}

std::optional<double> numberFrom (const juce::String& text, Bounds bounds)
{
    const auto v = parseNumber (text.toStdString());
    if (! (v && *v >= bounds.lo && *v <= bounds.hi))
        return std::nullopt;
    return v;
}

// A number as the plug-in writes it: no longer than the framework's text of a double.
std::optional<double> writtenNumber (const juce::String& text, Bounds bounds)
{
    if (text.length() > longestNumberText)
        return std::nullopt;
    return numberFrom (text, bounds);
}

bool isSeriesCharacter (juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '.' || c == ','
           || c == '+' || c == '-';
}

// The text of `most` values of `widest` characters, with a comma between two.
constexpr int longestSeries (int most, int widest) { return most * (widest + 1) - 1; }

// A series no longer than `most` values of `widest` characters (what the writer gives for
// them), of ASCII letters, digits, blanks and ".,+-" (which a save writes back as they are),
// whose values all lie inside the bounds; any other counts as missing.
std::optional<std::vector<float>> seriesIn (const juce::String& text, Bounds bounds, int most, int widest)
{
    if (text.length() > longestSeries (most, widest))
        return std::nullopt;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (! isSeriesCharacter (p.getAndAdvance()))
            return std::nullopt;
    auto values = decodeSeries (text);
    if (values.size() > static_cast<std::size_t> (most))
        return std::nullopt;
    for (float v : values)
        if (! (std::isfinite (v) && v >= bounds.lo && v <= bounds.hi))
            return std::nullopt;
    return values;
}

// The widest text the writer gives a value inside the bounds: a sign, its whole digits, the
// point and two decimals.
int widestSeriesValue (Bounds bounds)
{
    return 1 + digitsOf (std::max (std::abs (bounds.lo), std::abs (bounds.hi))) + 3;
}

//==============================================================================
// Kinds of field: how a value is written as an attribute, which texts a reader takes back
// (parse: the value, or nothing for a text it refuses) and the longest text the plug-in
// writes for it. `most` is the most values of a series.

struct Number
{
    using Value = double;
    static juce::var write (double v) { return v; }
    static std::optional<double> parse (const juce::String& text, Bounds b, int) { return writtenNumber (text, b); }
    static int longest (Bounds, int) { return longestNumberText; }
};

// Written as an integer; read as a number in bounds, truncated.
struct Integer
{
    using Value = int;
    static juce::var write (int v) { return v; }
    static std::optional<int> parse (const juce::String& text, Bounds b, int)
    {
        if (const auto x = writtenNumber (text, b))
            return static_cast<int> (*x);
        return std::nullopt;
    }
    static int longest (Bounds, int) { return longestNumberText; }
};

// An enumeration, saved as its integer value like an Integer; read in bounds, truncated.
template <typename Enum>
struct Enumerated
{
    using Value = Enum;
    static juce::var write (Enum v) { return static_cast<int> (v); }
    static std::optional<Enum> parse (const juce::String& text, Bounds b, int)
    {
        if (const auto x = writtenNumber (text, b))
            return static_cast<Enum> (static_cast<int> (*x));
        return std::nullopt;
    }
    static int longest (Bounds, int) { return longestNumberText; }
};

// Written as 1 or 0; any other number reads as on.
struct Flag
{
    using Value = bool;
    static juce::var write (bool v) { return v; }
    static std::optional<bool> parse (const juce::String& text, Bounds, int)
    {
        if (const auto x = writtenNumber (text, {}))
            return *x != 0.0;
        return std::nullopt;
    }
    static int longest (Bounds, int) { return longestNumberText; }
};

// UTF-8 text, up to its first zero byte, no longer (in characters) than a message the
// analyses write.
struct Text
{
    using Value = std::string;
    static juce::var write (const std::string& v) { return juce::String::fromUTF8 (v.c_str()); }
    static std::optional<std::string> parse (const juce::String& text, Bounds, int)
    {
        if (text.length() > longestMessage)
            return std::nullopt;
        return text.toStdString();
    }
    static int longest (Bounds, int) { return longestMessage; }
};

// Two decimals per value; kept whole only when every value is inside the bounds.
struct Series
{
    using Value = std::vector<float>;
    static juce::var write (const std::vector<float>& v) { return encodeSeries (v); }
    static std::optional<std::vector<float>> parse (const juce::String& text, Bounds b, int most)
    {
        return seriesIn (text, b, most, widestSeriesValue (b));
    }
    static int longest (Bounds b, int most) { return longestSeries (most, widestSeriesValue (b)); }
};

// Flags as a series of 1.00 and 0.00; a value above one half reads as set.
struct FlagSeries
{
    using Value = std::vector<std::uint8_t>;
    static constexpr int widest = 4; // "1.00"
    static juce::var write (const std::vector<std::uint8_t>& v)
    {
        std::vector<float> values (v.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            values[i] = v[i] != 0 ? 1.0f : 0.0f;
        return encodeSeries (values);
    }
    static std::optional<std::vector<std::uint8_t>> parse (const juce::String& text, Bounds b, int most)
    {
        const auto values = seriesIn (text, b, most, widest);
        if (! values)
            return std::nullopt;
        std::vector<std::uint8_t> flags;
        for (float x : *values)
            flags.push_back (x > 0.5f ? 1 : 0);
        return flags;
    }
    static int longest (Bounds, int most) { return longestSeries (most, widest); }
};

// Song passages as one series: begin, end and delay of each in turn. Read in triples; each
// passage must lie within a song (0 .. 7200 s, begin before end) with a delay within
// +-1000 ms. A saved map holds only such passages, so one that is not means the list is
// damaged (a lost value shifts every triple after it): the whole list counts as missing.
struct Passages
{
    using Value = std::vector<MapPassage>;
    static constexpr Bounds values { -1000.0, 7200.0 };
    static juce::var write (const std::vector<MapPassage>& v)
    {
        std::vector<float> flat;
        flat.reserve (v.size() * 3);
        for (const auto& p : v)
        {
            flat.push_back (static_cast<float> (p.beginSec));
            flat.push_back (static_cast<float> (p.endSec));
            flat.push_back (static_cast<float> (p.delayMs));
        }
        return encodeSeries (flat);
    }
    static std::optional<std::vector<MapPassage>> parse (const juce::String& text, Bounds, int most)
    {
        const auto flat = seriesIn (text, values, 3 * most, widestSeriesValue (values));
        if (! flat)
            return std::nullopt;
        std::vector<MapPassage> passages;
        for (std::size_t i = 2; i < flat->size(); i += 3)
        {
            const MapPassage p { (*flat)[i - 2], (*flat)[i - 1], (*flat)[i] };
            if (! (p.beginSec >= 0.0 && p.beginSec <= p.endSec && p.endSec <= 7200.0 && std::abs (p.delayMs) <= 1000.0))
                return std::nullopt;
            passages.push_back (p);
        }
        return passages;
    }
    static int longest (Bounds, int most) { return longestSeries (3 * most, widestSeriesValue (values)); }
};

// 32-bit floats in memory order, as the framework's base64 text of their bytes.
struct FirTaps
{
    using Value = std::vector<float>;
    static juce::var write (const std::vector<float>& v)
    {
        return juce::MemoryBlock (v.data(), v.size() * sizeof (float)).toBase64Encoding();
    }
    static std::optional<std::vector<float>> parse (const juce::String& text, Bounds, int)
    {
        auto taps = readFirTaps (text);
        if (taps.empty())
            return std::nullopt;
        return taps;
    }
    static int longest (Bounds, int) { return longestFirText; }
};

//==============================================================================
// A field: its attribute name, where it lives in the record (a member pointer, or a
// function reaching into a nested record) and what a reader accepts.

template <typename FieldKind, typename Member>
struct Field
{
    using Kind = FieldKind;
    const char* name;
    Member member;
    Bounds bounds;
    int most; // of a series: the most values the plug-in writes
};

template <typename Kind>
struct RowOf
{
    template <typename Member>
    constexpr Field<Kind, Member> operator() (const char* name, Member member, Bounds bounds = {}, int most = 0) const
    {
        return { name, member, bounds, most };
    }
};

constexpr RowOf<Number> number;
constexpr RowOf<Integer> integer;
constexpr RowOf<Enumerated<Verdict>> verdictField;
constexpr RowOf<Flag> flag;
constexpr RowOf<Text> text;
constexpr RowOf<Series> series;
constexpr RowOf<FlagSeries> flags;
constexpr RowOf<Passages> passages;
constexpr RowOf<FirTaps> firTaps;

// A member of a member: in (&AnalysisResult::applied, &Correction::advance).
template <typename Outer, typename Inner>
constexpr auto in (Outer outer, Inner inner)
{
    return [outer, inner] (auto& record) -> auto& { return (record.*outer).*inner; };
}

// A kind written for another type would change the saved text (an int written as a double
// reads "3.0"), so a row's member must have its kind's type exactly.
template <typename Record, typename Row>
constexpr bool kindFitsMember()
{
    using Value = std::remove_cvref_t<std::invoke_result_t<decltype (Row::member), const Record&>>;
    return std::is_same_v<Value, typename Row::Kind::Value>;
}

// Writes every field in table order: the order of the attributes in the saved text.
template <typename Record, typename Table>
void writeFields (juce::ValueTree& tree, const Record& record, const Table& table)
{
    std::apply (
        [&] (const auto&... field) {
            static_assert ((kindFitsMember<Record, std::remove_cvref_t<decltype (field)>>() && ...));
            (tree.setProperty (field.name, std::remove_cvref_t<decltype (field)>::Kind::write (std::invoke (field.member, record)),
                               nullptr),
             ...);
        },
        table);
}

// A reader leaves a field as it is when its attribute is missing or refused.
template <typename Record, typename Row>
void readField (const juce::ValueTree& tree, Record& record, const Row& field)
{
    static_assert (kindFitsMember<Record, Row>());
    if (! tree.hasProperty (field.name))
        return;
    if (auto value = Row::Kind::parse (tree[field.name].toString(), field.bounds, field.most))
        std::invoke (field.member, record) = std::move (*value);
}

template <typename Record, typename Table>
void readFields (const juce::ValueTree& tree, Record& record, const Table& table)
{
    std::apply ([&] (const auto&... field) { (readField (tree, record, field), ...); }, table);
}

//==============================================================================
// The records. Adding a field to one is one row here.

// What readers accept, by what the figures are.
constexpr Bounds unit { 0.0, 1.0 };
constexpr Bounds decibels { -1000.0, 1000.0 };
constexpr Bounds gainFactors { 0.0, 1000.0 };
constexpr Bounds hertz { 0.0, 100000.0 };
constexpr Bounds milliseconds { -1000.0, 1000.0 };
constexpr Bounds degrees { -100000.0, 100000.0 };
constexpr Bounds amplitudes { -1000.0, 1000.0 };
constexpr Bounds songSeconds { 0.0, 7200.0 };

using R = AnalysisResult;
constexpr auto resultFields = std::tuple {
    verdictField ("verdict", &R::verdict, { 0, 3 }),
    text ("message", &R::message),
    number ("confidence", &R::confidence, unit),
    number ("gain", &R::gain, decibels),
    number ("bestGain", &R::bestGain, decibels),
    number ("rawGain", &R::rawGain, decibels),
    number ("longGain", &R::longGain, decibels),
    number ("loudness", &R::loudness, decibels),
    number ("mixReal", &R::mixReal, decibels),
    number ("matchAmp", &R::matchAmp, gainFactors),
    number ("matchMix", &R::matchMix, gainFactors),
    number ("bandLo", &R::bandLo, hertz),
    number ("bandHi", &R::bandHi, hertz),
    number ("usefulLo", &R::usefulLo, hertz),
    number ("usefulHi", &R::usefulHi, hertz),
    number ("coh", &R::coh, unit),
    flag ("midKnown", &R::midKnown),
    number ("midDelay", &R::midDelay, milliseconds),
    number ("midShift", &R::midShift, milliseconds),
    flag ("driftKnown", &R::driftKnown),
    number ("drift", &R::drift, milliseconds),
    integer ("source", &R::source, { 0, 2 }),
    number ("advance", in (&R::applied, &Correction::advance), milliseconds),
    flag ("invert", in (&R::applied, &Correction::invert)),
    flag ("fine", in (&R::applied, &Correction::fine)),
    series ("shiftMs", &R::shiftMs, milliseconds, kGainCurveMostPoints),
    series ("shiftDb", &R::shiftDb, decibels, kGainCurveMostPoints),
    series ("phHz", &R::phHz, hertz, kPhasePoints),
    series ("phBefore", &R::phBefore, degrees, kPhasePoints),
    series ("phAfter", &R::phAfter, degrees, kPhasePoints),
    series ("phCoh", &R::phCoh, unit, kPhasePoints),
    series ("waveDi", &R::waveDi, amplitudes, kWavePoints),
    series ("waveA0", &R::waveA0, amplitudes, kWavePoints),
    series ("waveA1", &R::waveA1, amplitudes, kWavePoints),
    number ("waveMs", &R::waveMs, { 0.0, 1000.0 }),
};

// The correction the analysis found, which verdicts 1 and 2 do not apply: the screen marks
// it on the energy curve. Optional, after the fields above: older projects lack it.
constexpr auto foundCorrectionFields = std::tuple {
    number ("bestAdvance", in (&R::best, &Correction::advance), milliseconds),
    flag ("bestInvert", in (&R::best, &Correction::invert)),
    flag ("bestFine", in (&R::best, &Correction::fine)),
};

// Whether a map's drift is real: when a project lacks the flag, a drift over 0.05 ms is.
constexpr const char* driftRealName = "driftReal";

using M = AlignmentMap;
constexpr auto mapFields = std::tuple {
    number ("duration", &M::duration, songSeconds),
    text ("message", &M::message),
    number ("offset", &M::offset, milliseconds),
    number ("centre", &M::centre, songSeconds),
    number ("slope", &M::slope, { -1000.0, 1000.0 }),
    number ("drift", &M::drift, { -10000.0, 10000.0 }),
    flag (driftRealName, &M::driftReal),
    integer ("used", &M::used, { 0, 1000000 }),
    number ("spread", &M::spread, { 0.0, 1000.0 }),
    series ("time", &M::time, songSeconds, mostMapWindows),
    series ("delay", &M::delay, milliseconds, mostMapWindows),
    flags ("ok", &M::ok, {}, mostMapWindows),
    passages ("passages", &M::passages, {}, mostPassages),
};

// After the map's own fields. The host position where the recording began: never negative,
// and a song that starts past 1e7 s (four months) is no real project.
constexpr auto mapStartFields = std::tuple {
    flag ("startKnown", &MapStart::known),
    number ("startSec", &MapStart::sec, { 0.0, 1.0e7 }),
};

// Optional, last: the message of a later MAP that gave no map, which the screen shows over
// this one. Older projects lack it.
constexpr auto mapStatusFields = std::tuple {
    text ("status", &SavedMap::status),
};

constexpr auto firFields = std::tuple {
    firTaps ("taps", &KeptFir::taps),
    integer ("centre", &KeptFir::centre, { 0, largestFirTaps }),
    number ("latency", &KeptFir::latencyMs, { 0.0, 1000.0 }),
};

constexpr auto learnReferenceFields = std::tuple {
    flag ("learnRefValid", &LearnReference::refValid),
    number ("learnRefSec", &LearnReference::refSec),
    flag ("learnSlopeValid", &LearnReference::slopeValid),
    number ("learnSlope", &LearnReference::slope, { -1000.0, 1000.0 }),
};

// A duplicate left behind would come back first after the next save.
void removeChildrenNamed (juce::ValueTree& tree, const juce::Identifier& type)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType (type))
            tree.removeChild (i, nullptr);
}

void replaceChild (juce::ValueTree& root, juce::ValueTree child)
{
    removeChildrenNamed (root, child.getType());
    root.appendChild (child, nullptr);
}
} // namespace

std::optional<double> numberIn (const juce::ValueTree& tree, const juce::Identifier& name, Bounds bounds)
{
    if (! tree.hasProperty (name))
        return std::nullopt;
    return numberFrom (tree[name].toString(), bounds);
}

juce::String encodeSeries (const std::vector<float>& values)
{
    std::string text;
    text.reserve (values.size() * 7);
    char buffer[64];
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            text += ',';
        const auto [end, error] = std::to_chars (buffer, buffer + sizeof (buffer), static_cast<double> (values[i]),
                                                 std::chars_format::fixed, 2);
        text.append (buffer, error == std::errc() ? end : buffer);
    }
    return juce::String (text);
}

std::vector<float> decodeSeries (const juce::String& text)
{
    std::vector<float> values;
    const std::string s = text.toStdString();
    std::size_t start = 0;
    while (start <= s.size())
    {
        auto comma = s.find (',', start);
        if (comma == std::string::npos)
            comma = s.size();
        if (comma > start)
        {
            const char* first = s.data() + start;
            const char* last = s.data() + comma;
            while (first < last && (*first == ' ' || *first == '\t' || *first == '\n' || *first == '\r'))
                ++first;
            if (first < last && *first == '+')
                ++first;
            // A piece that starts with no number is 0; one that is a number cut short by junk
            // or beyond the double's range is no sound value (NaN), and readers refuse the
            // series rather than take a number it never held.
            double v = 0.0;
            const auto [end, error] = std::from_chars (first, last, v, std::chars_format::general);
            if (error == std::errc::invalid_argument)
                v = 0.0;
            else if (error != std::errc() || end != last)
                v = std::numeric_limits<double>::quiet_NaN();
            values.push_back (static_cast<float> (v));
        }
        start = comma + 1;
    }
    return values;
}

juce::ValueTree resultToTree (const AnalysisResult& result)
{
    juce::ValueTree t ("Result");
    writeFields (t, result, resultFields);
    if (std::isfinite (result.best.advance))
        writeFields (t, result, foundCorrectionFields);
    return t;
}

void writeResult (juce::ValueTree& root, const AnalysisResult& result)
{
    replaceChild (root, resultToTree (result));
}

std::optional<AnalysisResult> readResult (const juce::ValueTree& root)
{
    const auto t = root.getChildWithName ("Result");
    if (! t.isValid())
        return std::nullopt;
    AnalysisResult r;
    readFields (t, r, resultFields);
    if (t.hasProperty (std::get<0> (foundCorrectionFields).name))
    {
        r.best.advance = unknown;
        readFields (t, r, foundCorrectionFields);
    }
    else if (r.verdict == Verdict::aligned)
    {
        r.best.advance = r.applied.advance; // on verdict 3 the applied correction is the one found
        r.best.invert = r.applied.invert;
        r.best.fine = r.applied.fine;
    }
    else
    {
        // Saved before the found correction was kept: it is unknown, and the screen marks
        // nothing rather than a correction that was never measured.
        r.best.advance = unknown;
    }
    return r;
}

void writeMap (juce::ValueTree& root, const AlignmentMap& map, MapStart start)
{
    juce::ValueTree t ("Map");
    writeFields (t, map, mapFields);
    writeFields (t, start, mapStartFields);
    replaceChild (root, t);
}

std::optional<SavedMap> readMap (const juce::ValueTree& root)
{
    const auto t = root.getChildWithName ("Map");
    if (! t.isValid())
        return std::nullopt;
    SavedMap saved;
    auto& m = saved.map;
    m.valid = true;
    readFields (t, m, mapFields);
    if (! (t.hasProperty (driftRealName) && Flag::parse (t[driftRealName].toString(), {}, 0)))
        m.driftReal = std::abs (m.drift) > 0.05;
    if (! (m.time.size() == m.delay.size() && m.time.size() == m.ok.size()))
        return std::nullopt;
    saved.start.sec = unknown;
    readFields (t, saved.start, mapStartFields);
    if (std::isnan (saved.start.sec)) // a start that is missing is not known
        saved.start = {};
    readFields (t, saved, mapStatusFields);
    return saved;
}

void writeMapStatus (juce::ValueTree& root, const std::string& status)
{
    auto t = root.getChildWithName ("Map");
    if (! t.isValid())
        return;
    if (status.empty())
        t.removeProperty (std::get<0> (mapStatusFields).name, nullptr);
    else
        writeFields (t, SavedMap { {}, {}, status }, mapStatusFields);
}

void writeFir (juce::ValueTree& root, const KeptFir& fir)
{
    removeChildrenNamed (root, "Fine");
    if (fir.taps.empty())
        return;
    juce::ValueTree t ("Fine");
    writeFields (t, fir, firFields);
    root.appendChild (t, nullptr);
}

std::optional<KeptFir> readFir (const juce::ValueTree& root)
{
    const auto t = root.getChildWithName ("Fine");
    if (! t.isValid())
        return std::nullopt;
    KeptFir fir { {}, -1, unknown };
    readFields (t, fir, firFields);
    if (fir.taps.empty() || fir.taps.size() != static_cast<std::size_t> (2 * fir.centre + 1) || std::isnan (fir.latencyMs))
        return std::nullopt;
    return fir;
}

void writeLearnReference (juce::ValueTree& root, const LearnReference& reference)
{
    writeFields (root, reference, learnReferenceFields);
}

LearnReference readLearnReference (const juce::ValueTree& root)
{
    LearnReference reference;
    readFields (root, reference, learnReferenceFields);
    return reference;
}

namespace
{
// An attribute the state defines: its name, whether a restore keeps a text for it, and the
// longest text the plug-in writes for it.
struct Defined
{
    juce::Identifier name;
    std::function<bool (const juce::String&)> keeps;
    int longest = 0;
};
using Attributes = std::vector<Defined>;

template <typename Kind, typename Member>
Defined definedBy (const Field<Kind, Member>& field)
{
    return { field.name,
             [bounds = field.bounds, most = field.most] (const juce::String& value) { return Kind::parse (value, bounds, most).has_value(); },
             Kind::longest (field.bounds, field.most) };
}

template <typename... Tables>
Attributes attributesOf (const Tables&... tables)
{
    Attributes attributes;
    (std::apply ([&attributes] (const auto&... field) { (attributes.push_back (definedBy (field)), ...); }, tables), ...);
    return attributes;
}

const Defined* definitionOf (const Attributes& attributes, const juce::Identifier& name)
{
    const auto it = std::find_if (attributes.begin(), attributes.end(), [&name] (const Defined& d) { return d.name == name; });
    return it != attributes.end() ? &*it : nullptr;
}

bool holds (const std::vector<juce::Identifier>& names, const juce::Identifier& name)
{
    return std::find (names.begin(), names.end(), name) != names.end();
}

// The framework's names for a parameter's child (juce::AudioProcessorValueTreeState).
struct ParameterNames
{
    juce::Identifier type { "PARAM" }, id { "id" }, value { "value" };
};

const ParameterNames& parameterNames()
{
    static const ParameterNames names;
    return names;
}

bool isParameterId (const juce::String& id)
{
    return std::any_of (param::hostOrder.begin(), param::hostOrder.end(), [&id] (const char* name) { return id == name; });
}

// What each element of a saved state may hold: the root's attributes, each parameter's
// (the restore holds its value inside the parameter's range and writes it anew) and each
// record's.
struct DefinedRecord
{
    juce::Identifier type;
    Attributes attributes;
};

const Attributes& rootAttributes()
{
    static const Attributes attributes = [] {
        auto defined = attributesOf (learnReferenceFields);
        defined.push_back ({ uiScaleName, [] (const juce::String& value) { return Number::parse (value, {}, 0).has_value(); },
                             Number::longest ({}, 0) });
        return defined;
    }();
    return attributes;
}

const Attributes& parameterAttributes()
{
    static const Attributes attributes {
        { parameterNames().id, isParameterId,
          static_cast<int> (std::strlen (*std::max_element (param::hostOrder.begin(), param::hostOrder.end(), [] (const char* a, const char* b) {
              return std::strlen (a) < std::strlen (b);
          }))) },
        { parameterNames().value, [] (const juce::String& value) { return numberFrom (value, anyFinite).has_value(); }, longestNumberText },
    };
    return attributes;
}

const std::vector<DefinedRecord>& records()
{
    static const std::vector<DefinedRecord> defined {
        { "Result", attributesOf (resultFields, foundCorrectionFields) },
        { "Map", attributesOf (mapFields, mapStartFields, mapStatusFields) },
        { "Fine", attributesOf (firFields) },
    };
    return defined;
}

// A new tree of `type` with those of `from`'s attributes that the state defines and a
// restore keeps, each once (the first, as a reader finds it: a refused first is not
// replaced by a later one), as the text the parser read. Each name is looked up once,
// however often a project repeats it.
juce::ValueTree copyDefined (const juce::ValueTree& from, const juce::Identifier& type, const Attributes& attributes)
{
    juce::ValueTree to (type);
    std::vector<juce::Identifier> seen;
    for (int i = 0; i < from.getNumProperties(); ++i)
    {
        const auto name = from.getPropertyName (i);
        const auto* defined = definitionOf (attributes, name);
        if (defined == nullptr || holds (seen, name))
            continue;
        seen.push_back (name);
        // A "base64:" attribute arrives as binary under the bare name: never one of ours.
        if (const auto& value = from[name]; value.isString() && defined->keeps (value.toString()))
            to.setProperty (name, value, nullptr);
    }
    return to;
}
} // namespace

juce::ValueTree definedPartOf (const juce::ValueTree& parsed, const juce::Identifier& type)
{
    const auto& parameter = parameterNames();
    auto root = copyDefined (parsed, type, rootAttributes());
    for (const auto& child : parsed)
    {
        if (child.hasType (parameter.type))
        {
            const auto& id = child[parameter.id];
            if (id.isString() && isParameterId (id.toString()) && ! root.getChildWithProperty (parameter.id, id).isValid())
                root.appendChild (copyDefined (child, parameter.type, parameterAttributes()), nullptr);
            continue;
        }
        for (const auto& record : records())
            if (child.hasType (record.type) && ! root.getChildWithName (record.type).isValid())
                root.appendChild (copyDefined (child, record.type, record.attributes), nullptr);
    }
    return root;
}

int longestText (const juce::Identifier& record, const juce::Identifier& attribute)
{
    const Attributes* attributes = &rootAttributes();
    if (record == parameterNames().type)
        attributes = &parameterAttributes();
    for (const auto& r : records())
        if (record == r.type)
            attributes = &r.attributes;
    const auto* defined = definitionOf (*attributes, attribute);
    return defined != nullptr ? defined->longest : 0;
}
} // namespace colvane::state
