// The plug-in state: one tree (the parameters plus the derived children "Result", "Fine"
// and "Map" and the LEARN reference) that the host saves and restores. Float series are
// stored as text with two decimals, written the same whatever the C locale.

#include "PluginProcessor.h"

#include "FineCorrection.h"
#include "MapAnalysis.h"
#include "PartitionedConvolver.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// A duplicate left behind would come back first after the next save.
void removeChildrenNamed (juce::ValueTree& tree, const juce::Identifier& type)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType (type))
            tree.removeChild (i, nullptr);
}
} // namespace

juce::String ColvaneProcessor::encode (const std::vector<float>& values)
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

std::vector<float> ColvaneProcessor::decode (const juce::String& text)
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
            double v = 0.0;
            const auto [ptr, error] = std::from_chars (first, last, v);
            values.push_back (error == std::errc() ? static_cast<float> (v) : 0.0f);
        }
        start = comma + 1;
    }
    return values;
}

juce::ValueTree ColvaneProcessor::resultToTree (const colvane::AnalysisResult& r) const
{
    juce::ValueTree t ("Result");
    t.setProperty ("verdict", static_cast<int> (r.verdict), nullptr);
    t.setProperty ("message", juce::String::fromUTF8 (r.message.c_str()), nullptr);
    t.setProperty ("confidence", r.confidence, nullptr);
    t.setProperty ("gain", r.gain, nullptr);
    t.setProperty ("bestGain", r.bestGain, nullptr);
    t.setProperty ("rawGain", r.rawGain, nullptr);
    t.setProperty ("longGain", r.longGain, nullptr);
    t.setProperty ("loudness", r.loudness, nullptr);
    t.setProperty ("mixReal", r.mixReal, nullptr);
    t.setProperty ("matchAmp", r.matchAmp, nullptr);
    t.setProperty ("matchMix", r.matchMix, nullptr);
    t.setProperty ("bandLo", r.bandLo, nullptr);
    t.setProperty ("bandHi", r.bandHi, nullptr);
    t.setProperty ("usefulLo", r.usefulLo, nullptr);
    t.setProperty ("usefulHi", r.usefulHi, nullptr);
    t.setProperty ("coh", r.coh, nullptr);
    t.setProperty ("midKnown", r.midKnown, nullptr);
    t.setProperty ("midDelay", r.midDelay, nullptr);
    t.setProperty ("midShift", r.midShift, nullptr);
    t.setProperty ("driftKnown", r.driftKnown, nullptr);
    t.setProperty ("drift", r.drift, nullptr);
    t.setProperty ("source", r.source, nullptr);
    t.setProperty ("advance", r.applied.advance, nullptr);
    t.setProperty ("invert", r.applied.invert, nullptr);
    t.setProperty ("fine", r.applied.fine, nullptr);
    t.setProperty ("shiftMs", encode (r.shiftMs), nullptr);
    t.setProperty ("shiftDb", encode (r.shiftDb), nullptr);
    t.setProperty ("phHz", encode (r.phHz), nullptr);
    t.setProperty ("phBefore", encode (r.phBefore), nullptr);
    t.setProperty ("phAfter", encode (r.phAfter), nullptr);
    t.setProperty ("phCoh", encode (r.phCoh), nullptr);
    t.setProperty ("waveDi", encode (r.waveDi), nullptr);
    t.setProperty ("waveA0", encode (r.waveA0), nullptr);
    t.setProperty ("waveA1", encode (r.waveA1), nullptr);
    t.setProperty ("waveMs", r.waveMs, nullptr);
    // The correction the analysis found, which verdicts 1 and 2 do not apply: the screen
    // marks it on the energy curve. Optional; a project saved without it restores as before.
    if (std::isfinite (r.best.advance))
    {
        t.setProperty ("bestAdvance", r.best.advance, nullptr);
        t.setProperty ("bestInvert", r.best.invert, nullptr);
        t.setProperty ("bestFine", r.best.fine, nullptr);
    }
    return t;
}

void ColvaneProcessor::writeMapToState (const colvane::AlignmentMap& m)
{
    const juce::ScopedLock lock (stateLock);
    auto state = apvts.state;
    removeChildrenNamed (state, "Map");

    std::vector<float> ok (m.ok.size()), passages;
    for (std::size_t i = 0; i < m.ok.size(); ++i)
        ok[i] = m.ok[i] != 0 ? 1.0f : 0.0f;
    passages.reserve (m.passages.size() * 3);
    for (const auto& p : m.passages)
    {
        passages.push_back (static_cast<float> (p.beginSec));
        passages.push_back (static_cast<float> (p.endSec));
        passages.push_back (static_cast<float> (p.delayMs));
    }

    juce::ValueTree t ("Map");
    t.setProperty ("duration", m.duration, nullptr);
    t.setProperty ("message", juce::String::fromUTF8 (m.message.c_str()), nullptr);
    t.setProperty ("offset", m.offset, nullptr);
    t.setProperty ("centre", m.centre, nullptr);
    t.setProperty ("slope", m.slope, nullptr);
    t.setProperty ("drift", m.drift, nullptr);
    t.setProperty ("driftReal", m.driftReal, nullptr);
    t.setProperty ("used", m.used, nullptr);
    t.setProperty ("spread", m.spread, nullptr);
    t.setProperty ("time", encode (m.time), nullptr);
    t.setProperty ("delay", encode (m.delay), nullptr);
    t.setProperty ("ok", encode (ok), nullptr);
    t.setProperty ("passages", encode (passages), nullptr);
    t.setProperty ("startKnown", startKnown.load(), nullptr);
    t.setProperty ("startSec", startSec.load(), nullptr);
    state.appendChild (t, nullptr);
}

void ColvaneProcessor::writeLearnReferenceToState()
{
    const juce::ScopedLock lock (stateLock);
    auto state = apvts.state;
    state.setProperty ("learnRefValid", learnRefValid, nullptr);
    state.setProperty ("learnRefSec", learnRefSec, nullptr);
    state.setProperty ("learnSlopeValid", learnSlopeValid, nullptr);
    state.setProperty ("learnSlope", learnSlope, nullptr);
}

void ColvaneProcessor::writeResultToState (const colvane::AnalysisResult& r)
{
    const juce::ScopedLock lock (stateLock);
    auto state = apvts.state;
    removeChildrenNamed (state, "Result");
    state.appendChild (resultToTree (r), nullptr);

    removeChildrenNamed (state, "Fine");
    if (! fineTaps.empty())
    {
        juce::MemoryBlock bytes (fineTaps.data(), fineTaps.size() * sizeof (float));
        juce::ValueTree t ("Fine");
        t.setProperty ("taps", bytes.toBase64Encoding(), nullptr);
        t.setProperty ("centre", fineCentre.load(), nullptr);
        t.setProperty ("latency", fineLatencyMs, nullptr);
        state.appendChild (t, nullptr);
    }
}

void ColvaneProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // The tree as the coordinator last wrote it, parameters flushed into it first.
    const juce::ScopedLock lock (stateLock);
    const auto copy = apvts.copyState();
    if (const auto xml = copy.createXml())
        copyXmlToBinary (*xml, destination);
}

//==============================================================================
// Restore. A project file is outside input: every figure is checked before it can reach
// the audio thread or the editor, and nothing a damaged file holds may throw, hang or
// allocate without bound.

namespace
{
constexpr std::uint32_t stateMagic = 0x21324356; // "VC2!"
constexpr int largestStateText = 16 * 1024 * 1024;
constexpr int deepestStateNesting = 8;            // our documents are two levels deep
// The longest FIR the plug-in plays and saves: 2 x centre + 1 taps, the centre being the
// corrector's delay less one convolver block, at 40 ms and the highest rate a FIR is designed at.
constexpr int largestFirTaps = 2 * (static_cast<int> (40.0 * 0.001 * colvane::kHighestFineRate + 0.5)
                                    - colvane::PartitionedConvolver::kBlock) + 1;

// The XML parser (juce::XmlDocument) recurses per element level: a text nested deeper than
// we ever write is refused before it is parsed. The scan follows the parser's own reading,
// position for position, so that its depth is never lower than the parser's; where the
// parser would read markup in a way our writer never produces, the text is refused.
using Chars = juce::String::CharPointerType;

bool startsWith (Chars p, const char* ascii)
{
    for (; *ascii != 0; ++ascii, ++p)
        if (*p != static_cast<juce::juce_wchar> (*ascii))
            return false;
    return true;
}

// Moves p past the first terminator after its first `skip` characters; false if none.
bool skipPast (Chars& p, int skip, const char* terminator)
{
    p += skip;
    const int at = p.indexOf (juce::CharPointer_ASCII (terminator));
    if (at < 0)
        return false;
    p += at + static_cast<int> (std::strlen (terminator));
    return true;
}

// Wherever the parser skips white space it also skips comments and processing
// instructions, even inside a tag. False for one left open.
bool skipSpace (Chars& p, bool* skippedInstruction = nullptr)
{
    for (;;)
    {
        p.incrementToEndOfWhitespace();
        if (startsWith (p, "<!--"))
        {
            if (! skipPast (p, 4, "-->"))
                return false;
        }
        else if (startsWith (p, "<?"))
        {
            if (! skipPast (p, 2, "?>"))
                return false;
            if (skippedInstruction != nullptr)
                *skippedInstruction = true;
        }
        else
            return true;
    }
}

// The parser's own test for tag and attribute names (its wide test depends on the locale,
// so the same call is made here).
bool isNameChar (juce::juce_wchar c)
{
    if (c < 160)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    return juce::CharacterFunctions::isLetterOrDigit (c);
}

// Only a complete reference to a known character, which the parser reads just as far. It
// reads a broken one on through '<' and quotes, and parses an unknown name as markup.
bool skipReference (Chars& p)
{
    ++p;
    for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
    {
        const auto length = static_cast<int> (std::strlen (name));
        if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
        {
            p += length;
            return true;
        }
    }
    if (*p != '#')
        return false;
    ++p;
    const bool hex = *p == 'x' || *p == 'X';
    if (hex)
        ++p;
    int digits = 0;
    for (; hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : (*p >= '0' && *p <= '9'); ++p)
        ++digits;
    if (digits == 0 || digits > (hex ? 8 : 12) || *p != ';')
        return false;
    ++p;
    return true;
}

enum class Tag { opens, ends, refused };

// p is on a start tag's '<'; it is left where the parser goes on. A value is quoted only
// after "name =", and whatever else the parser does not expect ends the element there.
Tag readTag (Chars& p)
{
    ++p;
    if (! isNameChar (*p))
    {
        if (! skipSpace (p))
            return Tag::refused;
        if (! isNameChar (*p))
            return Tag::ends; // no name: the parser ends the enclosing element instead
    }
    while (isNameChar (*p))
        ++p;
    for (;;)
    {
        if (! skipSpace (p))
            return Tag::refused;
        if (*p == '/' && p[1] == '>')
        {
            p += 2;
            return Tag::ends;
        }
        if (*p == '>')
        {
            ++p;
            return Tag::opens;
        }
        if (! isNameChar (*p))
            return Tag::ends;
        while (isNameChar (*p))
            ++p;
        if (! skipSpace (p))
            return Tag::refused;
        if (*p != '=')
        {
            if (*p != 0)
                ++p;
            return Tag::ends;
        }
        ++p;
        if (! skipSpace (p))
            return Tag::refused;
        const auto quote = *p;
        if (quote != '"' && quote != '\'')
            return Tag::ends;
        for (++p; *p != quote;)
        {
            if (*p == 0)
                return Tag::refused;
            if (*p != '&')
                ++p;
            else if (! skipReference (p))
                return Tag::refused;
        }
        ++p;
    }
}

bool nestingWithin (const juce::String& text, int limit)
{
    auto p = text.getCharPointer();
    int depth = 0;
    for (;;)
    {
        if (*p == 0)
            return true;
        if (*p == '&')
        {
            if (! skipReference (p))
                return false;
            continue;
        }
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (startsWith (p, "<!--") || startsWith (p, "<?"))
        {
            bool instruction = false;
            if (! skipSpace (p, &instruction))
                return false;
            // Inside an element the parser loops for ever on an instruction followed by text.
            if (instruction && depth > 0 && *p != '<' && *p != 0)
                return false;
        }
        else if (startsWith (p, "<![CDATA["))
        {
            if (! skipPast (p, 9, "]]>"))
                return false;
        }
        else if (p[1] == '!')
        {
            return false; // a document type: its entities are parsed as markup, and may refer to themselves
        }
        else if (p[1] == '/')
        {
            // Never below zero: the parser has stopped by then, and a scan gone negative would
            // let the text after it nest unseen.
            depth = std::max (0, depth - 1);
            if (! skipPast (p, 2, ">"))
                return false;
        }
        else
        {
            const auto tag = readTag (p);
            if (tag == Tag::refused || (tag == Tag::opens && ++depth > limit))
                return false;
        }
    }
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF, no sequence
// cut short). The framework's decoder trusts its input: a lead byte makes it step over
// as many bytes as the byte announces, past the end of the text if need be.
bool isValidUtf8 (const unsigned char* p, std::size_t size)
{
    std::size_t i = 0;
    while (i < size)
    {
        const unsigned c = p[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned lo = 0x80, hi = 0xbf; // the range of the byte after the lead
        if (c >= 0xc2 && c <= 0xdf)
            extra = 1;
        else if (c >= 0xe0 && c <= 0xef)
        {
            extra = 2;
            if (c == 0xe0)
                lo = 0xa0; // overlong below
            else if (c == 0xed)
                hi = 0x9f; // surrogates above
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            extra = 3;
            if (c == 0xf0)
                lo = 0x90;
            else if (c == 0xf4)
                hi = 0x8f; // beyond U+10FFFF above
        }
        else
            return false; // a continuation byte without a lead, C0/C1 overlong leads, F5..FF
        if (size - i <= static_cast<std::size_t> (extra))
            return false;
        if (p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (int k = 2; k <= extra; ++k)
            if ((p[i + static_cast<std::size_t> (k)] & 0xc0) != 0x80)
                return false;
        i += static_cast<std::size_t> (extra) + 1;
    }
    return true;
}

// A number from the tree, or the fallback when it is missing, not a number, not finite or
// outside [lo, hi].
double readNumber (const juce::ValueTree& t, const juce::Identifier& name, double fallback,
                   double lo = -1.0e300, double hi = 1.0e300)
{
    if (! t.hasProperty (name))
        return fallback;
    const auto text = t[name].toString().trim();
    if (text.isEmpty())
        return fallback;
    const double v = text.getDoubleValue();
    return std::isfinite (v) && v >= lo && v <= hi ? v : fallback;
}

bool readFlag (const juce::ValueTree& t, const juce::Identifier& name, bool fallback)
{
    if (! t.hasProperty (name))
        return fallback;
    const double v = readNumber (t, name, fallback ? 1.0 : 0.0);
    return v != 0.0;
}

int readInt (const juce::ValueTree& t, const juce::Identifier& name, int fallback, int lo, int hi)
{
    return static_cast<int> (readNumber (t, name, fallback, lo, hi));
}

// A series whose values are all finite and inside [lo, hi]; otherwise it counts as missing.
std::vector<float> readSeries (const juce::ValueTree& t, const juce::Identifier& name, double lo, double hi)
{
    auto values = ColvaneProcessor::decode (t[name].toString());
    for (float v : values)
        if (! (std::isfinite (v) && v >= lo && v <= hi))
            return {};
    return values;
}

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
} // namespace

void ColvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    try
    {
        restoreState (data, sizeInBytes);
    }
    catch (...)
    {
        // A damaged project must never take the host down; what was restored so far stays.
    }
    parametersToAnnounce.store (true);
}

void ColvaneProcessor::restoreState (const void* data, int sizeInBytes)
{
    // 1. The blob.
    if (data == nullptr || sizeInBytes <= 8)
        return;
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const auto magic = static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8)
                       | (static_cast<std::uint32_t> (bytes[2]) << 16) | (static_cast<std::uint32_t> (bytes[3]) << 24);
    const auto length = static_cast<std::int32_t> (static_cast<std::uint32_t> (bytes[4]) | (static_cast<std::uint32_t> (bytes[5]) << 8)
                                                   | (static_cast<std::uint32_t> (bytes[6]) << 16) | (static_cast<std::uint32_t> (bytes[7]) << 24));
    if (magic != stateMagic || length <= 0)
        return;
    const auto textLength = static_cast<std::size_t> (std::min (length, sizeInBytes - 8));
    const char* text = reinterpret_cast<const char*> (bytes + 8);
    const auto used = static_cast<std::size_t> (std::find (text, text + textLength, '\0') - text);
    if (used == 0 || used > static_cast<std::size_t> (largestStateText))
        return;
    if (! isValidUtf8 (bytes + 8, used))
        return;
    // Scanned as the parser will read it: the same characters, decoded the same way.
    const auto xmlText = juce::String::fromUTF8 (text, static_cast<int> (used));
    if (! nestingWithin (xmlText, deepestStateNesting))
        return;
    const auto xml = juce::parseXML (xmlText);
    if (xml == nullptr)
        return;

    // 2. The root.
    if (! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    const juce::ScopedLock stateGuard (stateLock);

    // 3. Parameters: a value that is not a finite number counts as missing (the parameter
    //    takes its default); others are held inside their range.
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;
    for (auto child : tree)
    {
        if (! child.hasType ("PARAM"))
            continue;
        auto* param = apvts.getParameter (child["id"].toString());
        if (param == nullptr)
            continue;
        const double v = readNumber (child, "value", std::numeric_limits<double>::quiet_NaN());
        if (std::isnan (v))
            child.removeProperty ("value", nullptr);
        else
        {
            const auto& range = param->getNormalisableRange();
            child.setProperty ("value", std::clamp (v, static_cast<double> (range.start), static_cast<double> (range.end)), nullptr);
        }
    }
    for (const juce::Identifier name : { "learnRefSec", "learnSlope", "uiScale" })
        if (tree.hasProperty (name) && std::isnan (readNumber (tree, name, std::numeric_limits<double>::quiet_NaN())))
            tree.removeProperty (name, nullptr);
    apvts.replaceState (tree);

    // 4. The result.
    const auto resultTree = apvts.state.getChildWithName ("Result");
    if (resultTree.isValid())
    {
        colvane::AnalysisResult r;
        r.verdict = static_cast<colvane::Verdict> (readInt (resultTree, "verdict", 0, 0, 3));
        r.message = resultTree["message"].toString().toStdString();
        r.confidence = readNumber (resultTree, "confidence", 0.0, 0.0, 1.0);
        for (auto [name, field] : { std::pair { "gain", &r.gain }, { "bestGain", &r.bestGain }, { "rawGain", &r.rawGain },
                                    { "longGain", &r.longGain }, { "loudness", &r.loudness }, { "mixReal", &r.mixReal } })
            *field = readNumber (resultTree, name, 0.0, -1000.0, 1000.0);
        r.matchAmp = readNumber (resultTree, "matchAmp", 1.0, 0.0, 1000.0);
        r.matchMix = readNumber (resultTree, "matchMix", 1.0, 0.0, 1000.0);
        for (auto [name, field] : { std::pair { "bandLo", &r.bandLo }, { "bandHi", &r.bandHi }, { "usefulLo", &r.usefulLo },
                                    { "usefulHi", &r.usefulHi } })
            *field = readNumber (resultTree, name, 0.0, 0.0, 100000.0);
        r.coh = readNumber (resultTree, "coh", 0.0, 0.0, 1.0);
        r.midKnown = readFlag (resultTree, "midKnown", false);
        r.midDelay = readNumber (resultTree, "midDelay", 0.0, -1000.0, 1000.0);
        r.midShift = readNumber (resultTree, "midShift", 0.0, -1000.0, 1000.0);
        r.driftKnown = readFlag (resultTree, "driftKnown", false);
        r.drift = readNumber (resultTree, "drift", 0.0, -1000.0, 1000.0);
        r.source = readInt (resultTree, "source", 0, 0, 2);
        r.applied.advance = readNumber (resultTree, "advance", 0.0, -1000.0, 1000.0);
        r.applied.invert = readFlag (resultTree, "invert", false);
        r.applied.fine = readFlag (resultTree, "fine", false);
        if (resultTree.hasProperty ("bestAdvance"))
        {
            r.best.advance = readNumber (resultTree, "bestAdvance", std::numeric_limits<double>::quiet_NaN(), -1000.0, 1000.0);
            r.best.invert = readFlag (resultTree, "bestInvert", false);
            r.best.fine = readFlag (resultTree, "bestFine", false);
        }
        else if (r.verdict == colvane::Verdict::aligned)
        {
            r.best.advance = r.applied.advance; // on verdict 3 the applied correction is the one found
            r.best.invert = r.applied.invert;
            r.best.fine = r.applied.fine;
        }
        else
        {
            // Saved before the found correction was kept: it is unknown, and the screen
            // marks nothing rather than a correction that was never measured.
            r.best.advance = std::numeric_limits<double>::quiet_NaN();
        }
        r.shiftMs = readSeries (resultTree, "shiftMs", -1000.0, 1000.0);
        r.shiftDb = readSeries (resultTree, "shiftDb", -1000.0, 1000.0);
        r.phHz = readSeries (resultTree, "phHz", 0.0, 100000.0);
        r.phBefore = readSeries (resultTree, "phBefore", -100000.0, 100000.0);
        r.phAfter = readSeries (resultTree, "phAfter", -100000.0, 100000.0);
        r.phCoh = readSeries (resultTree, "phCoh", 0.0, 1.0);
        r.waveDi = readSeries (resultTree, "waveDi", -1000.0, 1000.0);
        r.waveA0 = readSeries (resultTree, "waveA0", -1000.0, 1000.0);
        r.waveA1 = readSeries (resultTree, "waveA1", -1000.0, 1000.0);
        r.waveMs = readNumber (resultTree, "waveMs", 0.0, 0.0, 1000.0);
        const float mix = static_cast<float> (std::clamp (r.matchMix, 1.0, 2.0));
        const float amp = static_cast<float> (std::clamp (r.matchAmp, 1.0, 4.0));
        {
            const juce::ScopedLock lock (resultLock);
            currentResult = std::make_shared<const colvane::AnalysisResult> (std::move (r));
        }
        matchMixGain.store (mix);
        matchAmpGain.store (amp);
    }

    // 5. The song map.
    const auto mapTree = apvts.state.getChildWithName ("Map");
    if (mapTree.isValid())
    {
        colvane::AlignmentMap m;
        m.valid = true;
        m.duration = readNumber (mapTree, "duration", 0.0, 0.0, 7200.0);
        m.message = mapTree["message"].toString().toStdString();
        m.offset = readNumber (mapTree, "offset", 0.0, -1000.0, 1000.0);
        m.centre = readNumber (mapTree, "centre", 0.0, 0.0, 7200.0);
        m.slope = readNumber (mapTree, "slope", 0.0, -1000.0, 1000.0);
        m.drift = readNumber (mapTree, "drift", 0.0, -10000.0, 10000.0);
        m.driftReal = readFlag (mapTree, "driftReal", std::abs (m.drift) > 0.05);
        m.used = readInt (mapTree, "used", 0, 0, 1000000);
        m.spread = readNumber (mapTree, "spread", 0.0, 0.0, 1000.0);
        m.time = readSeries (mapTree, "time", 0.0, 7200.0);
        m.delay = readSeries (mapTree, "delay", -1000.0, 1000.0);
        for (float v : decode (mapTree["ok"].toString()))
            m.ok.push_back (v > 0.5f ? 1 : 0);
        // Each passage within the song, begin before end, delay within the map's delay range.
        // A saved map holds only such passages, so one that is not means the list is damaged
        // (a lost value shifts every triple after it): the whole list counts as missing.
        const auto flat = readSeries (mapTree, "passages", -1000.0, 7200.0);
        for (std::size_t i = 2; i < flat.size(); i += 3)
        {
            const colvane::MapPassage p { flat[i - 2], flat[i - 1], flat[i] };
            if (! (p.beginSec >= 0.0 && p.beginSec <= p.endSec && p.endSec <= 7200.0 && std::abs (p.delayMs) <= 1000.0))
            {
                m.passages.clear();
                break;
            }
            m.passages.push_back (p);
        }
        if (m.time.size() == m.delay.size() && m.time.size() == m.ok.size())
        {
            const juce::ScopedLock lock (mapLock);
            currentMap = std::make_shared<const colvane::AlignmentMap> (std::move (m));
            // The host position where the recording began: never negative, and a song that
            // starts past 1e7 s (four months) is no real project. A start that is missing is
            // not known.
            const double start = readNumber (mapTree, "startSec", std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0e7);
            startKnown.store (readFlag (mapTree, "startKnown", false) && ! std::isnan (start));
            startSec.store (std::isnan (start) ? 0.0 : start);
        }
    }

    // 6 - 8. The LEARN reference, the drift it drives, and a fresh start for tracking.
    learnRefValid = readFlag (apvts.state, "learnRefValid", false);
    learnRefSec = readNumber (apvts.state, "learnRefSec", 0.0);
    learnSlopeValid = readFlag (apvts.state, "learnSlopeValid", false);
    learnSlope = readNumber (apvts.state, "learnSlope", 0.0, -1000.0, 1000.0);
    applyDriftRule();
    driftReset.exchange (true);

    // 9 - 10. The kept FIR, staged now if the corrector runs at its latency, or after the
    //         latency change this restore posts.
    const std::lock_guard<std::mutex> setup (setupLock);
    fineTaps.clear();
    const auto fineTree = apvts.state.getChildWithName ("Fine");
    if (fineTree.isValid())
    {
        auto taps = readFirTaps (fineTree["taps"].toString());
        const int centre = readInt (fineTree, "centre", -1, 0, largestFirTaps);
        const double latency = readNumber (fineTree, "latency", std::numeric_limits<double>::quiet_NaN(), 0.0, 1000.0);
        if (! taps.empty() && taps.size() == static_cast<std::size_t> (2 * centre + 1) && ! std::isnan (latency))
        {
            fineTaps = std::move (taps);
            fineCentre.store (centre);
            fineLatencyMs = latency;
        }
    }

    latencyChoice = static_cast<colvane::LatencyChoice> (static_cast<int> (apvts.getRawParameterValue ("latency")->load()));
    const auto correctorChoice = static_cast<colvane::LatencyChoice> (corrector.baseDelay > static_cast<int> (sampleRate * 0.03) ? 1 : 0);
    if (latencyChoice == correctorChoice)
    {
        stageKeptFir();
    }
    else
    {
        fineGeneration.store (0, std::memory_order_release);
        latencyChanged.exchange (true);
        triggerAsyncUpdate();
    }
}
