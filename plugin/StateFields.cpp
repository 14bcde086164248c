#include "StateFields.h"

#include "FineCorrection.h"
#include "ParameterIds.h"
#include "PartitionedConvolver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace colvane::state
{
namespace
{
constexpr double unknown = std::numeric_limits<double>::quiet_NaN();

// The longest FIR the plug-in plays and saves: 2 x centre + 1 taps, the centre being the
// corrector's delay less one convolver block, at 40 ms and the highest rate a FIR is designed at.
constexpr int largestFirTaps = 2 * (static_cast<int> (40.0 * 0.001 * kHighestFineRate + 0.5)
                                    - PartitionedConvolver::kBlock) + 1;

// The FIR's text is "<byte count>.<6-bit characters>": the count is checked against the
// payload and a plausible FIR before anything is allocated for it.
std::vector<float> readFirTaps (const juce::String& text)
{
    const int dot = text.indexOfChar ('.');
    if (dot <= 0 || dot > 9 || ! text.substring (0, dot).containsOnly ("0123456789"))
        return {};
    const auto bytes = text.substring (0, dot).getLargeIntValue();
    if (bytes < 4 || bytes % 4 != 0 || bytes / 4 > largestFirTaps)
        return {};
    const auto characters = text.length() - dot - 1;
    if (characters != (bytes * 8 + 5) / 6)
        return {};
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (text) || static_cast<juce::int64> (block.getSize()) != bytes)
        return {};
    std::vector<float> taps (static_cast<std::size_t> (bytes / 4));
    std::memcpy (taps.data(), block.getData(), taps.size() * sizeof (float));
    for (float v : taps)
        if (! std::isfinite (v) || std::abs (v) > 1.0e3f)
            return {};
    return taps;
}

// A series whose values all lie inside the bounds; any other counts as missing.
std::optional<std::vector<float>> seriesIn (const juce::ValueTree& tree, const juce::Identifier& name, Bounds bounds)
{
    auto values = decodeSeries (tree[name].toString());
    for (float v : values)
        if (! (std::isfinite (v) && v >= bounds.lo && v <= bounds.hi))
            return std::nullopt;
    return values;
}

//==============================================================================
// Kinds of field: how a value is written as an attribute, and how a reader takes it back.
// A reader leaves the value as it is when the attribute does not hold a sound one.

struct Number
{
    using Value = double;
    static juce::var write (double v) { return v; }
    static void read (const juce::ValueTree& t, const juce::Identifier& name, Bounds b, double& v)
    {
        if (const auto x = numberIn (t, name, b))
            v = *x;
    }
};

// Written as an integer; read as a number in bounds, truncated.
struct Integer
{
    using Value = int;
    static juce::var write (int v) { return v; }
    static void read (const juce::ValueTree& t, const juce::Identifier& name, Bounds b, int& v)
    {
        if (const auto x = numberIn (t, name, b))
            v = static_cast<int> (*x);
    }
};

// An enumeration, saved as its integer value like an Integer; read in bounds, truncated.
template <typename Enum>
struct Enumerated
{
    using Value = Enum;
    static juce::var write (Enum v) { return static_cast<int> (v); }
    static void read (const juce::ValueTree& t, const juce::Identifier& name, Bounds b, Enum& v)
    {
        if (const auto x = numberIn (t, name, b))
            v = static_cast<Enum> (static_cast<int> (*x));
    }
};

// Written as 1 or 0; any other number reads as on.
struct Flag
{
    using Value = bool;
    static juce::var write (bool v) { return v; }
    static void read (const juce::ValueTree& t, const juce::Identifier& name, Bounds, bool& v)
    {
        if (const auto x = numberIn (t, name))
            v = *x != 0.0;
    }
};

// UTF-8 text, up to its first zero byte.
struct Text
{
    using Value = std::string;
    static juce::var write (const std::string& v) { return juce::String::fromUTF8 (v.c_str()); }
    static void read (const juce::ValueTree& t, const juce::Identifier& name, Bounds, std::string& v)
    {
        if (t.hasProperty (name))
            v = t[name].toString().toStdString();
    }
};

// Two decimals per value; kept whole only when every value is inside the bounds.
struct Series
{
    using Value = std::vector<float>;
    static juce::var write (const std::vector<float>& v) { return encodeSeries (v); }
    static void read (const juce::ValueTree& t, const juce::Identifier& name, Bounds b, std::vector<float>& v)
    {
        if (auto values = seriesIn (t, name, b))
            v = std::move (*values);
    }
};

// Flags as a series of 1.00 and 0.00; a value above one half reads as set.
struct FlagSeries
{
    using Value = std::vector<std::uint8_t>;
    static juce::var write (const std::vector<std::uint8_t>& v)
    {
        std::vector<float> values (v.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            values[i] = v[i] != 0 ? 1.0f : 0.0f;
        return encodeSeries (values);
    }
    static void read (const juce::ValueTree& t, const juce::Identifier& name, Bounds b, std::vector<std::uint8_t>& v)
    {
        if (! t.hasProperty (name))
            return;
        const auto values = seriesIn (t, name, b);
        if (! values)
            return;
        v.clear();
        for (float x : *values)
            v.push_back (x > 0.5f ? 1 : 0);
    }
};

// Song passages as one series: begin, end and delay of each in turn. Read in triples; each
// passage must lie within a song (0 .. 7200 s, begin before end) with a delay within
// +-1000 ms. A saved map holds only such passages, so one that is not means the list is
// damaged (a lost value shifts every triple after it): the whole list counts as missing.
struct Passages
{
    using Value = std::vector<MapPassage>;
    static juce::var write (const std::vector<MapPassage>& v)
    {
        std::vector<float> values;
        values.reserve (v.size() * 3);
        for (const auto& p : v)
        {
            values.push_back (static_cast<float> (p.beginSec));
            values.push_back (static_cast<float> (p.endSec));
            values.push_back (static_cast<float> (p.delayMs));
        }
        return encodeSeries (values);
    }
    static void read (const juce::ValueTree& t, const juce::Identifier& name, Bounds, std::vector<MapPassage>& v)
    {
        const auto flat = seriesIn (t, name, { -1000.0, 7200.0 });
        if (! flat)
            return;
        std::vector<MapPassage> passages;
        for (std::size_t i = 2; i < flat->size(); i += 3)
        {
            const MapPassage p { (*flat)[i - 2], (*flat)[i - 1], (*flat)[i] };
            if (! (p.beginSec >= 0.0 && p.beginSec <= p.endSec && p.endSec <= 7200.0 && std::abs (p.delayMs) <= 1000.0))
                return;
            passages.push_back (p);
        }
        v = std::move (passages);
    }
};

// 32-bit floats in memory order, as the framework's base64 text of their bytes.
struct FirTaps
{
    using Value = std::vector<float>;
    static juce::var write (const std::vector<float>& v)
    {
        return juce::MemoryBlock (v.data(), v.size() * sizeof (float)).toBase64Encoding();
    }
    static void read (const juce::ValueTree& t, const juce::Identifier& name, Bounds, std::vector<float>& v)
    {
        v = readFirTaps (t[name].toString());
    }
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
};

template <typename Kind>
struct RowOf
{
    template <typename Member>
    constexpr Field<Kind, Member> operator() (const char* name, Member member, Bounds bounds = {}) const
    {
        return { name, member, bounds };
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

template <typename Record, typename Table>
void readFields (const juce::ValueTree& tree, Record& record, const Table& table)
{
    std::apply (
        [&] (const auto&... field) {
            static_assert ((kindFitsMember<Record, std::remove_cvref_t<decltype (field)>>() && ...));
            (std::remove_cvref_t<decltype (field)>::Kind::read (tree, field.name, field.bounds, std::invoke (field.member, record)),
             ...);
        },
        table);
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
    series ("shiftMs", &R::shiftMs, milliseconds),
    series ("shiftDb", &R::shiftDb, decibels),
    series ("phHz", &R::phHz, hertz),
    series ("phBefore", &R::phBefore, degrees),
    series ("phAfter", &R::phAfter, degrees),
    series ("phCoh", &R::phCoh, unit),
    series ("waveDi", &R::waveDi, amplitudes),
    series ("waveA0", &R::waveA0, amplitudes),
    series ("waveA1", &R::waveA1, amplitudes),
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
    series ("time", &M::time, songSeconds),
    series ("delay", &M::delay, milliseconds),
    flags ("ok", &M::ok),
    passages ("passages", &M::passages),
};

// After the map's own fields. The host position where the recording began: never negative,
// and a song that starts past 1e7 s (four months) is no real project.
constexpr auto mapStartFields = std::tuple {
    flag ("startKnown", &MapStart::known),
    number ("startSec", &MapStart::sec, { 0.0, 1.0e7 }),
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
    const auto v = parseNumber (tree[name].toString().toStdString());
    if (! (v && *v >= bounds.lo && *v <= bounds.hi))
        return std::nullopt;
    return v;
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
    if (! numberIn (t, driftRealName))
        m.driftReal = std::abs (m.drift) > 0.05;
    if (! (m.time.size() == m.delay.size() && m.time.size() == m.ok.size()))
        return std::nullopt;
    saved.start.sec = unknown;
    readFields (t, saved.start, mapStartFields);
    if (std::isnan (saved.start.sec)) // a start that is missing is not known
        saved.start = {};
    return saved;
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

void dropUnreadableRootNumbers (juce::ValueTree& root)
{
    auto drop = [&root] (const juce::Identifier& name) {
        if (root.hasProperty (name) && ! numberIn (root, name))
            root.removeProperty (name, nullptr);
    };
    std::apply (
        [&] (const auto&... field) {
            (
                [&] {
                    if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype (field)>::Kind, Number>)
                        drop (field.name);
                }(),
                ...);
        },
        learnReferenceFields);
    drop (uiScaleName);
}
namespace
{
using Names = std::vector<juce::Identifier>;

template <typename... Tables>
Names namesOf (const Tables&... tables)
{
    Names names;
    (std::apply ([&names] (const auto&... field) { (names.emplace_back (field.name), ...); }, tables), ...);
    return names;
}

bool holds (const Names& names, const juce::Identifier& name)
{
    return std::find (names.begin(), names.end(), name) != names.end();
}

// A new tree of `type` with those of `from`'s attributes that `names` holds, each once (the
// first, as a reader finds it), as the text the parser read. Each name is looked up once,
// however often a project repeats it.
juce::ValueTree copyNamed (const juce::ValueTree& from, const juce::Identifier& type, const Names& names)
{
    juce::ValueTree to (type);
    Names seen;
    for (int i = 0; i < from.getNumProperties(); ++i)
    {
        const auto name = from.getPropertyName (i);
        if (! holds (names, name) || holds (seen, name))
            continue;
        seen.push_back (name);
        // A "base64:" attribute arrives as binary under the bare name: never one of ours.
        if (const auto& value = from[name]; value.isString())
            to.setProperty (name, value, nullptr);
    }
    return to;
}
} // namespace

juce::ValueTree definedPartOf (const juce::ValueTree& parsed, const juce::Identifier& type)
{
    static const Names rootNames = [] {
        auto names = namesOf (learnReferenceFields);
        names.emplace_back (uiScaleName);
        return names;
    }();
    // The framework's names for a parameter's child (juce::AudioProcessorValueTreeState).
    static const juce::Identifier parameterType ("PARAM"), parameterId ("id");
    static const Names parameterNames { parameterId, juce::Identifier ("value") };
    struct Record
    {
        juce::Identifier type;
        Names names;
    };
    static const Record records[] = {
        { "Result", namesOf (resultFields, foundCorrectionFields) },
        { "Map", namesOf (mapFields, mapStartFields) },
        { "Fine", namesOf (firFields) },
    };

    auto root = copyNamed (parsed, type, rootNames);
    for (const auto& child : parsed)
    {
        if (child.hasType (parameterType))
        {
            const auto& id = child[parameterId];
            const bool known = id.isString()
                               && std::any_of (param::hostOrder.begin(), param::hostOrder.end(),
                                               [&id] (const char* name) { return id.toString() == name; });
            if (known && ! root.getChildWithProperty (parameterId, id).isValid())
                root.appendChild (copyNamed (child, parameterType, parameterNames), nullptr);
            continue;
        }
        for (const auto& record : records)
            if (child.hasType (record.type) && ! root.getChildWithName (record.type).isValid())
                root.appendChild (copyNamed (child, record.type, record.names), nullptr);
    }
    return root;
}
} // namespace colvane::state
