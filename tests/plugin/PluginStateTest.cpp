#include "AllocationGuard.h"
#include "FineCorrection.h"
#include "LocaleScope.h"
#include "MapAnalysis.h"
#include "PartitionedConvolver.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "SignalKit.h"
#include "StateFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

using colvane::LearnState;
using colvane::Verdict;

using namespace colvane::test;

namespace
{
constexpr double rate = 48000.0;

juce::MemoryBlock save (ColvaneProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

std::string xmlOf (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}

juce::MemoryBlock blobOf (const std::string& xml, int lengthField = -1)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt (lengthField >= 0 ? lengthField : static_cast<int> (xml.size()));
    out.write (xml.data(), xml.size());
    out.writeByte (0);
    return block;
}

void restore (ColvaneProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

colvane::AnalysisResult richResult()
{
    colvane::AnalysisResult r;
    r.verdict = Verdict::aligned;
    r.message = "Aligned: +4.2 dB between 25 and 300 Hz.";
    r.confidence = 0.93;
    r.gain = 4.2;
    r.bestGain = 4.3;
    r.rawGain = 1.5;
    r.matchAmp = 1.7;
    r.matchMix = 1.2;
    r.bandLo = 25;
    r.bandHi = 300;
    r.midKnown = true;
    r.midDelay = 1.3;
    r.source = 2;
    r.applied.advance = 1.3;
    r.applied.invert = true;
    r.shiftMs = { -2.0f, -1.0f, 0.0f, 1.234f };
    r.shiftDb = { 0.5f, 1.5f, 4.2f, 3.0f };
    r.phHz = { 25.0f, 50.0f };
    r.waveMs = 20.0;
    return r;
}

colvane::AlignmentMap richMap()
{
    colvane::AlignmentMap m;
    m.valid = true;
    m.message = "The amp is 1.20 ms late over the whole song.";
    m.duration = 30.0;
    m.time = { 2.0f, 4.0f, 6.0f };
    m.delay = { 1.2f, 1.21f, 1.19f };
    m.ok = { 1, 1, 0 };
    m.offset = 1.2;
    m.centre = 15.0;
    m.slope = 0.001;
    m.drift = 0.03;
    m.used = 3;
    m.spread = 0.01;
    m.passages = { { 10.0, 14.0, 3.5 } };
    return m;
}

// A processor that has been through a LEARN in the Fine mode and a MAP.
struct Populated
{
    ColvaneProcessor p;
    ScriptedHost host { p };

    Populated()
    {
        host.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        host.prepare (rate);
        setParam (p, param::advance, 1.3f);
        setParam (p, param::balance, 30.0f);
        auto& setup = ProcessorProbe::setup (p);
        const int centre = setup.inForce().latencySamples - 128;
        setup.keepFir (unitAtCentre (centre, 0.75f), centre, 20.0);
        ProcessorProbe::drift (p).setLearnReference ({ .refValid = true, .refSec = 12.5, .slopeValid = true, .slope = 0.004 });
        p.writeLearnReferenceToState();
        p.writeResultToState (richResult());
        ProcessorProbe::takes (p).restoreMapStart ({ true, 3.0 });
        p.writeMapToState (richMap());
        p.parameterTree().state.setProperty ("uiScale", 1.25, nullptr);
    }
};
} // namespace

TEST (PluginState, BlobFormat)
{
    Populated s;
    const auto block = save (s.p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    const std::uint32_t length = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<std::uint32_t> (bytes[7]) << 24);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto xml = xmlOf (block);
    EXPECT_EQ (xml.find ('\n'), std::string::npos) << "one line";
    EXPECT_EQ (xml.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <COLVANE", 0), 0u) << xml.substr (0, 80);
    EXPECT_NE (xml.find ("<PARAM id=\"learnsec\" value=\"8.0\"/>"), std::string::npos);
    // Root properties, then the children in the order they were written.
    const auto root = xml.substr (0, xml.find ('>', 40));
    const char* rootProps[] = { "learnRefValid=\"1\"", "learnRefSec=\"12.5\"", "learnSlopeValid=\"1\"", "learnSlope=", "uiScale=\"1.25\"" };
    std::size_t at = 0;
    for (auto* prop : rootProps)
    {
        const auto found = root.find (prop, at);
        ASSERT_NE (found, std::string::npos) << prop;
        at = found;
    }
    const auto result = xml.find ("<Result "), fine = xml.find ("<Fine "), map = xml.find ("<Map ");
    ASSERT_NE (result, std::string::npos);
    ASSERT_NE (fine, std::string::npos);
    ASSERT_NE (map, std::string::npos);
    EXPECT_LT (result, fine);
    EXPECT_LT (fine, map);

    const char* resultAttributes[] = { "verdict", "message", "confidence", "gain", "bestGain", "rawGain", "longGain",
                                       "loudness", "mixReal", "matchAmp", "matchMix", "bandLo", "bandHi", "usefulLo",
                                       "usefulHi", "coh", "midKnown", "midDelay", "midShift", "driftKnown", "drift",
                                       "source", "advance", "invert", "fine", "shiftMs", "shiftDb", "phHz", "phBefore",
                                       "phAfter", "phCoh", "waveDi", "waveA0", "waveA1", "waveMs" };
    at = result;
    for (auto* name : resultAttributes)
    {
        const auto found = xml.find (std::string (" ") + name + "=\"", at);
        ASSERT_NE (found, std::string::npos) << name;
        EXPECT_LT (found, fine) << name;
        at = found;
    }
    EXPECT_NE (xml.find ("shiftMs=\"-2.00,-1.00,0.00,1.23\""), std::string::npos);
    EXPECT_NE (xml.find ("<Fine taps=\"6660."), std::string::npos) << "1665 taps of 4 bytes";
    const char* mapAttributes[] = { "duration", "message", "offset", "centre", "slope", "drift", "driftReal", "used", "spread",
                                    "time", "delay", "ok", "passages", "startKnown", "startSec" };
    at = map;
    for (auto* name : mapAttributes)
    {
        const auto found = xml.find (std::string (" ") + name + "=\"", at);
        ASSERT_NE (found, std::string::npos) << name;
        at = found;
    }
    EXPECT_NE (xml.find ("ok=\"1.00,1.00,0.00\""), std::string::npos);
    EXPECT_NE (xml.find ("passages=\"10.00,14.00,3.50\""), std::string::npos);
}

TEST (PluginState, EncodeAndDecode)
{
    struct Case { std::vector<float> values; const char* text; };
    const Case cases[] = {
        { { 0.1234f, -0.004f, 0.125f, 0.375f, 2.675f, -1.5f }, "0.12,-0.00,0.12,0.38,2.67,-1.50" },
        { {}, "" },
        { { 1000.0f, -999.999f, 1e-7f }, "1000.00,-1000.00,0.00" },
    };
    auto check = [&] {
        for (const auto& c : cases)
            EXPECT_EQ (ColvaneProcessor::encode (c.values), c.text);
        EXPECT_EQ (ColvaneProcessor::decode (" 1.5,,abc, -0.25,"), (std::vector<float> { 1.5f, 0.0f, -0.25f }));
        EXPECT_EQ (ColvaneProcessor::decode (""), std::vector<float> {});
        EXPECT_EQ (ColvaneProcessor::decode ("+2,1e3"), (std::vector<float> { 2.0f, 1000.0f }));
        // Numbers cut short by junk or beyond range: not the number a lenient parser would
        // make of them ("1.5x" as 1.5), but no sound value, which readers refuse.
        const auto damaged = ColvaneProcessor::decode ("1.5x,7e4294967296,0x1p3,1 ,2");
        ASSERT_EQ (damaged.size(), 5u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_TRUE (std::isnan (damaged[i])) << i;
        EXPECT_EQ (damaged[4], 2.0f);
    };
    check();
    const colvane::test::CommaLocale comma;
    if (comma.ok())
        check();
}

TEST (PluginState, RoundTripIntoAFreshInstance)
{
    Populated s;
    const auto block = save (s.p);

    ColvaneProcessor q;
    auto& takes = ProcessorProbe::takes (q);
    ScriptedHost host (q);
    host.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
    host.prepare (rate);
    restore (q, block);

    EXPECT_NEAR (q.parameterTree().getRawParameterValue (param::advance)->load(), 1.3f, 1e-5f);
    EXPECT_NEAR (q.parameterTree().getRawParameterValue (param::balance)->load(), 30.0f, 1e-6f);
    {
        const auto result = q.learnResult();
        ASSERT_NE (result, nullptr);
        EXPECT_EQ (result->verdict, Verdict::aligned);
        EXPECT_EQ (result->message, "Aligned: +4.2 dB between 25 and 300 Hz.");
        EXPECT_NEAR (result->confidence, 0.93, 1e-9);
        EXPECT_EQ (result->shiftMs, (std::vector<float> { -2.0f, -1.0f, 0.0f, 1.23f }));
        EXPECT_TRUE (result->applied.invert);
    }
    EXPECT_NEAR (ProcessorProbe::results (q).matchAmpGain(), 1.7f, 1e-6f);
    EXPECT_NEAR (ProcessorProbe::results (q).matchMixGain(), 1.2f, 1e-6f);
    {
        const auto map = q.songMap();
        ASSERT_NE (map, nullptr);
        EXPECT_EQ (map->time.size(), 3u);
        ASSERT_EQ (map->passages.size(), 1u);
        EXPECT_NEAR (map->passages[0].delayMs, 3.5, 1e-6);
        EXPECT_FALSE (map->driftReal);
    }
    EXPECT_TRUE (takes.mapStart().known);
    EXPECT_DOUBLE_EQ (takes.mapStart().sec, 3.0);
    EXPECT_TRUE (ProcessorProbe::drift (q).learnReference().refValid);
    EXPECT_DOUBLE_EQ (ProcessorProbe::drift (q).learnReference().refSec, 12.5);
    EXPECT_TRUE (ProcessorProbe::drift (q).active()) << "the LEARN drift, the map having none";
    EXPECT_DOUBLE_EQ (ProcessorProbe::drift (q).slopeMsPerSec(), 0.004);
    EXPECT_TRUE (ProcessorProbe::tracking (q).restartPending());
    EXPECT_EQ (ProcessorProbe::setup (q).keptFir().taps, ProcessorProbe::setup (s.p).keptFir().taps);
    EXPECT_GT (ProcessorProbe::setup (q).fineVoice().generation, 0u);
    EXPECT_DOUBLE_EQ (static_cast<double> (q.parameterTree().state["uiScale"]), 1.25);

    // Saving right after the restore writes the same tree back.
    EXPECT_EQ (xmlOf (save (q)), xmlOf (block));
}

TEST (PluginState, EmptyStateRestoresNothing)
{
    ColvaneProcessor fresh;
    const auto block = save (fresh);
    ColvaneProcessor q;
    restore (q, block);
    EXPECT_EQ (q.learnResult(), nullptr);
    EXPECT_EQ (q.songMap(), nullptr);
    EXPECT_FALSE (ProcessorProbe::drift (q).learnReference().refValid);
    EXPECT_FALSE (ProcessorProbe::drift (q).active());
    EXPECT_TRUE (ProcessorProbe::setup (q).keptFir().taps.empty());
}

TEST (PluginState, RestoreRules)
{
    Populated s;
    const auto xml = xmlOf (save (s.p));
    auto edited = [&] (const std::string& from, const std::string& to) {
        auto copy = xml;
        const auto at = copy.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        if (at != std::string::npos)
            copy.replace (at, from.size(), to);
        return copy;
    };
    auto mapAfter = [] (const std::string& text, int lengthField = -1) {
        ColvaneProcessor q;
        restore (q, blobOf (text, lengthField));
        return q.songMap();
    };

    {
        auto map = mapAfter (edited ("passages=\"10.00,14.00,3.50\"", "passages=\"1,2,3,4,5,6,7\""));
        ASSERT_NE (map, nullptr);
        EXPECT_EQ (map->passages.size(), 2u) << "the seventh value is dropped";
    }
    EXPECT_EQ (mapAfter (edited ("ok=\"1.00,1.00,0.00\"", "ok=\"1.00,1.00\"")), nullptr) << "unequal counts";
    {
        auto withDrift = [&] (const char* value) {
            auto text = edited (" driftReal=\"0\"", "");
            const std::string from = " drift=\"0.03\"";
            return text.replace (text.find (from), from.size(), std::string (" drift=\"") + value + "\"");
        };
        auto map = mapAfter (withDrift ("0.06"));
        ASSERT_NE (map, nullptr);
        EXPECT_TRUE (map->driftReal);
        map = mapAfter (withDrift ("0.05"));
        ASSERT_NE (map, nullptr);
        EXPECT_FALSE (map->driftReal);
    }
    {
        auto lower = xml;
        for (auto at = lower.find ("COLVANE"); at != std::string::npos; at = lower.find ("COLVANE", at))
            lower.replace (at, 7, "colvane");
        EXPECT_NE (mapAfter (lower), nullptr) << "root name in other letter case";
    }
    EXPECT_NE (mapAfter (xml, static_cast<int> (xml.size()) + 5000), nullptr) << "length field longer than the data";
}

// Before the host plays, the restore makes the latency change itself, and the FIR is staged
// at once; once a block has run, the change is posted and the FIR staged after it.
TEST (PluginState, RestoredAt40msIntoA20msInstanceChangesTheLatencyThenStages)
{
    Populated s;
    setParam (s.p, param::latency, 1);
    poll (s.p);
    // A FIR designed for 40 ms at 48 kHz.
    auto& setup = ProcessorProbe::setup (s.p);
    const int centre = setup.inForce().latencySamples - 128;
    setup.keepFir (unitAtCentre (centre), centre, 40.0);
    s.p.writeResultToState (richResult());
    const auto block = save (s.p);

    for (const bool played : { false, true })
    {
        ColvaneProcessor q;
        ScriptedHost host (q);
        host.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        host.prepare (rate);
        if (played)
            host.play ({ std::vector<float> (512, 0.0f) }, {}, repeatSchedule (512, { 512 }));
        ASSERT_EQ (q.getLatencySamples(), 960);
        restore (q, block);
        if (played)
        {
            EXPECT_EQ (ProcessorProbe::setup (q).fineVoice().generation, 0u) << "not before the corrector runs at 40 ms";
            EXPECT_TRUE (ProcessorProbe::coordinator (q).latencyChangePending());
            poll (q);
        }
        else
        {
            EXPECT_FALSE (ProcessorProbe::coordinator (q).latencyChangePending());
        }
        EXPECT_EQ (q.getLatencySamples(), 1920) << (played ? "after a block" : "before any block");
        EXPECT_GT (ProcessorProbe::setup (q).fineVoice().generation, 0u) << (played ? "after a block" : "before any block");
    }
}

namespace
{
// Byte sequences that are not UTF-8, each of a kind a damaged file may hold.
struct InvalidUtf8 { const char* what; std::string bytes; };
const InvalidUtf8 invalidUtf8[] = {
    { "lead byte 0xFF", "\xff" },
    { "lead byte 0xFE", "\xfe" },
    { "lead byte 0xF8 of a 5-byte form", "\xf8\x88\x80\x80\x80" },
    { "lone continuation byte", "\x80" },
    { "two-byte lead cut off", "\xc3" },
    { "three-byte sequence cut off", "\xe2\x82" },
    { "four-byte sequence cut off", "\xf0\x9f\x8e" },
    { "lead followed by ASCII", "\xe2x\xac" },
    { "overlong '/'", "\xc0\xaf" },
    { "overlong '<' in three bytes", "\xe0\x80\xbc" },
    { "overlong '<' in four bytes", "\xf0\x80\x80\xbc" },
    { "high surrogate", "\xed\xa0\x80" },
    { "low surrogate", "\xed\xbf\xbf" },
    { "above U+10FFFF", "\xf4\x90\x80\x80" },
};
} // namespace

// A fine FIR the plug-in kept at any rate and latency comes back from its project and is
// played: a single tap 40 samples before the centre advances the amp by 40 samples, so the
// output is the input delayed by the reported latency less 40.
TEST (PluginState, FineFirRoundTripsAtEveryRateAndLatency)
{
    struct Case { double rate; int choice; };
    const Case cases[] = { { 44100, 0 }, { 44100, 1 }, { 96000, 0 }, { 96000, 1 },
                           { 192000, 0 }, { 192000, 1 }, { 384000, 0 }, { 384000, 1 } };
    for (const auto& c : cases)
    {
        const auto what = std::to_string (c.rate) + (c.choice == 1 ? " Hz, 40 ms" : " Hz, 20 ms");
        auto prepared = [&] (ColvaneProcessor& p, ScriptedHost& host) {
            host.setLayout (ChannelSet::mono(), ChannelSet::mono());
            setParam (p, param::latency, static_cast<float> (c.choice));
            setParam (p, param::corrMode, 3);
            host.prepare (c.rate);
        };
        ColvaneProcessor p;
        ScriptedHost host (p);
        prepared (p, host);
        const int latency = p.getLatencySamples();
        const int centre = latency - 128;
        auto taps = unitAtCentre (centre, 0.0f);
        taps[static_cast<std::size_t> (centre - 40)] = 1.0f;
        taps[static_cast<std::size_t> (2 * centre)] = 1.0e-6f; // the last tap must survive too
        ProcessorProbe::setup (p).keepFir (std::move (taps), centre, c.choice == 1 ? 40.0 : 20.0);
        p.writeResultToState (richResult());
        const auto block = save (p);

        ColvaneProcessor q;
        ScriptedHost qHost (q);
        prepared (q, qHost);
        restore (q, block);
        const auto kept = ProcessorProbe::setup (p).keptFir(), restored = ProcessorProbe::setup (q).keptFir();
        EXPECT_EQ (restored.taps, kept.taps) << what;
        EXPECT_EQ (restored.centre, centre) << what;
        EXPECT_EQ (restored.latencyMs, kept.latencyMs) << what;
        ASSERT_GT (ProcessorProbe::setup (q).fineVoice().generation, 0u) << what;
        EXPECT_TRUE (save (q) == block) << what;

        // Past the 50 ms hand-over from the identity, a click comes out advanced by 40 samples.
        const auto length = static_cast<std::size_t> (0.2 * c.rate);
        const auto click = length - static_cast<std::size_t> (latency) - 1000;
        std::vector<float> amp (length, 0.0f);
        amp[click] = 1.0f;
        const auto out = qHost.play ({ amp }, {}, repeatSchedule (static_cast<int> (length), { 1024 }));
        const auto peak = std::max_element (out[0].begin(), out[0].end()) - out[0].begin();
        EXPECT_EQ (peak, static_cast<std::ptrdiff_t> (click) + latency - 40) << what;
        EXPECT_NEAR (out[0][static_cast<std::size_t> (peak)], 1.0f, 1e-3f) << what;
    }
}

// A project restored while LEARN listens leaves the take running: it fills with exactly the
// samples played before and after the restore, whether or not the restore changes the
// latency (which the coordinator then applies between blocks).
TEST (PluginState, RestoreWhileLearnListensKeepsTheCapture)
{
    for (const int savedLatency : { 0, 1 })
    {
        Populated s;
        setParam (s.p, param::latency, static_cast<float> (savedLatency));
        ProcessorProbe::coordinator (s.p).handleUpdateNowIfNeeded();
        const auto block = save (s.p);

        ColvaneProcessor q;
        auto& takes = ProcessorProbe::takes (q);
        ScriptedHost host (q);
        host.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        host.prepare (rate);
        const std::size_t length = 48000;
        ASSERT_TRUE (takes.beginLearnTake (length, rate));
        std::vector<float> amp (2 * length), di (2 * length);
        for (std::size_t i = 0; i < amp.size(); ++i)
        {
            amp[i] = static_cast<float> (i % 1000) * 0x1p-10f;
            di[i] = static_cast<float> ((i + 500) % 1000) * 0x1p-10f;
        }
        auto playFrom = [&] (std::size_t from, std::size_t count) {
            host.play ({ std::vector<float> (amp.begin() + static_cast<long> (from), amp.begin() + static_cast<long> (from + count)) },
                       { std::vector<float> (di.begin() + static_cast<long> (from), di.begin() + static_cast<long> (from + count)) },
                       repeatSchedule (static_cast<int> (count), { 500 }));
        };
        playFrom (0, 20000);
        restore (q, block);
        ProcessorProbe::coordinator (q).handleUpdateNowIfNeeded();
        EXPECT_EQ (q.getLatencySamples(), savedLatency == 1 ? 1920 : 960);
        EXPECT_EQ (takes.learnTakeState(), LearnState::listening) << savedLatency;
        EXPECT_EQ (takes.learnTakePosition(), 20000u) << savedLatency;
        {
            const auto result = q.learnResult();
            ASSERT_NE (result, nullptr);
            EXPECT_EQ (result->verdict, Verdict::aligned) << "the restored result is published meanwhile";
        }
        playFrom (20000, 30000);
        ProcessorProbe::coordinator (q).cancelPendingUpdate();
        EXPECT_EQ (takes.learnTakeState(), LearnState::analysing) << savedLatency;
        EXPECT_TRUE (std::equal (takes.capturedAmp().begin(), takes.capturedAmp().end(), amp.begin())) << savedLatency;
        EXPECT_TRUE (std::equal (takes.capturedDi().begin(), takes.capturedDi().end(), di.begin())) << savedLatency;
        EXPECT_EQ (takes.capturedAmp().size(), length);
    }
}

TEST (PluginState, DamagedBlobsChangeNothing)
{
    Populated s;
    const auto good = save (s.p);
    const auto xml = xmlOf (good);
    std::vector<std::pair<const char*, juce::MemoryBlock>> cases;
    cases.push_back ({ "8 bytes", juce::MemoryBlock (good.getData(), 8) });
    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    cases.push_back ({ "wrong magic", wrongMagic });
    cases.push_back ({ "zero length", blobOf (xml, 0) });
    auto negative = blobOf (xml);
    static_cast<unsigned char*> (negative.getData())[7] = 0x80;
    cases.push_back ({ "negative length", negative });
    cases.push_back ({ "empty text", blobOf (std::string (1, '\0'), 1) });
    cases.push_back ({ "malformed XML", blobOf (xml.substr (0, xml.size() / 2)) });
    cases.push_back ({ "another root", blobOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OTHER a=\"1\"/>") });
    std::string deep = "<COLVANE>";
    for (int i = 0; i < 50000; ++i)
        deep += "<a>";
    cases.push_back ({ "deeply nested", blobOf (deep) });
    // Each unit is one more level to the parser, though counting "<name" against "</" and
    // "/>" sees none: '>', '/' and '<' in quoted values, comments and processing
    // instructions inside tags and around "</a>", CDATA, and character references that the
    // parser reads on through "</a>" or a quote, or parses as markup.
    const char* hostileUnits[] = { "<a x=\"/>\">", "<a x='</'>", "<a x = '/>' >", "<a x=<!-- /> -->'/>'>",
                                   "<a <!-- /> -->>", "<a <? /> ?>>", "<a><!-- </a> -->", "<a><? </a> ?>",
                                   "<a><![CDATA[</a>]]>", "<a>&#x</a>", "<a>&#1</a>;", "<a>&</a>;",
                                   "<a x=\"&#x\"/>\">" };
    for (const auto* unit : hostileUnits)
    {
        std::string text = "<COLVANE>";
        for (int i = 0; i < 50000; ++i)
            text += unit;
        cases.push_back ({ unit, blobOf (text) });
    }
    // Entities of a document type are parsed as markup when referred to: one may hold the
    // nesting, or refer to itself without end.
    std::string entity = "<!DOCTYPE COLVANE [<!ENTITY e \"";
    for (int i = 0; i < 50000; ++i)
        entity += "<a x='/>' y='</'>";
    cases.push_back ({ "nesting in an entity", blobOf (entity + "\">]><COLVANE>&e;</COLVANE>") });
    cases.push_back ({ "an entity naming itself", blobOf ("<!DOCTYPE COLVANE [<!ENTITY e \"x&e;\">]><COLVANE>&e;</COLVANE>") });
    // Inside an element the parser loops for ever on an instruction followed by text.
    cases.push_back ({ "an instruction before text", blobOf ("<COLVANE><?x?>text</COLVANE>") });

    // Text that is not UTF-8: the framework's decoder steps over as many bytes as a lead byte
    // announces, past the terminator at the very end. First the damaged project as found:
    // the header, a length of 3, '<', 0xFF and the zero byte.
    const unsigned char found[] = { 0x56, 0x43, 0x32, 0x21, 0x03, 0x00, 0x00, 0x00, 0x3C, 0xFF, 0x00 };
    cases.push_back ({ "'<' 0xFF", juce::MemoryBlock (found, sizeof (found)) });
    // The same code points as character references, which the parser writes as those bytes.
    for (const char* reference : { "&#xD800;", "&#xDFFF;", "&#x110000;", "&#xFFFFFFFF;", "&#55296;", "&#1114112;", "&#4194303;" })
    {
        auto inMessage = xml;
        inMessage.insert (inMessage.find ("Aligned") + 7, reference);
        cases.push_back ({ reference, blobOf (inMessage) });
    }
    for (const auto& bad : invalidUtf8)
    {
        cases.push_back ({ bad.what, blobOf (xml + bad.bytes) });
        auto inMessage = xml;
        inMessage.insert (inMessage.find ("Aligned") + 7, bad.bytes);
        cases.push_back ({ bad.what, blobOf (inMessage) });
        cases.push_back ({ bad.what, blobOf ("<COLVANE a=\"" + bad.bytes + "\"/>") });
    }

    for (const auto& [what, blob] : cases)
    {
        Populated t;
        setParam (t.p, param::output, 3.0f);
        const auto before = save (t.p);
        restore (t.p, blob);
        EXPECT_TRUE (save (t.p) == before) << what;
    }
}

// What a saved project may hold, or a hand-edited one that is still sound XML: quoted
// characters of every kind, references, comments and an instruction before the root.
TEST (PluginState, OrdinaryMarkupStillRestores)
{
    Populated s;
    auto map = richMap();
    // Quotes and markup characters, and UTF-8 of every length up to the last code point.
    map.message = "Amp \"late\" <1.20 ms> & 'steady'\n\xc3\xa9t\xc3\xa9 \xe2\x82\xac\xed\x9f\xbf\xee\x80\x80 \xf0\x9f\x8e\xb8\xf4\x8f\xbf\xbf";
    s.p.writeMapToState (map);
    const auto xml = xmlOf (save (s.p));

    auto edited = xml;
    auto replace = [&] (const std::string& from, const std::string& to) {
        const auto at = edited.find (from);
        ASSERT_NE (at, std::string::npos) << from;
        edited.replace (at, from.size(), to);
    };
    replace ("<COLVANE ", "<!-- saved by hand: \"</COLVANE>\" -->\n<?colvane note?>\n<COLVANE\n\t");
    replace ("<Map ", "<!-- '<Map/>' </Map> --><Map\n  ");
    replace (" offset=\"1.2\"", " offset = '1.2' tag='say \"/>\" </Map> &amp; &#233;&#xE9;'");
    replace (" message=\"Aligned: +4.2 dB between 25 and 300 Hz.\"", " message = 'say \"/>\" </Result> &amp; &#233;&#xE9;'");

    struct Case { const char* what; std::string text; const char* resultMessage; };
    const Case cases[] = {
        { "as saved", xml, "Aligned: +4.2 dB between 25 and 300 Hz." },
        { "edited", edited, "say \"/>\" </Result> & \xc3\xa9\xc3\xa9" },
    };
    for (const auto& c : cases)
    {
        ColvaneProcessor q;
        restore (q, blobOf (c.text));
        EXPECT_FALSE (q.parameterTree().state.getChildWithName ("Map").hasProperty ("tag")) << c.what << ": not the state's";
        ASSERT_NE (q.learnResult(), nullptr) << c.what;
        EXPECT_EQ (q.learnResult()->message, c.resultMessage) << c.what;
        const auto restored = q.songMap();
        ASSERT_NE (restored, nullptr) << c.what;
        EXPECT_EQ (restored->message, map.message) << c.what;
        EXPECT_DOUBLE_EQ (restored->offset, 1.2) << c.what;
        ASSERT_EQ (restored->passages.size(), 1u) << c.what;
        EXPECT_DOUBLE_EQ (ProcessorProbe::takes (q).mapStart().sec, 3.0) << c.what;
    }
}

// Implausible figures count as missing, each against its own bound: a song of at most
// 7200 s, delays within +-1000 ms, a host start within [0, 1e7] s.
TEST (PluginState, ImplausibleFiguresCountAsMissing)
{
    Populated s;
    const auto xml = xmlOf (save (s.p));
    auto restoredWith = [&] (const char* attribute, const char* value) {
        auto text = xml;
        const auto from = std::string (" ") + attribute + "=\"";
        const auto at = text.find (from);
        EXPECT_NE (at, std::string::npos) << attribute;
        if (at != std::string::npos)
        {
            const auto start = at + from.size();
            text.replace (start, text.find ('"', start) - start, value);
        }
        auto q = std::make_unique<ColvaneProcessor>();
        restore (*q, blobOf (text));
        return q;
    };

    struct PassageCase { const char* what; const char* text; std::vector<colvane::MapPassage> kept; };
    const PassageCase passageCases[] = {
        { "at the bounds", "0.00,0.00,-1000.00,10.00,7200.00,1000.00", { { 0.0, 0.0, -1000.0 }, { 10.0, 7200.0, 1000.0 } } },
        { "a delay of 5000 ms", "10.00,14.00,3.50,20.00,25.00,5000.00", {} },
        { "a delay of -1000.5 ms", "10.00,14.00,-1000.50", {} },
        { "a begin of -900 s", "-900.00,14.00,3.50", {} },
        { "an end of 7201 s", "10.00,7201.00,3.50", {} },
        { "a begin after its end", "14.00,10.00,3.50", {} },
        { "a value lost", "10.00,3.50,20.00,25.00,4.00", {} },
        { "not a number", "10.00,14.00,nan", {} },
    };
    for (const auto& c : passageCases)
    {
        const auto q = restoredWith ("passages", c.text);
        const auto map = q->songMap();
        if (map == nullptr)
        {
            ADD_FAILURE() << c.what << ": no map";
            continue;
        }
        const auto& kept = map->passages;
        EXPECT_EQ (kept.size(), c.kept.size()) << c.what;
        for (std::size_t i = 0; i < std::min (kept.size(), c.kept.size()); ++i)
        {
            EXPECT_EQ (kept[i].beginSec, c.kept[i].beginSec) << c.what;
            EXPECT_EQ (kept[i].endSec, c.kept[i].endSec) << c.what;
            EXPECT_EQ (kept[i].delayMs, c.kept[i].delayMs) << c.what;
        }
        EXPECT_EQ (map->time.size(), 3u) << c.what << ": the rest of the map stays";
    }

    using Read = double (*) (ColvaneProcessor&);
    const Read duration = [] (ColvaneProcessor& q) {
        const auto map = q.songMap();
        return map != nullptr ? map->duration : -1.0;
    };
    const Read waveMs = [] (ColvaneProcessor& q) {
        const auto result = q.learnResult();
        return result != nullptr ? result->waveMs : -1.0;
    };
    const Read shiftMsCount = [] (ColvaneProcessor& q) {
        const auto result = q.learnResult();
        return result != nullptr ? static_cast<double> (result->shiftMs.size()) : -1.0;
    };
    const Read knownStart = [] (ColvaneProcessor& q) { return ProcessorProbe::takes (q).mapStart().known ? ProcessorProbe::takes (q).mapStart().sec : -1.0; };
    const Read startSec = [] (ColvaneProcessor& q) { return ProcessorProbe::takes (q).mapStart().sec; };
    struct FigureCase { const char* attribute; const char* value; Read read; double restored; };
    const FigureCase figureCases[] = {
        { "duration", "7200", duration, 7200.0 },
        { "duration", "7201", duration, 0.0 },
        { "waveMs", "1000", waveMs, 1000.0 },
        { "waveMs", "1000.5", waveMs, 0.0 },
        { "shiftMs", "-1000.00,1000.00", shiftMsCount, 2.0 },
        { "shiftMs", "-1000.00,1000.01", shiftMsCount, 0.0 },
        { "startSec", "10000000", knownStart, 1.0e7 },
        { "startSec", "0", knownStart, 0.0 },
        { "startSec", "-5", knownStart, -1.0 },
        { "startSec", "-5", startSec, 0.0 },
        { "startSec", "10000001", knownStart, -1.0 },
        { "startSec", "inf", startSec, 0.0 },
        { "startSec", "nan", knownStart, -1.0 },
        // Exponents past 32 bits, which a lenient parser wraps, and numbers with junk after them.
        { "duration", "1e4294967299", duration, 0.0 },
        { "duration", "7e4294967296", duration, 0.0 },
        { "startSec", "7e4294967296", startSec, 0.0 },
        { "waveMs", "8.5ms", waveMs, 0.0 },
        { "waveMs", "+8.5", waveMs, 0.0 },
    };
    for (const auto& c : figureCases)
        EXPECT_EQ (c.read (*restoredWith (c.attribute, c.value)), c.restored) << c.attribute << " = " << c.value;
}

// A project saved by this version: later versions must keep reading it. Rewrite it only
// on purpose, with COLVANE_WRITE_GOLDEN=1.
TEST (PluginState, GoldenProjectRestoresToKnownValues)
{
    const auto file = juce::File (COLVANE_TEST_DATA).getChildFile ("state-v1.bin");
    if (juce::SystemStats::getEnvironmentVariable ("COLVANE_WRITE_GOLDEN", {}).isNotEmpty())
    {
        Populated s;
        setParam (s.p, param::corrMode, 1);
        setParam (s.p, param::latency, 0);
        ASSERT_TRUE (file.replaceWithData (save (s.p).getData(), save (s.p).getSize()));
    }
    juce::MemoryBlock golden;
    ASSERT_TRUE (file.loadFileAsData (golden)) << file.getFullPathName();

    ColvaneProcessor q;
    ScriptedHost host (q);
    host.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
    host.prepare (rate);
    restore (q, golden);
    EXPECT_EQ (colvane::choiceOf<colvane::CorrectionMode> (q.parameterTree().getRawParameterValue (param::corrMode)->load()),
               colvane::CorrectionMode::polarity);
    EXPECT_NEAR (q.parameterTree().getRawParameterValue (param::advance)->load(), 1.3f, 1e-5f);
    EXPECT_NEAR (q.parameterTree().getRawParameterValue (param::balance)->load(), 30.0f, 1e-5f);
    {
        const auto result = q.learnResult();
        ASSERT_NE (result, nullptr);
        EXPECT_EQ (result->verdict, Verdict::aligned);
        EXPECT_EQ (result->message, "Aligned: +4.2 dB between 25 and 300 Hz.");
        EXPECT_EQ (result->shiftDb, (std::vector<float> { 0.5f, 1.5f, 4.2f, 3.0f }));
    }
    {
        const auto map = q.songMap();
        ASSERT_NE (map, nullptr);
        EXPECT_NEAR (map->offset, 1.2, 1e-9);
        EXPECT_EQ (map->message, "The amp is 1.20 ms late over the whole song.");
    }
    const auto kept = ProcessorProbe::setup (q).keptFir();
    EXPECT_EQ (kept.taps.size(), 1665u);
    EXPECT_EQ (kept.taps[832], 0.75f);
    EXPECT_GT (ProcessorProbe::setup (q).fineVoice().generation, 0u);
    EXPECT_DOUBLE_EQ (ProcessorProbe::drift (q).learnReference().refSec, 12.5);
    EXPECT_DOUBLE_EQ (static_cast<double> (q.parameterTree().state["uiScale"]), 1.25);
}

namespace
{
// Every field of every saved record set, to values whose texts differ in kind: negative,
// tiny, large and repeating fractions, series values that round to -0.00, markup and
// multi-byte characters. The fields a save leaves out are set too.
colvane::AnalysisResult everyResultField()
{
    colvane::AnalysisResult r;
    r.verdict = colvane::Verdict::inPhase;
    r.message = "Already in phase: \"<1.2 & 3>\" 'x'\ttab\nline \xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb8";
    r.confidence = 0.123456789012345;
    r.gain = -0.05;
    r.bestGain = 1.0e-9;
    r.rawGain = -123.5;
    r.longGain = 7.0 / 3.0;
    r.loudness = -42.25;
    r.mixReal = 0.1 + 0.2;
    r.matchAmp = 3.999;
    r.matchMix = 1.0000001;
    r.bandLo = 20.5;
    r.bandHi = 999.75;
    r.usefulLo = 31.25;
    r.usefulHi = 287.0;
    r.coh = 0.8765;
    r.midKnown = true;
    r.midDelay = -2.345;
    r.midShift = 0.005;
    r.driftKnown = true;
    r.drift = -0.0625;
    r.driftSpanSec = 11.0;
    r.driftRate = 0.25;
    r.refTimeSec = 4.5;
    r.source = 1;
    r.activeFrames = 77;
    r.applied = { 1.2345, true, true, 95.0, 1.1, false, 3, { 0.5f, 1.0f } };
    r.best = { -0.75, false, true, 120.0, 0.9, true, 0, {} };
    r.shiftMs = { -20.0f, -0.004f, 0.005f, 0.015f, 19.995f };
    r.shiftDb = { -60.0f, 0.125f, 4.2f };
    r.phHz = { 25.0f, 31.5f, 40.0f, 50.0f };
    r.phBefore = { -179.996f, 12.5f, 180.0f, 0.0f };
    r.phAfter = { -0.001f, 3.25f, -7.875f, 99.99f };
    r.phCoh = { 0.0f, 0.333f, 0.667f, 1.0f };
    for (int i = 0; i < 64; ++i)
    {
        r.waveDi.push_back (0.8f * static_cast<float> (std::sin (0.3 * i)));
        r.waveA0.push_back (-0.6f * static_cast<float> (std::sin (0.3 * i - 1.0)));
        r.waveA1.push_back (0.7f * static_cast<float> (std::sin (0.3 * i - 0.1)));
    }
    r.waveMs = 64.0 / 3.0;
    return r;
}

colvane::AlignmentMap everyMapField()
{
    colvane::AlignmentMap m;
    m.valid = true;
    m.message = "Drift \"0.23 ms\" <over> the song & 2 passages: 1:05 \xe2\x80\x93 1:20";
    m.duration = 187.25;
    for (int i = 0; i < 90; ++i)
    {
        m.time.push_back (2.0f + 2.0f * static_cast<float> (i));
        m.delay.push_back (1.0f + 0.001234f * static_cast<float> (i * i % 37) - (i == 40 ? 1.0f : 0.0f));
        m.ok.push_back (i % 7 == 3 ? 0 : 1);
    }
    m.offset = -1.375;
    m.centre = 93.5;
    m.slope = -0.00123;
    m.drift = -0.230317;
    m.driftReal = true;
    m.used = 87;
    m.spread = 0.0456;
    m.passages = { { 65.0, 80.5, 2.25 }, { 120.125, 121.0, -0.333 } };
    return m;
}

// A processor whose state holds every record: the parameters moved off their defaults, the
// LEARN reference, the editor's scale, a map, and a result with its fine FIR written last.
struct EveryRecord
{
    ColvaneProcessor p;
    ScriptedHost host { p };

    EveryRecord()
    {
        host.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        host.prepare (rate);
        for (auto [id, value] : { std::pair { colvane::param::learnSec, 12.5f }, { colvane::param::bandLo, 33.3f }, { colvane::param::target, 2.0f },
                                  { colvane::param::corrMode, 2.0f }, { colvane::param::advance, -3.217f }, { colvane::param::polarity, 1.0f },
                                  { colvane::param::rotFreq, 123.4f }, { colvane::param::rotQ, 1.9f }, { colvane::param::coherence, 0.63f }, { colvane::param::balance, 37.3f },
                                  { colvane::param::output, -4.56f }, { colvane::param::levelMatch, 1.0f } })
            setParam (p, id, value);
        ProcessorProbe::drift (p).setLearnReference ({ .refValid = true, .refSec = 1234.56789, .slopeValid = false, .slope = -0.0005 });
        p.writeLearnReferenceToState();
        p.parameterTree().state.setProperty ("uiScale", 0.8125, nullptr);
        p.writeResultToState (richResult());
        ProcessorProbe::takes (p).restoreMapStart ({ true, 61.4375 });
        p.writeMapToState (everyMapField());
        const int centre = ProcessorProbe::setup (p).inForce().latencySamples - 128;
        std::vector<float> taps (static_cast<std::size_t> (2 * centre + 1));
        std::uint32_t seed = 12345;
        for (auto& tap : taps)
        {
            seed = seed * 1664525u + 1013904223u;
            tap = static_cast<float> (static_cast<std::int32_t> (seed)) * 0x1p-40f;
        }
        taps[7] = -0.0f;
        taps[8] = 1.0e-40f; // subnormal
        taps[static_cast<std::size_t> (centre)] = 0.9f;
        ProcessorProbe::setup (p).keepFir (std::move (taps), centre, 20.0);
        p.writeResultToState (everyResultField());
    }
};

// The least a result can hold: no correction found, every series empty, no FIR.
struct BareResult
{
    ColvaneProcessor p;

    BareResult()
    {
        colvane::AnalysisResult r;
        r.verdict = colvane::Verdict::noRelation;
        r.message = "Confidence too low (0.12 < 0.30).";
        r.best.advance = std::numeric_limits<double>::quiet_NaN();
        p.writeResultToState (r);
    }
};

// Where two saves first differ, with the text around it: in the text first (a longer text
// also changes the length in the header).
std::string firstDifference (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto* x = static_cast<const char*> (a.getData());
    const auto* y = static_cast<const char*> (b.getData());
    const auto common = std::min (a.getSize(), b.getSize());
    auto firstFrom = [&] (std::size_t at) {
        while (at < common && x[at] == y[at])
            ++at;
        return at;
    };
    auto at = firstFrom (std::min<std::size_t> (8, common));
    if (at == common && a.getSize() == b.getSize())
        at = firstFrom (0);
    const auto from = at > 60 ? at - 60 : 0;
    auto context = [&] (const char* s, std::size_t size) { return std::string (s + from, std::min (size, at + 60) - from); };
    return "sizes " + std::to_string (a.getSize()) + " and " + std::to_string (b.getSize()) + ", first difference at byte "
           + std::to_string (at) + ":\n  saved:     " + context (x, a.getSize()) + "\n  reference: " + context (y, b.getSize());
}
} // namespace

// What a save writes, byte for byte, against saves made by an earlier version of the state
// code: the order of records and attributes and each value's text form are part of the
// project format. Rewrite the references only on purpose, from the code whose output is to
// be the reference, with COLVANE_WRITE_SAVE_REFERENCE=1.
TEST (PluginState, SaveIsByteIdenticalToTheReference)
{
    EveryRecord every;
    BareResult bare;
    struct Case { const char* file; ColvaneProcessor& p; };
    const Case cases[] = { { "state-save-every-record.bin", every.p }, { "state-save-bare-result.bin", bare.p } };
    const bool rewrite = juce::SystemStats::getEnvironmentVariable ("COLVANE_WRITE_SAVE_REFERENCE", {}).isNotEmpty();
    for (const auto& c : cases)
    {
        const auto file = juce::File (COLVANE_TEST_DATA).getChildFile (c.file);
        const auto saved = save (c.p);
        if (rewrite)
        {
            ASSERT_TRUE (file.replaceWithData (saved.getData(), saved.getSize())) << c.file;
        }
        juce::MemoryBlock reference;
        ASSERT_TRUE (file.loadFileAsData (reference)) << file.getFullPathName();
        EXPECT_TRUE (saved == reference) << c.file << ": " << firstDifference (saved, reference);

        // Restored into a fresh instance and saved again, the same bytes.
        ColvaneProcessor q;
        ScriptedHost host (q);
        host.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        host.prepare (rate);
        restore (q, reference);
        const auto again = save (q);
        EXPECT_TRUE (again == reference) << c.file << " restored: " << firstDifference (again, reference);
    }
}

namespace
{
// What a restore may publish, whatever the project held.
void expectSane (ColvaneProcessor& q, const std::string& what)
{
    for (auto* param : q.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const float v = q.parameterTree().getRawParameterValue (ranged->getParameterID())->load();
        ASSERT_TRUE (std::isfinite (v)) << what << " " << ranged->getParameterID();
        ASSERT_GE (v, ranged->getNormalisableRange().start) << what;
        ASSERT_LE (v, ranged->getNormalisableRange().end) << what;
    }
    const auto& results = ProcessorProbe::results (q);
    ASSERT_TRUE (results.matchAmpGain() >= 1.0f && results.matchAmpGain() <= 4.0f) << what;
    ASSERT_TRUE (results.matchMixGain() >= 1.0f && results.matchMixGain() <= 2.0f) << what;
    const auto& drift = ProcessorProbe::drift (q);
    ASSERT_TRUE (std::isfinite (drift.slopeMsPerSec()) && std::isfinite (drift.referenceSec())) << what;
    ASSERT_TRUE (std::isfinite (drift.learnReference().refSec) && std::isfinite (drift.learnReference().slope)) << what;
    const auto kept = ProcessorProbe::setup (q).keptFir();
    for (float t : kept.taps)
        ASSERT_TRUE (std::isfinite (t)) << what;
    if (! kept.taps.empty())
    {
        ASSERT_EQ (kept.taps.size(), static_cast<std::size_t> (2 * kept.centre + 1)) << what;
    }
    if (const auto map = q.songMap())
    {
        ASSERT_EQ (map->time.size(), map->delay.size()) << what;
        ASSERT_TRUE (std::isfinite (map->slope) && std::isfinite (map->duration)) << what;
    }
}
// Where two texts first differ, with a little of each around it.
std::string firstDifference (const std::string& a, const std::string& b)
{
    const auto at = static_cast<std::size_t> (std::mismatch (a.begin(), a.begin() + static_cast<std::ptrdiff_t> (std::min (a.size(), b.size())), b.begin()).first - a.begin());
    const auto from = at > 40 ? at - 40 : 0;
    return "at " + std::to_string (at) + ": \"" + a.substr (from, 80) + "\" against \"" + b.substr (from, 80) + "\"";
}

// Everything a restore publishes, as text: the parameters, the result, the map with its
// start, the kept FIR, the LEARN reference and the editor's scale, each written the way a
// save writes it.
std::string published (ColvaneProcessor& q)
{
    juce::ValueTree root ("Published");
    for (auto* param : q.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        root.setProperty (id, q.parameterTree().getRawParameterValue (id)->load(), nullptr);
    }
    if (const auto r = q.learnResult())
        colvane::state::writeResult (root, *r);
    if (const auto m = q.songMap())
        colvane::state::writeMap (root, *m, ProcessorProbe::takes (q).mapStart());
    colvane::state::writeFir (root, ProcessorProbe::setup (q).keptFir());
    colvane::state::writeLearnReference (root, ProcessorProbe::drift (q).learnReference());
    root.setProperty ("uiScale", q.sizePreference(), nullptr);
    return root.toXmlString().toStdString();
}

// The start of each element's name in a saved project's text, the root's included.
std::vector<std::size_t> elementNameStarts (const std::string& xml)
{
    std::vector<std::size_t> starts;
    for (auto at = xml.find ('<'); at != std::string::npos; at = xml.find ('<', at + 1))
        if (std::isalpha (static_cast<unsigned char> (xml[at + 1])))
            starts.push_back (at + 1);
    return starts;
}
} // namespace

// Hostile and damaged projects: flips, truncations, every number set to what a parser may
// choke on, absurd FIR texts, huge series, duplicates, markup the state does not define.
// Fixed seed; seconds, not minutes.
TEST (PluginState, FuzzedProjectsNeverCrashOrPublishNonsense)
{
    Populated s;
    const auto good = save (s.p);
    const auto xml = xmlOf (good);
    ColvaneProcessor q;
    ScriptedHost host (q);
    host.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
    host.prepare (rate);

    std::mt19937 rng (20261216);
    for (int k = 0; k < 800; ++k)
    {
        auto blob = good;
        auto* bytes = static_cast<unsigned char*> (blob.getData());
        std::uniform_int_distribution<std::size_t> at (0, blob.getSize() - 1);
        const int flips = 1 + static_cast<int> (rng() % 4);
        for (int f = 0; f < flips; ++f)
            bytes[at (rng)] ^= static_cast<unsigned char> (1u << (rng() % 8));
        const auto keep = k % 3 == 0 ? at (rng) : blob.getSize();
        q.setStateInformation (blob.getData(), static_cast<int> (keep));
        expectSane (q, "flip " + std::to_string (k));
    }

    // Every attribute that holds a number, in turn, set to each troublesome text.
    const char* troublesome[] = { "nan", "inf", "-inf", "1e308", "-1", "99999999999", "" };
    std::vector<std::size_t> valueStarts;
    for (auto pos = xml.find ("=\""); pos != std::string::npos; pos = xml.find ("=\"", pos + 2))
        valueStarts.push_back (pos + 2);
    for (auto start : valueStarts)
    {
        const auto end = xml.find ('"', start);
        const auto value = xml.substr (start, end - start);
        if (value.empty() || ! (std::isdigit (static_cast<unsigned char> (value[0])) || value[0] == '-'))
            continue;
        for (auto* text : troublesome)
        {
            auto edited = xml;
            edited.replace (start, end - start, text);
            restore (q, blobOf (edited));
            expectSane (q, xml.substr (xml.rfind (' ', start), 20) + " = " + text);
        }
    }

    // Texts that are not one whole, finite decimal number as the state writes them read like
    // "nan", which every reader refuses (a series whole), never as the number a lenient
    // parser makes of them (an exponent past 32 bits wraps: "7e4294967296" would read as 7).
    // A series piece may have blanks or '+' before its number.
    struct NotANumber { const char* text; bool inASeriesToo; };
    const NotANumber notNumbers[] = { { "1e4294967299", true }, { "7e4294967296", true }, { "-1e4294967299", true },
                                      { "2e-4294967299", true }, { "0x1p3", true }, { "1.5x", true }, { "1 ", true },
                                      { "infinity", true }, { "1e99999", true }, { "+1", false }, { " 1", false } };
    for (auto start : valueStarts)
    {
        const auto end = xml.find ('"', start);
        const auto value = xml.substr (start, end - start);
        if (value.empty() || ! (std::isdigit (static_cast<unsigned char> (value[0])) || value[0] == '-'))
            continue;
        const bool series = value.find (',') != std::string::npos;
        const auto where = xml.substr (xml.rfind (' ', start), 20);
        auto edited = xml;
        edited.replace (start, end - start, "nan");
        restore (q, blobOf (edited));
        const auto refused = published (q);
        for (const auto& bad : notNumbers)
        {
            if (series && ! bad.inASeriesToo)
                continue;
            edited = xml;
            edited.replace (start, end - start, bad.text);
            restore (q, blobOf (edited));
            const auto read = published (q);
            EXPECT_TRUE (read == refused) << where << " = '" << bad.text << "': " << firstDifference (read, refused);
        }
    }

    // Text that is not UTF-8, anywhere in a project and at its very end: refused whole.
    for (int k = 0; k < 600; ++k)
    {
        const auto& bad = invalidUtf8[rng() % std::size (invalidUtf8)];
        auto edited = xml;
        const auto at = k % 4 == 0 ? edited.size() : rng() % (edited.size() + 1);
        edited.insert (at, bad.bytes);
        const auto before = save (q);
        restore (q, blobOf (edited));
        ASSERT_TRUE (save (q) == before) << bad.what << " at " << at;
        // The same cut off by the blob's length, just after the sequence's first byte.
        restore (q, blobOf (edited, static_cast<int> (at) + 1));
        ASSERT_TRUE (save (q) == before) << bad.what << " cut at " << at;
    }

    // The FIR's text.
    const auto tapsAt = xml.find ("taps=\"") + 6;
    const auto tapsEnd = xml.find ('"', tapsAt);
    for (const char* taps : { "-4.AAAA", "99999999999.AAAA", "4000000000.AAAA", "6660.AAAA", "8.", ".AAAA", "x.AAAA",
                              "4.zzzzzz", "6660" })
    {
        auto edited = xml;
        edited.replace (tapsAt, tapsEnd - tapsAt, taps);
        restore (q, blobOf (edited));
        expectSane (q, std::string ("taps ") + taps);
        EXPECT_TRUE (ProcessorProbe::setup (q).keptFir().taps.empty()) << taps;
    }

    // A million-value series, far more than an analysis writes: the rest of the result is
    // read, the series is not. And duplicate children.
    {
        std::string series;
        for (int i = 0; i < 1000000; ++i)
            series += "1.00,";
        auto edited = xml;
        const auto s0 = edited.find ("shiftMs=\"") + 9;
        edited.replace (s0, edited.find ('"', s0) - s0, series);
        restore (q, blobOf (edited));
        expectSane (q, "a million values");
        const auto result = q.learnResult();
        ASSERT_NE (result, nullptr);
        EXPECT_TRUE (result->shiftMs.empty());
        EXPECT_EQ (result->shiftDb.size(), 4u);
    }
    {
        auto edited = xml;
        const auto r0 = edited.find ("<Result "), r1 = edited.find ("/>", r0) + 2;
        edited.insert (r1, edited.substr (r0, r1 - r0));
        restore (q, blobOf (edited));
        expectSane (q, "duplicate Result");
        colvane::AnalysisResult next;
        next.verdict = Verdict::noRelation;
        q.writeResultToState (next);
        int results = 0;
        for (const auto& child : q.parameterTree().state)
            results += child.hasType ("Result") ? 1 : 0;
        EXPECT_EQ (results, 1) << "writing a child removes every duplicate";
    }

    // Markup the state does not define: other names on any element, other elements, known
    // elements where the state has none, and repeats of known elements after the first. A
    // restore drops it all, so the next save is the save of the project without it.
    restore (q, good);
    const auto baseline = save (q);
    const auto starts = elementNameStarts (xml);
    const auto children = std::vector<std::size_t> (starts.begin() + 1, starts.end());
    for (int k = 0; k < 600; ++k)
    {
        auto edited = xml;
        const auto n = std::to_string (k);
        auto nameEnd = [&edited] (std::size_t at) { return edited.find_first_of (" />", at); };
        switch (k % 4)
        {
            case 0: // another attribute, before, among or after the known ones
            {
                const auto at = starts[rng() % starts.size()];
                const auto tagEnd = at == starts[0] ? edited.find ('>', at) : edited.find ("/>", at);
                const auto gap = k % 3 == 0 ? nameEnd (at) : tagEnd;
                edited.insert (gap, " junk" + n + "=\"" + n + "\"");
                break;
            }
            case 1: // an element the state does not define, holding one it does
                edited.insert (edited.rfind ("</COLVANE>"), "<Junk" + n + " a=\"1\"><PARAM id=\"advance\" value=\"5\"/></Junk" + n + ">");
                break;
            case 2: // a known element nested inside a record
            {
                const auto at = children[rng() % children.size()];
                const auto close = edited.find ("/>", at);
                const auto name = edited.substr (at, nameEnd (at) - at);
                edited.replace (close, 2, "><Map duration=\"5\" time=\"\" delay=\"\" ok=\"\"/><Result verdict=\"1\"/></" + name + ">");
                break;
            }
            default: // a known element again, after its first, with another figure
            {
                const auto at = children[rng() % children.size()] - 1;
                auto element = edited.substr (at, edited.find ("/>", at) + 2 - at);
                const auto digit = element.find_first_of ("0123456789");
                if (digit != std::string::npos)
                    element[digit] = element[digit] == '9' ? '1' : static_cast<char> (element[digit] + 1);
                edited.insert (edited.rfind ("</COLVANE>"), element);
                break;
            }
        }
        setParam (q, param::output, 3.0f); // so that a project refused whole would show
        restore (q, blobOf (edited));
        ASSERT_TRUE (save (q) == baseline) << "mutation " << k << ": " << firstDifference (save (q), baseline);
    }
}

// Projects crafted up to the size limit. A save once took the square of their size (the
// framework looks each attribute it writes up among those already written) and kept the
// junk for every later project; the parser takes the square of their count of distinct
// names. Junk under a few hundred names, in no more elements and attributes than a restore
// lets through, is dropped at restore, so the next save is the save without it; a flood of
// distinct names is refused whole, leaving the state as it was.
TEST (PluginState, CraftedProjectsAtTheSizeLimitSaveOnlyWhatTheStateDefines)
{
    Populated s;
    const auto xml = xmlOf (save (s.p));
    ColvaneProcessor q;
    restore (q, blobOf (xml));
    const auto clean = save (q);

    constexpr std::size_t nearTheLimit = 15 * 1024 * 1024;
    constexpr int everyNameNew = 1 << 30, aFewHundred = 500;
    // Within what a restore lets through beside the project's own 26 elements and 105 attributes.
    constexpr int junkAttributes = 16000, junkElements = 4000;
    const auto starts = elementNameStarts (xml);
    auto nameEnd = [&xml] (std::size_t at) { return xml.find_first_of (" />", at); };
    // `count` attributes of about `bytes` in all, their names drawn from `names` in turn
    // from the `first`.
    auto attributes = [] (int count, std::size_t bytes, int names, int first = 0) {
        const std::string filler (bytes / static_cast<std::size_t> (count), 'v');
        std::string text;
        for (int i = first; i < first + count; ++i)
            text += " j" + std::to_string (i % names) + "=\"" + std::to_string (i) + filler + "\"";
        return text;
    };
    auto elements = [] (int count, std::size_t bytes, int names) {
        const std::string filler (bytes / static_cast<std::size_t> (count), 'v');
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "<e" + std::to_string (i % names) + " v=\"" + std::to_string (i) + filler + "\"/>";
        return text;
    };
    // The project with `what (position)` inserted at each position.
    auto insertedAt = [&xml] (std::vector<std::size_t> at, auto&& what) {
        auto text = xml;
        std::sort (at.rbegin(), at.rend());
        for (auto position : at)
            text.insert (position, what (position));
        return text;
    };
    std::vector<std::size_t> everyNameEnd;
    for (auto start : starts)
        everyNameEnd.push_back (nameEnd (start));
    const auto rootEnd = xml.rfind ("</COLVANE>");

    struct Case { std::string what; std::string text; bool restored; };
    std::vector<Case> cases;
    for (const auto& [names, restored] : { std::pair { everyNameNew, false }, std::pair { aFewHundred, true } })
    {
        const std::string kind = restored ? ", a few hundred names" : ", every name new";
        const auto perElement = junkAttributes / static_cast<int> (starts.size());
        cases.push_back ({ "attributes on the root" + kind,
                           insertedAt ({ everyNameEnd[0] }, [&] (std::size_t) { return attributes (junkAttributes, nearTheLimit, names); }), restored });
        cases.push_back ({ "attributes on every element" + kind,
                           insertedAt (everyNameEnd, [&, first = 0] (std::size_t) mutable {
                               first += perElement;
                               return attributes (perElement, nearTheLimit / starts.size(), names, first);
                           }), restored });
        cases.push_back ({ "unknown elements" + kind,
                           insertedAt ({ rootEnd }, [&] (std::size_t) { return elements (junkElements, nearTheLimit, names); }), restored });
    }
    {
        // Every child again and again after the first, each time with other figures, as
        // often as the restore lets through, and a comment that fills the project up.
        std::string junk;
        const auto children = std::vector<std::size_t> (starts.begin() + 1, starts.end());
        for (int i = 0; i < junkElements / static_cast<int> (children.size()); ++i)
            for (auto start : children)
            {
                auto element = xml.substr (start - 1, xml.find ("/>", start) + 2 - (start - 1));
                for (auto& c : element)
                    if (std::isdigit (static_cast<unsigned char> (c)))
                        c = static_cast<char> ('0' + (c - '0' + i) % 10);
                junk += element;
            }
        junk += "<!--" + std::string (nearTheLimit - junk.size(), '-') + "-->";
        cases.push_back ({ "repeats of the known elements", insertedAt ({ rootEnd }, [&] (std::size_t) { return junk; }), true });
    }

    for (const auto& c : cases)
    {
        ASSERT_GT (c.text.size(), nearTheLimit) << c.what;
        ASSERT_LT (c.text.size(), 16u * 1024 * 1024) << c.what;
        setParam (q, param::output, 3.0f); // so that a project refused whole shows
        const auto before = save (q);
        restore (q, blobOf (c.text));
        const auto saved = save (q);
        const auto& expected = c.restored ? clean : before;
        EXPECT_TRUE (saved == expected) << c.what << ": " << firstDifference (saved, expected);
    }
}

// A unit of markup repeated 50 000 times nests that deep if the parser reads it as one more
// level, and may make it loop for ever (an instruction before text) or scan the whole rest
// of the text again at each '&'. Whatever the unit, the check before the parser must catch
// it. Units drawn from the tokens that steer the parser's reading; fixed seed.
TEST (PluginState, RepeatedMarkupNeverOverflowsOrHangsTheParser)
{
    const char* tokens[] = { "<a", "<a>", "</a>", ">", "/>", "/", " ", "x=", "=", "\"", "'", "<!--", "-->", "<?", "?>",
                             "<![CDATA[", "]]>", "&amp;", "&", ";", "&#x", "&#1", "<", "<!", "\xc3\xa9", "-", "]", "?" };
    ColvaneProcessor q;
    std::mt19937 rng (20261216);
    for (int k = 0; k < 400; ++k)
    {
        std::string unit;
        for (int i = 2 + static_cast<int> (rng() % 7); i > 0; --i)
            unit += tokens[rng() % std::size (tokens)];
        std::string text = "<COLVANE>";
        for (int i = 0; i < 50000; ++i)
            text += unit;
        restore (q, blobOf (text));
    }
}

namespace
{
// A project's text with `attribute` added to the root, `children` before the root's end
// tag, and a comment after them that fills it up to `size` bytes.
std::string craftedText (const std::string& xml, const std::string& attribute, const std::string& children, std::size_t size)
{
    auto text = xml;
    text.insert (text.rfind ("</COLVANE>"), children);
    text.insert (text.find ("<COLVANE") + 8, attribute);
    if (text.size() + 7 < size)
        text.insert (text.rfind ("</COLVANE>"), "<!--" + std::string (size - text.size() - 7, '-') + "-->");
    return text;
}

std::string times (int count, const std::string& unit)
{
    std::string text;
    text.reserve (unit.size() * static_cast<std::size_t> (std::max (0, count)));
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

// What a restore of a project allocates: how often, and how many bytes in all.
struct Work
{
    long allocations = 0;
    long long bytes = 0;
};

Work restoreCounted (ColvaneProcessor& p, const juce::MemoryBlock& block)
{
    const colvane::test::AllocationGuard guard;
    restore (p, block);
    return { guard.allocations(), guard.bytes() };
}
} // namespace

// Projects up to the size limit may hold millions of what the parser builds or does:
// elements, attributes, text elements and references (each costing an allocation or more),
// and references in one value (each rereading the value so far: 1.6 M of them took 29 s).
// Each is bounded far above our own projects: at its bound a project restores, its junk
// dropped, with a few allocations per thing it holds and bytes a few times its size; one
// over the bound is refused whole, at the cost of a copy of its text. The projects that
// were found to stall a host or eat a gigabyte are refused at that cost too.
TEST (PluginState, RestoreWorkIsBoundedByWhatTheProjectHolds)
{
    Populated s;
    const auto xml = xmlOf (save (s.p));
    ColvaneProcessor q;
    const auto own = restoreCounted (q, blobOf (xml));
    const auto clean = save (q);

    // The project's own: 26 elements and 105 attributes, no text, no references.
    constexpr std::size_t nearTheLimit = 16 * 1024 * 1024 - 4096;
    constexpr long long reread = 1 << 28;
    // A refusal files each name the scan met once (1024 at most), and copies the text.
    constexpr long refusedAllocations = 1024 + 100;
    const std::string filler (900, 'v');
    struct Markup { std::string attribute, children; };
    struct Quantity
    {
        const char* what;
        int bound;
        std::function<Markup (int over)> at; // at the bound, or `over` it
    };
    const Quantity quantities[] = {
        { "elements", 4096, [&] (int over) { return Markup { {}, times (4096 - 26 + over, "<j v=\"" + filler + filler + filler + filler + "\"/>") }; } },
        { "attributes", 16384, [&] (int over) {
              std::string text;
              for (int i = 0; i < 16384 - 105 + over; ++i)
                  text += " j" + std::to_string (i % 500) + "=\"" + filler + "\"";
              return Markup { text, {} };
          } },
        { "CDATA sections", 8192, [&] (int over) { return Markup { {}, times (8192 + over, "<![CDATA[" + filler + filler + "]]>") }; } },
        { "runs of text", 8192, [&] (int over) { return Markup { {}, times (4096, filler + "<![CDATA[]]>") + (over == 1 ? "x" : "") }; } },
        { "references", 65536, [] (int over) { return Markup { {}, times (65536 + over, "&lt;") }; } },
        { "references in one value", 16384, [] (int over) { return Markup { " j=\"" + times (16384 + over, "&lt;") + "\"", {} }; } },
        // Each of the 16384 references of a value rereads the value so far (0 + 1 + ... +
        // 16383 bytes), and a reference after 16384 bytes of text rereads them: 2^28 in all.
        { "bytes of values reread", 16384 * 2 + 2, [] (int over) {
              const auto references = times (16384, "&lt;");
              return Markup { " j=\"" + references + "\" k=\"" + references + "\" l=\"" + std::string (static_cast<std::size_t> (16384 + over), 'x') + "&lt;\"", {} };
          } },
    };
    for (const auto& quantity : quantities)
        for (const int over : { 0, 1 })
        {
            const auto markup = quantity.at (over);
            const auto text = craftedText (xml, markup.attribute, markup.children, nearTheLimit);
            const auto blob = blobOf (text);
            setParam (q, param::output, 3.0f); // so that a project refused whole shows
            const auto before = save (q);
            const auto work = restoreCounted (q, blob);
            const auto saved = save (q);
            const auto what = std::string (quantity.what) + (over == 1 ? ", one over the bound" : ", at the bound");
            const auto size = static_cast<long long> (text.size());
            if (over == 0)
            {
                EXPECT_TRUE (saved == clean) << what << ": " << firstDifference (saved, clean);
                EXPECT_LE (work.allocations, own.allocations + 8L * quantity.bound) << what;
                EXPECT_LE (work.bytes, own.bytes + 4 * size + reread / 2) << what;
            }
            else
            {
                EXPECT_TRUE (saved == before) << what << ": " << firstDifference (saved, before);
                EXPECT_LE (work.allocations, refusedAllocations) << what;
                EXPECT_LE (work.bytes, size + size / 8) << what;
            }
        }

    // Found in the field: the project with 1.6 M references in one value (6.4 MB) or at the
    // size limit with 4 M empty elements, 3.2 M runs of text between elements, or 480 000
    // repeats of one parameter.
    const std::string found[] = {
        craftedText (xml, " j=\"" + times (1600000, "&lt;") + "\"", {}, 0),
        craftedText (xml, {}, times (4000000, "<a/>"), 0),
        craftedText (xml, {}, times (3190000, "x<a/>"), 0),
        craftedText (xml, {}, times (480000, "<PARAM id=\"advance\" value=\"2\"/>"), 0),
    };
    for (const auto& text : found)
    {
        ASSERT_LT (text.size(), 16u * 1024 * 1024);
        const auto blob = blobOf (text);
        setParam (q, param::output, 3.0f);
        const auto before = save (q);
        const auto work = restoreCounted (q, blob);
        const auto what = std::to_string (text.size()) + " bytes";
        EXPECT_TRUE (save (q) == before) << what;
        EXPECT_LE (work.allocations, refusedAllocations) << what;
        EXPECT_LE (work.bytes, static_cast<long long> (text.size() + text.size() / 8)) << what;
    }
}

namespace
{
// The project's text with the value of `attribute` on the first `element` replaced.
std::string withValue (std::string xml, const std::string& element, const std::string& attribute, const std::string& value)
{
    const auto tag = xml.find ("<" + element + " ");
    const auto at = xml.find (" " + attribute + "=\"", tag);
    EXPECT_NE (at, std::string::npos) << element << " " << attribute;
    if (tag == std::string::npos || at == std::string::npos)
        return xml;
    const auto start = at + attribute.size() + 3;
    return xml.replace (start, xml.find ('"', start) - start, value);
}

std::string valueOf (const std::string& xml, const std::string& element, const std::string& attribute)
{
    const auto at = xml.find (" " + attribute + "=\"", xml.find ("<" + element + " "));
    const auto start = at + attribute.size() + 3;
    return xml.substr (start, xml.find ('"', start) - start);
}

// The largest state the plug-in can write: the markup of a save that holds every attribute
// (the every-record state's), each value at the longest text a restore keeps, each
// character of a message written as the widest reference a save writes ("&#1114111;").
std::size_t largestSave (const std::string& xml)
{
    const auto root = xml.find ("<COLVANE");
    std::size_t largest = 9 + root; // the header, the terminating zero and the XML declaration
    std::string element;
    for (std::size_t at = root; at < xml.size();)
    {
        if (xml[at] == '<' && std::isalpha (static_cast<unsigned char> (xml[at + 1])))
            element = xml.substr (at + 1, xml.find_first_of (" />", at) - at - 1);
        if (xml.compare (at, 2, "=\"") != 0)
        {
            ++largest;
            ++at;
            continue;
        }
        const auto nameStart = xml.rfind (' ', at) + 1;
        const auto name = xml.substr (nameStart, at - nameStart);
        const auto longest = static_cast<std::size_t> (colvane::state::longestText (juce::Identifier (element), juce::Identifier (name)));
        EXPECT_GT (longest, 0u) << element << " " << name << ": not kept by a restore";
        largest += 3 + longest * (name == "message" ? std::strlen ("&#1114111;") : 1);
        at = xml.find ('"', at + 2) + 1;
    }
    return largest;
}

// A prepared instance holding what `project` restores.
struct Restored
{
    ColvaneProcessor p;
    ScriptedHost host { p };

    explicit Restored (const juce::MemoryBlock& project, bool markRefusal = false)
    {
        host.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        host.prepare (rate);
        if (markRefusal)
            setParam (p, param::output, 3.0f);
        restore (p, project);
    }
};
} // namespace

// A save always restores, to what the restore before it published, and is never larger than
// the largest state the plug-in can write: whatever project was opened, a restore keeps no
// value its reader refuses nor one longer than the plug-in writes (every message, series,
// number and the FIR: their lengths are what the analyses produce at most). Projects at and
// beyond those lengths: long texts in any script, written raw or as references, long series,
// long numbers, the longest FIR, damaged ones, and mixes of them (fixed seed).
TEST (PluginState, EverySaveRestoresWhatWasPublished)
{
    EveryRecord every;
    const auto xml = xmlOf (save (every.p));
    const auto largest = largestSave (xml);
    EXPECT_LE (save (every.p).getSize(), largest) << "the plug-in's own";
    ASSERT_LT (largest, 16u * 1024 * 1024) << "a save so large would not be opened again";

    const auto longestMessage = colvane::state::longestText ("Result", "message");
    auto series = [] (int count, const std::string& value) {
        std::string text = value;
        for (int i = 1; i < count; ++i)
            text += "," + value;
        return text;
    };
    // The longest FIR the plug-in writes: its centre one convolver block before 40 ms at the
    // highest rate it designs at, a unit tap there.
    const auto longestFir = [] {
        const int centre = static_cast<int> (0.040 * colvane::kHighestFineRate + 0.5) - colvane::PartitionedConvolver::kBlock;
        std::vector<float> taps (static_cast<std::size_t> (2 * centre + 1), 0.0f);
        taps[static_cast<std::size_t> (centre)] = 1.0f;
        return std::pair { juce::MemoryBlock (taps.data(), taps.size() * sizeof (float)).toBase64Encoding().toStdString(), centre };
    }();

    struct Edit { const char* element; const char* attribute; std::string value; };
    // Every value at the longest a restore keeps, each message in the widest references.
    const std::vector<Edit> longest = {
        { "Result", "message", times (longestMessage, "&#x10FFFF;") },
        { "Map", "message", times (longestMessage, "&#x10FFFF;") },
        { "Result", "shiftMs", series (401, "-1000.00") },
        { "Result", "shiftDb", series (401, "-1000.00") },
        { "Result", "phHz", series (140, "100000.00") },
        { "Result", "phBefore", series (140, "-100000.00") },
        { "Result", "phAfter", series (140, "-100000.00") },
        { "Result", "phCoh", series (140, "-0.00") },
        { "Result", "waveDi", series (512, "-1000.00") },
        { "Result", "waveA0", series (512, "-1000.00") },
        { "Result", "waveA1", series (512, "-1000.00") },
        { "Map", "time", series (299, "7200.00") },
        { "Map", "delay", series (299, "-1000.00") },
        { "Map", "ok", series (299, "1.00") },
        { "Map", "passages", series (149, "0.00,7200.00,-1000.00") },
        { "Fine", "taps", longestFir.first },
        { "Fine", "centre", std::to_string (longestFir.second) },
        { "Fine", "latency", "40" },
    };
    // And values a restore keeps in other forms, or drops: too long, refused by their
    // reader, or holding what a save would write as references.
    auto edits = longest;
    edits.insert (edits.end(), {
        { "Result", "message", valueOf (xml, "Result", "message") + times (3000000, "\xc3\xa9") },
        { "Result", "message", times (longestMessage + 1, "&#x10FFFF;") },
        { "Map", "message", times (longestMessage, "\xf4\x8f\xbf\xbf") },
        { "Map", "message", times (longestMessage / 2, "a&#233;") },
        { "Result", "message", times (longestMessage / 3, "&lt;&amp;&quot;") },
        { "Map", "message", times (longestMessage, "\xe2\x82\xac") + "x" },
        { "Result", "shiftMs", std::string (15 * 1024 * 1024, 'x') },
        { "Result", "shiftMs", series (402, "-1000.00") },
        { "Result", "shiftDb", "0000000000000000000000000000000000001.00" },
        { "Result", "waveDi", series (512, " 1.00") },
        { "Result", "waveA0", series (512, "1.00&#9;") },
        { "Fine", "taps", "36." + times (24, "A&amp;") }, // 48 characters, half of them no 6-bit character
        { "Result", "confidence", "0.0000000000000000000001" },
        { "Result", "confidence", "0.00000000000000000000001" },
        { "Result", "gain", "-1.234567890123457e-308" },
        { "COLVANE", "learnRefSec", "1" + std::string (1000, '0') },
        { "COLVANE", "uiScale", "1." + std::string (22, '0') },
        { "PARAM id=\"advance\"", "value", std::string (1000, '0') + "1.5" },
        { "PARAM id=\"balance\"", "value", "1e308" },
    });

    struct Case { std::string what; std::string text; };
    std::vector<Case> cases;
    for (const auto& edit : edits)
        cases.push_back ({ std::string (edit.element) + " " + edit.attribute + " (" + std::to_string (edit.value.size()) + " bytes)",
                           withValue (xml, edit.element, edit.attribute, edit.value) });
    std::mt19937 rng (20261217);
    for (int k = 0; k < 40; ++k)
    {
        auto text = xml;
        std::string what = "mix";
        for (int n = 2 + static_cast<int> (rng() % 4); n > 0; --n)
        {
            const auto& edit = edits[rng() % edits.size()];
            what += std::string (" ") + edit.attribute;
            text = withValue (text, edit.element, edit.attribute, edit.value);
        }
        cases.push_back ({ what, text });
    }
    auto everyLongest = xml;
    for (const auto& edit : longest)
        everyLongest = withValue (everyLongest, edit.element, edit.attribute, edit.value);
    cases.push_back ({ "every value at its longest", everyLongest });
    // The golden project as a user found it, with 3 000 000 characters added to the result's
    // times (6 MB, saved again as 18 MB of references).
    juce::MemoryBlock golden;
    ASSERT_TRUE (juce::File (COLVANE_TEST_DATA).getChildFile ("state-v1.bin").loadFileAsData (golden));
    cases.push_back ({ "the golden project with 3 000 000 characters more in its message",
                       withValue (xmlOf (golden), "Result", "message", "Aligned: +4.2 dB between 25 and 300 Hz." + times (3000000, "\xc3\xa9")) });

    for (const auto& c : cases)
    {
        if (c.text.size() >= 16u * 1024 * 1024)
            continue;
        Restored first (blobOf (c.text));
        const auto saved = save (first.p);
        EXPECT_LE (saved.getSize(), largest) << c.what;
        Restored again (saved, true);
        const auto restored = published (first.p);
        EXPECT_EQ (published (again.p), restored) << c.what;
        EXPECT_TRUE (save (again.p) == saved) << c.what << ": " << firstDifference (save (again.p), saved);
    }

    // The golden project keeps its settings and its result, less the message too long to keep.
    Restored golden3m (blobOf (cases.back().text));
    EXPECT_NEAR (rawParam (golden3m.p, param::advance), 1.3f, 1e-5f);
    EXPECT_NEAR (rawParam (golden3m.p, param::balance), 30.0f, 1e-5f);
    ASSERT_NE (golden3m.p.learnResult(), nullptr);
    EXPECT_EQ (golden3m.p.learnResult()->verdict, Verdict::aligned);
    EXPECT_EQ (golden3m.p.learnResult()->message, "");
}

// A parameter's value outside its range is held at the range's end however far out it lies,
// if it is a finite number; one that is not leaves the parameter at its default.
TEST (PluginState, ParameterValuesBeyondTheRangeAreHeldAtItsEnds)
{
    Populated s;
    const auto xml = xmlOf (save (s.p));
    struct Case { const char* value; float advance; };
    const Case cases[] = {
        { "20", 20.0f }, { "25", 20.0f }, { "1e300", 20.0f }, { "1e301", 20.0f }, { "1e308", 20.0f },
        { "1.7976931348623157e308", 20.0f }, { "-1e305", -20.0f }, { "-1.7976931348623157e308", -20.0f },
        { "1e309", 0.0f }, { "-1e309", 0.0f }, { "nan", 0.0f }, { "1e-320", 0.0f }, { "-1.5", -1.5f },
    };
    for (const auto& c : cases)
    {
        Restored q (blobOf (withValue (xml, "PARAM id=\"advance\"", "value", c.value)));
        EXPECT_EQ (rawParam (q.p, param::advance), c.advance) << c.value;
    }
}

// The message of a MAP that gave no map, shown over the map a project keeps: saved beside
// that map and restored with it, within the longest message the analyses write (a longer one
// is dropped); a project without one shows no message over its map, whatever was shown before.
TEST (PluginState, TheMessageOverTheMapTravelsWithTheMap)
{
    EveryRecord every;
    const juce::String said = "Not enough signal: the DI and the Amp must both play and be coherent in the mids.";
    ProcessorProbe::results (every.p).setMapStatus (said);
    const auto xml = xmlOf (save (every.p));
    EXPECT_EQ (valueOf (xml, "Map", "status"), said.toStdString());
    EXPECT_FALSE (every.p.parameterTree().state.getChildWithName ("Map").hasProperty ("status")) << "written into the save only";

    const auto longest = colvane::state::longestText ("Map", "status");
    EXPECT_EQ (longest, colvane::state::longestText ("Map", "message"));
    struct Case { std::string what, status, kept; };
    const Case cases[] = {
        { "the message", said.toStdString(), said.toStdString() },
        { "at the longest", times (longest, "e"), times (longest, "e") },
        { "one character longer", times (longest + 1, "e"), "" },
    };
    for (const auto& c : cases)
    {
        Restored q (blobOf (withValue (xml, "Map", "status", c.status)));
        ASSERT_NE (q.p.songMap(), nullptr) << c.what;
        EXPECT_EQ (q.p.mapStatus().toStdString(), c.kept) << c.what;
        const auto again = xmlOf (save (q.p));
        EXPECT_EQ (again.find (" status=\"") != std::string::npos, ! c.kept.empty()) << c.what;
        if (! c.kept.empty())
        {
            EXPECT_EQ (valueOf (again, "Map", "status"), c.kept) << c.what;
        }
    }

    // A project saved before the message was kept: its map, and no message over it.
    auto older = xml;
    const auto at = older.find (" status=\"");
    older.erase (at, older.find ('"', at + 9) + 1 - at);
    ColvaneProcessor q;
    ProcessorProbe::results (q).setMapStatus ("a message of this session");
    restore (q, blobOf (older));
    ASSERT_NE (q.songMap(), nullptr);
    EXPECT_EQ (q.mapStatus(), "");
}
