// What the screen writes, read back glyph by glyph: its texts never overlap one another,
// the found correction's marker survives a save and reload, a refusal shows no figures,
// and the listening readout counts against the take's own length.
#include "Analyse.h"
#include "HangBound.h"
#include "MapAnalysis.h"
#include "MapSummary.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScreenView.h"
#include "ScriptedHost.h"
#include "SignalKit.h"
#include "TextRecorder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using colvane::LearnState;
using colvane::MapState;

using colvane::test::DrawnText;
using colvane::test::ProcessorProbe;
using colvane::Verdict;
using colvane::CorrectionMode;
namespace param = colvane::param;

namespace
{
constexpr double rate = 48000.0;

// Real analyses of bass-shaped pairs, made once: the amp late by a known delay, or lost
// in its own noise, or already in line.
std::shared_ptr<const colvane::AnalysisResult> analysed (const std::string& kind)
{
    static std::map<std::string, std::shared_ptr<const colvane::AnalysisResult>> made;
    if (const auto it = made.find (kind); it != made.end())
        return it->second;

    const size_t n = static_cast<size_t> (rate * 8.0);
    const auto di = colvane::test::bandNoise (n, rate, 30.0, 400.0, 7, 0.1f);
    std::vector<float> amp;
    colvane::AnalysisSettings s;
    s.corrMode = CorrectionMode::delay;
    if (kind == "aligned" || kind == "fine")
    {
        amp = colvane::test::fractionalDelay (di, 3.3 * rate / 1000.0);
        s.corrMode = kind == "fine" ? CorrectionMode::fine : CorrectionMode::delay;
    }
    else if (kind == "unsure")
    {
        // the copy 3.3 ms late under unrelated bass, against a demanding confidence floor
        amp = colvane::test::sum (colvane::test::fractionalDelay (di, 3.3 * rate / 1000.0),
                                  colvane::test::bandNoise (n, rate, 30.0, 400.0, 99, 0.15f));
        s.confidenceMin = 0.6;
    }
    else if (kind == "beyondReach" || kind == "unrelated")
    {
        // Bass songs: the amp 25 ms late, beyond the + Polarity search; or another song's amp.
        colvane::test::BassLaw law;
        law.delayMs = [] (double) { return 25.0; };
        auto pair = kind == "beyondReach" ? colvane::test::bassPair (8.1, rate, 1, law) : colvane::test::unrelatedBassPair (8.0, rate, 1003, 5003);
        s.corrMode = CorrectionMode::polarity;
        const auto r = std::make_shared<const colvane::AnalysisResult> (colvane::analyse (pair.amp.data(), pair.di.data(), n, s));
        made[kind] = r;
        return r;
    }
    else if (kind == "inPhase" || kind == "fineInPhase")
    {
        amp = colvane::test::fractionalDelay (di, 0.15 * rate / 1000.0); // too close to gain anything
        s.corrMode = kind == "fineInPhase" ? CorrectionMode::fine : CorrectionMode::delay;
    }
    else // silence on both: nothing to measure
        amp = std::vector<float> (n, 0.0f);
    const auto& diUsed = kind == "silent" ? amp : di;
    auto r = std::make_shared<const colvane::AnalysisResult> (colvane::analyse (amp.data(), diUsed.data(), n, s));
    made[kind] = r;
    return r;
}

struct Screen
{
    ColvaneProcessor proc;
    ScreenView view { proc };

    Screen()
    {
        view.stopTimer();
        view.setBounds (0, 0, 1032, 192);
    }

    void publish (std::shared_ptr<const colvane::AnalysisResult> r) { colvane::test::ProcessorProbe::results (proc).publishResult (std::move (r)); }
    void publishMap (std::shared_ptr<const colvane::AlignmentMap> m) { colvane::test::ProcessorProbe::results (proc).publishMap (std::move (m)); }

    std::vector<DrawnText> texts (float scale = 1.0f)
    {
        return colvane::test::recordTexts (view.getWidth(), view.getHeight(), [this] (juce::Graphics& g) { view.paint (g); }, scale);
    }
};

// The energy plot's marker label: "found x ms" or "fine correction (FIR)"; empty for none.
juce::String marker (Screen& s)
{
    for (const auto& t : s.texts())
        if (t.box.getRight() < 330.0f && (t.text.startsWith ("found") || t.text.startsWith ("fine correction")))
            return t.text;
    return {};
}

std::shared_ptr<colvane::AlignmentMap> songMap()
{
    auto m = std::make_shared<colvane::AlignmentMap>();
    m->valid = true;
    m->duration = 200.0;
    for (int i = 0; i < 99; ++i)
    {
        m->time.push_back (2.0f + 2.0f * static_cast<float> (i));
        // one passage far out above the line, one below, at the plot's top and bottom
        m->delay.push_back (1.2f + (i > 60 && i < 66 ? 4.0f : i > 20 && i < 24 ? -3.0f : 0.0f));
        m->ok.push_back (1);
    }
    m->offset = 1.2;
    m->centre = 100.0;
    m->spread = 0.02;
    m->used = 99;
    m->passages = { { 42.0, 48.0, -1.8 }, { 122.0, 132.0, 5.2 }, { 136.0, 140.0, 5.2 } };
    return m;
}
} // namespace

// Every text the screen draws (titles, tabs, axis labels, units, legends, passage labels,
// readouts) keeps clear of every other, on each page and in each state.
TEST (ScreenWords, NoTextOverlapsAnotherOnAnyPageOrState)
{
    struct State
    {
        const char* name;
        std::function<void (Screen&)> set;
    };
    const State states[] = {
        { "fresh", [] (Screen&) {} },
        { "listening", [] (Screen& s) { ProcessorProbe::takes (s.proc).forceLearnState (LearnState::listening); ProcessorProbe::takes (s.proc).forceLearnProgress (0.4f); } },
        { "analysing", [] (Screen& s) { ProcessorProbe::takes (s.proc).forceLearnState (LearnState::analysing); } },
        { "silent take", [] (Screen& s) { s.publish (analysed ("silent")); } },
        { "low confidence", [] (Screen& s) { s.publish (analysed ("unsure")); } },
        { "already in phase", [] (Screen& s) { s.publish (analysed ("inPhase")); } },
        { "aligned", [] (Screen& s) { s.publish (analysed ("aligned")); } },
        { "fine", [] (Screen& s) { s.publish (analysed ("fine")); } },
        { "map shown", [] (Screen& s) { s.publish (analysed ("aligned")); s.publishMap (songMap()); } },
        { "map recording", [] (Screen& s) { ProcessorProbe::takes (s.proc).forceMapState (MapState::recording); ProcessorProbe::takes (s.proc).forceMapSamples (12000 * 65); } },
        { "map analysing", [] (Screen& s) { ProcessorProbe::takes (s.proc).forceMapState (MapState::recorded); } },
        { "map refused", [] (Screen& s) { ProcessorProbe::results (s.proc).setMapStatus ("Too short for a song analysis: press MAP, then play at least 10 seconds with both tracks."); } },
        { "beyond reach", [] (Screen& s) { s.publish (analysed ("beyondReach")); } },
        { "fine not playing", [] (Screen& s) {
             const auto r = analysed ("fine");
             s.publish (r);
             ProcessorProbe::setup (s.proc).keepFir (r->applied.taps, r->applied.centre, 40.0); // learnt at 40 ms, running at 20
         } },
        { "map failed over an earlier one", [] (Screen& s) {
             s.publishMap (songMap());
             ProcessorProbe::results (s.proc).setMapStatus (colvane::mapNoConsistentDelayMessage ({}));
         } },
        { "map covering part of the song", [] (Screen& s) {
             auto m = songMap();
             m->offset = 18.0;
             m->slope = 0.03; // 20 ms at 2:47
             m->drift = m->slope * m->duration;
             m->driftReal = true;
             s.publishMap (m);
         } },
    };
    // at full size, and at the smallest window size where small texts are enlarged
    for (const float scale : { 1.0f, 0.75f })
    {
        for (const auto& state : states)
            for (int page = 0; page < 3; ++page)
            {
                Screen s;
                state.set (s);
                s.view.page = page;
                const auto texts = s.texts (scale);
                ASSERT_FALSE (texts.empty());
                for (size_t i = 0; i < texts.size(); ++i)
                    for (size_t j = i + 1; j < texts.size(); ++j)
                    {
                        const auto common = texts[i].box.getIntersection (texts[j].box);
                        EXPECT_FALSE (common.getWidth() > 0.5f && common.getHeight() > 0.5f)
                            << state.name << ", page " << page << " at " << scale << ": \"" << texts[i].text << "\" at " << texts[i].box.toString()
                            << " and \"" << texts[j].text << "\" at " << texts[j].box.toString();
                    }
            }
    }
}

// The marker of the correction a LEARN found reads the same after the project is saved
// and opened again, for every verdict that has an energy curve, and in the fine mode.
TEST (ScreenWords, FoundMarkerSurvivesASaveAndReload)
{
    struct Case
    {
        const char* kind;
        Verdict verdict;
        const char* expected; // what the marker reads: a measured figure
    };
    // A low confidence leaves no energy curve, so nothing to mark either side of a reload.
    const Case cases[] = {
        { "unsure", Verdict::noRelation, "" },
        { "inPhase", Verdict::inPhase, "found 0.15 ms" },
        { "aligned", Verdict::aligned, "found 3.30 ms" },
        { "fine", Verdict::aligned, "fine correction (FIR)" },
        { "fineInPhase", Verdict::inPhase, "fine correction (FIR)" },
    };
    for (const auto& c : cases)
    {
        const auto result = analysed (c.kind);
        ASSERT_EQ (result->verdict, c.verdict) << c.kind << ": " << result->message;

        Screen before;
        before.publish (result);
        before.proc.writeResultToState (*result);
        const auto shown = marker (before);
        EXPECT_EQ (shown, c.expected) << c.kind;

        juce::MemoryBlock saved;
        before.proc.getStateInformation (saved);
        Screen after;
        after.proc.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        EXPECT_EQ (marker (after), shown) << c.kind << " after a reload";
    }
}

// A project saved before the found correction was kept marks nothing on verdicts 1 and 2
// (it would be a guess), and still marks the applied correction on verdict 3.
TEST (ScreenWords, OldProjectWithoutTheFoundCorrectionMarksOnlyWhatItKnows)
{
    for (const char* kind : { "inPhase", "aligned" })
    {
        const auto result = analysed (kind);
        Screen before;
        before.proc.writeResultToState (*result);
        auto state = before.proc.parameterTree().copyState();
        auto r = state.getChildWithName ("Result");
        ASSERT_TRUE (r.isValid());
        for (const char* name : { "bestAdvance", "bestInvert", "bestFine" })
            r.removeProperty (name, nullptr);
        juce::MemoryBlock saved;
        juce::AudioProcessor::copyXmlToBinary (*state.createXml(), saved);

        Screen after;
        after.proc.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        ASSERT_NE (after.proc.learnResult(), nullptr);
        EXPECT_EQ (marker (after), result->verdict == Verdict::aligned ? juce::String ("found 3.30 ms") : juce::String()) << kind;
    }
}

// A result that carries only a message (the LEARN refusal without a DI, a silent take)
// shows that message and no figure of a measurement that never happened.
TEST (ScreenWords, MessageOnlyResultShowsNoFigures)
{
    auto refusal = std::make_shared<colvane::AnalysisResult>();
    refusal->message = "No DI on the side-chain: route the DI track to Colvane's side-chain input, then press LEARN while the song plays.";
    for (const auto& r : { std::shared_ptr<const colvane::AnalysisResult> (refusal), analysed ("silent") })
    {
        ASSERT_EQ (r->verdict, Verdict::messageOnly);
        Screen s;
        s.publish (r);
        juce::StringArray readout;
        for (const auto& t : s.texts())
            if (t.box.getX() >= 762.0f)
                readout.addArray (colvane::test::wordsOf (t.text));
        const auto all = readout.joinIntoString (" ");
        for (const char* figure : { "CONFIDENCE", "YOUR LEVELS", "USEFUL BAND", "SOURCE", "dB" })
            EXPECT_FALSE (all.contains (figure)) << all;
        // the message itself, whole
        EXPECT_TRUE (all.contains (colvane::test::wordsOf (juce::String (r->message)).joinIntoString (" "))) << all;
    }
}

// A project whose message refers to a code point that is no character (a surrogate, or
// beyond U+10FFFF) is refused whole, as are the same bytes written raw: the screen keeps
// drawing the result it had, never that message.
TEST (ScreenWords, MessageOfNoCharacterIsNeitherKeptNorDrawn)
{
    const auto result = analysed ("aligned");
    for (const char* reference : { "&#xD800;", "&#xDFFF;", "&#x110000;", "&#xFFFFFFFF;", "&#55296;", "&#1114112;" })
    {
        Screen s;
        s.publish (result);
        s.proc.writeResultToState (*result);
        juce::MemoryBlock saved;
        s.proc.getStateInformation (saved);
        auto xml = std::string (static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9);
        const auto at = xml.find ("message=\"") + 9;
        xml.insert (at, std::string ("Damaged ") + reference + " project. ");
        juce::MemoryBlock damaged;
        {
            juce::MemoryOutputStream out (damaged, false);
            out.writeInt (0x21324356);
            out.writeInt (static_cast<int> (xml.size()));
            out.write (xml.data(), xml.size());
            out.writeByte (0);
        }
        s.proc.setStateInformation (damaged.getData(), static_cast<int> (damaged.getSize()));
        ASSERT_NE (s.proc.learnResult(), nullptr);
        EXPECT_EQ (s.proc.learnResult()->message, result->message) << reference;
        juce::StringArray drawn;
        for (const auto& t : s.texts())
            drawn.addArray (colvane::test::wordsOf (t.text));
        const auto all = drawn.joinIntoString (" ");
        EXPECT_FALSE (all.contains ("Damaged")) << reference << ": " << all;
        EXPECT_TRUE (all.contains ("Aligned:")) << reference << ": " << all;
    }
}

// Turning LISTEN TIME during a take leaves the readout counting against the take's own
// length.
TEST (ScreenWords, ListeningCountsAgainstTheTakeInProgress)
{
    Screen s;
    auto* listen = s.proc.parameterTree().getParameter (param::learnSec);
    listen->setValueNotifyingHost (listen->convertTo0to1 (8.0f));
    ASSERT_TRUE (ProcessorProbe::takes (s.proc).beginLearnTake (static_cast<size_t> (8.0 * rate), rate));
    ProcessorProbe::takes (s.proc).forceLearnProgress (0.5f);
    listen->setValueNotifyingHost (listen->convertTo0to1 (12.0f));

    bool seen = false;
    for (const auto& t : s.texts())
        if (t.text.endsWith (" s") && t.text.contains ("/"))
        {
            EXPECT_EQ (t.text, "4.0 / 8.0 s");
            seen = true;
        }
    EXPECT_TRUE (seen);
    ProcessorProbe::takes (s.proc).cancelLearnTake();
}

// At the smallest window size (75 %) no text of the editor renders below the readable
// floor; at 100 % the small texts keep their own size.
TEST (EditorTexts, SmallestSizeKeepsEveryTextLegible)
{
    for (const auto& [width, height] : { std::pair { 825, 590 }, std::pair { 1100, 786 } })
    {
        ColvaneProcessor p;
        ColvaneEditor e (p);
        e.setSize (width, height);
        juce::Image image (juce::Image::ARGB, width, height, true);
        colvane::test::TextRecorder recorder (image);
        {
            juce::Graphics g (recorder);
            e.paintEntireComponent (g, false);
        }
        ASSERT_GT (recorder.glyphs.size(), 200u);
        float smallest = 1.0e9f;
        juce::String where;
        for (const auto& t : recorder.texts())
            if (t.pixelHeight < smallest)
            {
                smallest = t.pixelHeight;
                where = t.text;
            }
        // 7.5 px: the 8.5-unit texts' own height at 100 % less one pixel
        EXPECT_GE (smallest, 7.49f) << width << " px wide: \"" << where << "\"";
        if (width == 1100)
        {
            EXPECT_LT (smallest, 9.0f) << "the small texts are not enlarged at full size";
        }
    }
}

// Inside a plot the only texts are the labels of its own reference lines and rows; the
// legends and the passage labels sit outside it, where they hide no curve and no dot.
TEST (ScreenWords, LegendsAndPassageLabelsStayOffThePlots)
{
    // Labels the plots carry inside by design, each naming the line or row it sits on:
    // the LEVEL plot's "max" (+6 dB) and "one track alone" (0 dB) lines, the WAVE rows'
    // BEFORE and AFTER.
    const juce::StringArray inside { "max", "one track alone", "BEFORE", "AFTER" };
    struct Plot
    {
        int page;
        float x; // the plot's left edge; all end at 742 and span y 36..162
    };
    for (const auto& plot : { Plot { 0, 380.0f }, Plot { 1, 346.0f }, Plot { 2, 372.0f } })
    {
        Screen s;
        s.publish (analysed ("aligned"));
        s.publishMap (songMap());
        s.view.page = plot.page;
        const juce::Rectangle<float> area (plot.x, 36.0f, 742.0f - plot.x, 126.0f);
        int seen = 0;
        for (const auto& t : s.texts())
        {
            if (! t.box.intersects (area))
                continue;
            ++seen;
            EXPECT_TRUE (inside.contains (t.text)) << "page " << plot.page << ": \"" << t.text << "\" at " << t.box.toString();
        }
        if (plot.page != 2)
        {
            EXPECT_GT (seen, 0) << "LEVEL and WAVE label their lines and rows";
        }
    }
}

// The tab under the mouse stands out from the other unselected tabs.
TEST (ScreenWords, HoveredTabIsVisiblyLit)
{
    Screen s;
    const auto tabAverage = [&s] (int hover) {
        s.view.hoverTab = hover;
        juce::Image image (juce::Image::ARGB, 1032, 192, true);
        {
            juce::Graphics g (image);
            s.view.paint (g);
        }
        // the WAVE tab (x 642..691, y 10..25), its label included
        double sum = 0.0;
        int n = 0;
        for (int y = 12; y < 24; ++y)
            for (int x = 645; x < 688; ++x, ++n)
            {
                const auto c = image.getPixelAt (x, y);
                sum += c.getRed() + c.getGreen() + c.getBlue();
            }
        return sum / (3.0 * n);
    };
    const double plain = tabAverage (-1), hovered = tabAverage (1);
    EXPECT_GT (hovered - plain, 10.0) << "plain " << plain << ", hovered " << hovered;
}

namespace
{
// A screen on a processor a host plays, at 48 kHz.
struct PlayedScreen : Screen
{
    colvane::test::ScriptedHost host { proc };

    PlayedScreen()
    {
        host.setLayout (colvane::test::ChannelSet::stereo(), colvane::test::ChannelSet::stereo());
        host.prepare (rate);
        colvane::test::poll (proc);
    }

    void play (const std::vector<float>& amp, const std::vector<float>& di)
    {
        host.play ({ amp }, { di }, colvane::test::repeatSchedule (static_cast<int> (amp.size()), { 512 }));
    }
};

// The words of the texts drawn inside `area` at `scale`, each checked to lie whole within
// the area (no text cut, none past its edges).
juce::String wordsIn (Screen& s, juce::Rectangle<float> area, float scale, const std::string& what)
{
    juce::StringArray words;
    for (const auto& t : s.texts (scale))
    {
        if (! area.contains (t.box.getX(), std::max (t.box.getY(), area.getY())))
            continue;
        EXPECT_LE (t.box.getRight(), area.getRight() + 0.5f) << what << " at " << scale << ": \"" << t.text << "\" at " << t.box.toString();
        EXPECT_LE (t.box.getBottom(), area.getBottom() + 0.5f) << what << " at " << scale << ": \"" << t.text << "\" at " << t.box.toString();
        EXPECT_FALSE (t.text.containsChar (0x2026)) << what << " at " << scale << ": \"" << t.text << "\" was cut";
        words.addArray (colvane::test::wordsOf (t.text));
    }
    return words.joinIntoString (" ");
}

// The readout column (x 762..1024, y 8..184) at every editor scale; it must read the same at each.
juce::String readout (Screen& s, const std::string& what)
{
    const juce::Rectangle<float> column (762.0f, 8.0f, 262.0f, 176.0f);
    const auto shown = wordsIn (s, column, 1.0f, what);
    for (const float scale : { 0.75f, 1.25f, 1.5f })
        EXPECT_EQ (wordsIn (s, column, scale, what), shown) << what << " at " << scale;
    return shown;
}

// The middle column's panel title (the row above the plot, left of the tabs).
juce::String middleTitle (Screen& s)
{
    return wordsIn (s, { 334.0f, 8.0f, 250.0f, 16.0f }, 1.0f, "the middle title");
}

juce::String words (const std::string& sentence) { return colvane::test::wordsOf (juce::String::fromUTF8 (sentence.c_str())).joinIntoString (" "); }
} // namespace

// A MAP that gives no map while an earlier map is in force: the screen says so, with the
// analysis's own message, and shows the map it keeps as the earlier one (still DRIFT COMP's
// source). A save and reload shows the same; a project saved before keeps showing its map;
// a later map replaces the message.
TEST (ScreenWords, AMapThatGaveNoMapIsSaidOverTheEarlierMap)
{
    PlayedScreen s;
    s.view.page = 2;
    const auto earlier = songMap();
    s.publishMap (earlier);
    const auto before = readout (s, "the earlier map alone");
    ASSERT_TRUE (before.startsWith ("SONG MAP +1.20 ms")) << before;

    // Twelve seconds of another song's amp against the DI, stopped by MAP.
    const auto pair = colvane::test::unrelatedBassPair (12.0, rate, 1017, 5017);
    ASSERT_EQ (s.proc.requestMap(), EditorConnection::Request::started);
    s.play (pair.amp, pair.di);
    ASSERT_EQ (s.proc.stopMap(), EditorConnection::MapStop::recorded);
    colvane::test::poll (s.proc);
    ASSERT_TRUE (colvane::test::eventually ([&] { return ProcessorProbe::coordinator (s.proc).mapResultPending(); }));
    colvane::test::poll (s.proc);
    ASSERT_EQ (s.proc.mapTakeState(), MapState::idle);
    const auto said = s.proc.mapStatus();
    ASSERT_TRUE (said.isNotEmpty());
    EXPECT_EQ (s.proc.songMap(), earlier) << "the earlier map stays in force";

    const auto expected = "SONG MAP No new song map. " + colvane::test::wordsOf (said).joinIntoString (" ")
                          + " EARLIER MAP +1.20 ms, 3:20 DRIFT COMP off";
    EXPECT_EQ (readout (s, "after the MAP that gave no map"), expected);
    {
        // The longest message a MAP gives reads whole too, at every scale.
        const juce::String longest (colvane::mapNoConsistentDelayMessage ({}));
        ProcessorProbe::results (s.proc).setMapStatus (longest);
        EXPECT_EQ (readout (s, "the longest message"),
                   "SONG MAP No new song map. " + colvane::test::wordsOf (longest).joinIntoString (" ") + " EARLIER MAP +1.20 ms, 3:20 DRIFT COMP off");
        ProcessorProbe::results (s.proc).setMapStatus (said);
    }
    EXPECT_EQ (middleTitle (s), "EARLIER SONG MAP MID DELAY vs TIME");

    juce::MemoryBlock saved;
    s.proc.getStateInformation (saved);
    {
        Screen reloaded;
        reloaded.view.page = 2;
        reloaded.proc.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        EXPECT_EQ (readout (reloaded, "reloaded"), expected);
        EXPECT_EQ (middleTitle (reloaded), "EARLIER SONG MAP MID DELAY vs TIME");
    }
    {
        // The same project as a version that kept no message beside its map.
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
        ASSERT_NE (xml, nullptr);
        auto* map = xml->getChildByName ("Map");
        ASSERT_NE (map, nullptr);
        map->removeAttribute ("status");
        juce::MemoryBlock older;
        juce::AudioProcessor::copyXmlToBinary (*xml, older);
        Screen reloaded;
        reloaded.view.page = 2;
        reloaded.proc.setStateInformation (older.getData(), static_cast<int> (older.getSize()));
        EXPECT_EQ (readout (reloaded, "an older project"), before);
        EXPECT_EQ (middleTitle (reloaded), "SONG MAP MID DELAY vs TIME");
    }

    s.publishMap (songMap()); // a later MAP that gave a map
    EXPECT_EQ (readout (s, "a later map"), before);
}

// A song whose drift carries the delay beyond the map's 20 ms reach: the readout says
// from when the map no longer covers it, where the delay law crosses 20 ms, and never
// calls the song consistent; a drift that stays within reach reads as before.
TEST (ScreenWords, AMapThatCoversOnlyPartOfTheSongSaysWhichPart)
{
    struct Case
    {
        const char* what;
        double startMs, ppm;
        const char* covers; // "": the whole song
    };
    // 90 s songs: 16 ms + 54 ppm reaches 20 ms at 74.1 s (1:14); 22 ms - 54 ppm comes
    // within it at 37.0 s (0:37); 2 ms + 54 ppm ends at 6.9 ms.
    const Case cases[] = {
        { "late, leaving the reach", 16.0, 54.0, "up to 1:14" },
        { "early, leaving the reach", -16.0, -54.0, "up to 1:14" },
        { "late, entering the reach", 22.0, -54.0, "from 0:37 on" },
        { "within reach", 2.0, 54.0, "" },
    };
    for (const auto& c : cases)
    {
        colvane::test::BassLaw law;
        law.delayMs = [&c] (double t) { return c.startMs + c.ppm * 0.001 * t; };
        constexpr double mapRate = 12000.0;
        const auto song = colvane::test::bassPair (90.0, mapRate, 5, law);
        auto map = std::make_shared<colvane::AlignmentMap> (colvane::analyseMap (song.amp.data(), song.di.data(), song.amp.size(), mapRate, {}));
        ASSERT_TRUE (map->valid) << c.what << ": " << map->message;
        ASSERT_TRUE (map->driftReal) << c.what << ": " << map->message;

        Screen s;
        s.view.page = 2;
        s.publishMap (map);
        const auto shown = readout (s, c.what);
        if (*c.covers == 0)
        {
            EXPECT_FALSE (shown.contains ("COVERS")) << c.what << ": " << shown;
            EXPECT_TRUE (shown.endsWith ("Consistent along the song: one LEARN is enough.")) << c.what << ": " << shown;
            continue;
        }
        EXPECT_TRUE (shown.contains (juce::String ("COVERS ") + c.covers)) << c.what << ": " << shown;
        EXPECT_FALSE (shown.contains ("Consistent")) << c.what << ": " << shown;
        EXPECT_TRUE (shown.endsWith ("Line the tracks up in the session, then MAP again.")) << c.what << ": " << shown;
        // The map's own sentence names the same moment.
        std::string at;
        for (const auto& token : colvane::test::wordsOf (c.covers))
            if (token.containsChar (':'))
                at = token.toStdString();
        EXPECT_NE (map->message.find (at), std::string::npos) << c.what << ": " << map->message;
    }
}

// LEARN in Fine at 20 ms, then the latency set to 40 ms: the kept FIR was designed for 20 ms
// and does not play, so RESULT says so and how to bring it back instead of a gain; back at
// 20 ms it reads exactly as before.
TEST (ScreenWords, AFineCorrectionThatDoesNotPlayIsNotShownAsAligned)
{
    const auto fine = analysed ("fine");
    ASSERT_EQ (fine->verdict, Verdict::aligned) << fine->message;
    ASSERT_TRUE (fine->applied.fine);
    for (const bool driftRow : { false, true })
    {
        PlayedScreen s;
        auto r = std::make_shared<colvane::AnalysisResult> (*fine);
        if (driftRow) // the longest RESULT column: every row present
        {
            r->driftKnown = true;
            r->drift = 0.42;
        }
        colvane::test::setParam (s.proc, param::corrMode, 3.0f);
        auto& setup = ProcessorProbe::setup (s.proc);
        setup.keepFir (r->applied.taps, r->applied.centre, 20.0);
        ASSERT_GT (setup.fineVoice().generation, 0u) << "the FIR plays at 20 ms";
        s.publish (r);
        const auto aligned = readout (s, "aligned at 20 ms");
        ASSERT_TRUE (aligned.startsWith ("RESULT +")) << aligned;
        ASSERT_TRUE (aligned.contains ("Aligned:")) << aligned;

        colvane::test::setParam (s.proc, param::latency, 1.0f);
        colvane::test::poll (s.proc);
        ASSERT_EQ (s.proc.getLatencySamples(), 1920);
        ASSERT_EQ (setup.fineVoice().generation, 0u) << "the FIR is kept, not played, at 40 ms";
        const auto idle = readout (s, "learnt at 20 ms, at 40 ms");
        EXPECT_TRUE (idle.startsWith ("RESULT NOT PLAYING learnt at 20 ms, latency now 40 ms CONFIDENCE")) << idle;
        EXPECT_TRUE (idle.endsWith ("Press LEARN again, or set the latency back to 20 ms.")) << idle;
        EXPECT_FALSE (idle.contains ("Aligned")) << idle;
        EXPECT_FALSE (idle.contains (" dB between")) << idle;

        colvane::test::setParam (s.proc, param::latency, 0.0f);
        colvane::test::poll (s.proc);
        ASSERT_GT (setup.fineVoice().generation, 0u) << "the FIR plays again at 20 ms";
        EXPECT_EQ (readout (s, "back at 20 ms"), aligned);
    }
}

// A LEARN refused because the amp lies beyond reach is headed so, not as unrelated tracks;
// unrelated tracks and a confidence too low keep their headline. The headline follows the
// sentence, so a reloaded project reads the same.
TEST (ScreenWords, ARefusalForTheReachIsNotHeadedAsUnrelatedTracks)
{
    struct Case
    {
        const char* kind;
        const char* headline;
        const char* lead;
    };
    const Case cases[] = {
        { "beyondReach", "OUT OF REACH", "Beyond reach: the amp seems about 25.0 ms late" },
        { "unrelated", "NO RELATION", "No relation found between the two tracks" },
        { "unsure", "NO RELATION", "Confidence too low" },
    };
    for (const auto& c : cases)
    {
        const auto r = analysed (c.kind);
        ASSERT_EQ (r->verdict, Verdict::noRelation) << c.kind << ": " << r->message;
        ASSERT_EQ (r->message.rfind (c.lead, 0), 0u) << c.kind << ": " << r->message;

        Screen s;
        s.publish (r);
        const auto shown = readout (s, c.kind);
        EXPECT_TRUE (shown.startsWith (juce::String ("RESULT ") + c.headline + " CONFIDENCE")) << shown;
        EXPECT_TRUE (shown.endsWith (words (r->message))) << shown;

        s.proc.writeResultToState (*r);
        juce::MemoryBlock saved;
        s.proc.getStateInformation (saved);
        Screen reloaded;
        reloaded.proc.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        EXPECT_EQ (readout (reloaded, std::string (c.kind) + " reloaded"), shown);
    }
}
