// What the screen writes, read back glyph by glyph: its texts never overlap one another,
// the found correction's marker survives a save and reload, a refusal shows no figures,
// and the listening readout counts against the take's own length.
#include "Analyse.h"
#include "MapAnalysis.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScreenView.h"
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
