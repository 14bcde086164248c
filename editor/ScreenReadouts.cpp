/*
 * Turns an analysis result or a song map into readout texts, and draws the right-hand readout
 * column. describeResult and describeMap build a headline, rows and a closing message;
 * coveredPart, listenText and heardText each compose a single line. paintReadout and
 * paintMapReadout first check the take state and show progress while listening, recording or
 * analysing. Next, a placeholder appears when there is nothing to show; otherwise the description
 * is laid out top down. Layout goes through a TextArea that hands out strips until the column is
 * used up.
 */
#include "ScreenReadouts.h"

#include "AnalysisRecords.h"
#include "LearnVerdict.h"
#include "MapAnalysis.h"
#include "MapSummary.h"
#include "ScreenDrawing.h"
#include "ScreenView.h"

using namespace screen;
using colvane::LearnState;
using colvane::MapState;
using colvane::Verdict;

namespace screen
{
// When an aligned result was applied as a fine correction and fineIdle holds latencies, the
// readout says it is not playing, giving both the latency it was learnt at and the one in force.
// Otherwise the headline depends on the verdict, and the rows list levels, band, source and the
// applied correction.
ResultReadout describeResult (const colvane::AnalysisResult& r, std::optional<EditorConnection::FineLatencies> fineIdle)
{
    ResultReadout o;
    o.aligned = r.verdict == Verdict::aligned;
    if (o.aligned && r.applied.fine && fineIdle)
    {
        // What was learnt, said as not playing, and how to bring it back.
        auto shown = describeResult (r);
        shown.aligned = false;
        shown.headline = "NOT PLAYING";
        shown.band = "learnt at " + integerText (fineIdle->learntAtMs) + " ms, latency now " + integerText (fineIdle->inForceMs) + " ms";
        shown.message = "Press LEARN again, or set the latency back to " + integerText (fineIdle->learntAtMs) + " ms.";
        shown.messageColour = warningText;
        return shown;
    }
    // Aligned shows the signed gain to one decimal (2.34 gives "+2.3 dB"); any verdict not listed,
    // messageOnly included, shows "-".
    switch (r.verdict)
    {
        case Verdict::aligned: o.headline = plusFixed (r.gain, 1) + " dB"; break;
        // Too far apart is no word on whether the tracks are related.
        case Verdict::noRelation: o.headline = colvane::refusedForReach (r) ? "OUT OF REACH" : "NO RELATION"; break;
        case Verdict::inPhase: o.headline = "NO GAIN"; break;
        default: o.headline = "-"; break;
    }
    if (o.aligned)
        o.band = "between " + integerText (r.bandLo) + " and " + integerText (r.bandHi) + " Hz, equal levels";
    // Confidence is set for every verdict; paintReadout leaves it out for messageOnly.
    o.confidence = fixed (r.confidence, 2);

    // Every result row is cream; rows are shown in the order they are pushed.
    const auto row = [&o] (const char* label, const juce::String& value) { o.rows.push_back ({ label, value, Theme::creme }); };
    row ("YOUR LEVELS", plusFixed (r.mixReal, 1) + " dB  25-2500 Hz");
    // A useful band whose top is at or below zero reads as "none".
    row ("USEFUL BAND", r.usefulHi <= 0.0 ? juce::String ("none")
                                          : integerText (r.usefulLo) + " - " + integerText (r.usefulHi) + " Hz");
    // Only sources 1 and 2 are named; any other value shows "-".
    row ("SOURCE", r.source == 1 ? "simulation / render" : r.source == 2 ? "recorded amp" : "-");
    // An aligned result shows either the applied advance, marked "inverted" when polarity is
    // flipped, or for a fine correction the size of the mids shift.
    if (o.aligned && ! r.applied.fine)
        row ("ADVANCE", fixed (r.applied.advance, 2) + " ms" + (r.applied.invert ? "  inverted" : ""));
    if (o.aligned && r.applied.fine)
        row ("CORRECTION", "fine, mids moved " + fixed (std::fabs (r.midShift), 2) + " ms");
    // Drift is listed only when it is known and larger than 0.05 ms in size.
    if (r.driftKnown && std::fabs (r.drift) > 0.05)
        row ("DRIFT", fixed (r.drift, 2) + " ms over the pass");

    o.message = juce::String (r.message);
    o.messageColour = o.aligned ? Theme::cremeDoux : warningText;
    return o;
}

// The rows are SONG, SPREAD, DRIFT, an optional COVERS, DRIFT COMP and OUT OF LINE, then up to
// three passage ranges (two when COVERS is present), so eight rows at most. The advice ranks
// passages first, then partial coverage, then consistency.
MapReadout describeMap (const colvane::AlignmentMap& m, float driftComp, bool driftActive)
{
    MapReadout o;
    o.headline = plusFixed (m.offset, 2) + " ms";
    // A zero offset reads as late.
    o.subLine = m.offset >= 0.0 ? "the Amp is late against the DI (mids)" : "the Amp is early against the DI (mids)";
    const auto row = [&o] (const char* label, const juce::String& value, juce::Colour c) { o.rows.push_back ({ label, value, c }); };
    row ("SONG", clockText (m.duration) + ", " + juce::String (m.used) + " windows", Theme::creme);
    row ("SPREAD", fixed (m.spread, 3) + " ms around the line", Theme::creme);
    if (m.driftReal)
        row ("DRIFT", fixed (m.drift, 2) + " ms, " + integerText (std::fabs (m.slope) * 1000.0) + " ppm", Theme::rouilleOrange);
    else
        row ("DRIFT", "none seen", Theme::creme);
    const auto covered = coveredPart (m);
    if (covered.isNotEmpty())
        row ("COVERS", covered, Theme::rouilleOrange);
    // The parameter counts as on above 0.5; the row is highlighted only when it is on and
    // compensation is running.
    const bool on = driftComp > 0.5f;
    row ("DRIFT COMP", on && driftActive ? "following it" : on ? "needs a LEARN first" : "off",
         on && driftActive ? Theme::laiton : Theme::acier);
    const auto count = m.passages.size();
    // The count is pluralised from two up: "1 passage", "3 passages".
    row ("OUT OF LINE",
         count == 0 ? juce::String ("none") : juce::String (static_cast<juce::int64> (count)) + " passage" + (count >= 2 ? "s" : ""),
         count > 0 ? Theme::rouilleOrange : Theme::creme);
    // The column holds eight rows: with the COVERS row, the first two time ranges.
    for (size_t i = 0; i < std::min<size_t> (count, covered.isNotEmpty() ? 2 : 3); ++i)
        row ("", clockText (m.passages[i].beginSec) + " - " + clockText (m.passages[i].endSec), Theme::rouilleOrange);
    if (count > 0)
    {
        o.advice = "Redo the render rather than correcting passage by passage.";
        o.adviceColour = warningText;
    }
    else if (covered.isNotEmpty())
    {
        // The song is consistent only as far as the map could see.
        o.advice = "Line the tracks up in the session, then MAP again.";
        o.adviceColour = warningText;
    }
    else
    {
        o.advice = "Consistent along the song: one LEARN is enough.";
        o.adviceColour = Theme::cremeDoux;
    }
    return o;
}

// Solves offset + slope * (t - centre) = bound for the times the line enters and leaves the map's
// reach. With reach 10, offset 0, slope 0.01, centre 100 and duration 3000, it enters at -900
// (before the song) and leaves at 1100, which gives "up to 18:20".
juce::String coveredPart (const colvane::AlignmentMap& m)
{
    // Where the map's line crosses the bound of its reach within the song, as the map's own
    // sentence says it: only a real drift carries the delay out of the range.
    const double reach = colvane::mapReachMs (colvane::MapSettings {});
    // No real drift, a zero or non-finite slope, a non-finite offset or centre, or a duration or
    // reach that is not positive (NaN included) gives the empty text.
    if (! m.driftReal || ! std::isfinite (m.slope) || m.slope == 0.0 || ! std::isfinite (m.offset) || ! std::isfinite (m.centre)
        || ! (m.duration > 0.0) || ! (reach > 0.0))
        return {};
    // With a falling line the delay enters at +reach and leaves at -reach, so the bound's sign
    // follows the slope.
    const double bound = m.slope > 0.0 ? reach : -reach;
    const double enters = m.centre + (-bound - m.offset) / m.slope, leaves = m.centre + (bound - m.offset) / m.slope;
    // A crossing at exactly 0 or at the duration counts as outside the song.
    const bool until = enters > 0.0 && enters < m.duration, from = leaves > 0.0 && leaves < m.duration;
    if (until && from)
        return clockText (enters) + " - " + clockText (leaves);
    if (until)
        return "from " + clockText (enters) + " on";
    if (from)
        return "up to " + clockText (leaves);
    // With neither crossing inside the song there is nothing to report.
    return {};
}

juce::String listenText (float progress, float learnSec)
{
    // Progress 0.25 of an 8 s capture gives "2.0 / 8.0 s".
    return fixed (static_cast<double> (progress) * learnSec, 1) + " / " + fixed (learnSec, 1) + " s";
}

juce::String heardText (double mapCount, double decimatedRate)
{
    // The sample count is turned into seconds, with a rate below 1 taken as 1 so zero never
    // divides: 480000 samples at 4000 per second gives "2:00 of the song heard".
    return clockText (mapCount / std::max (decimatedRate, 1.0)) + " of the song heard";
}
} // namespace screen

namespace
{
// The readout's text area, from which strips are taken top down.
struct TextArea
{
    // The space still free; take() moves its top down.
    juce::Rectangle<float> c;

    // 12 px side margins and 21 px at the top for the panel title; sizes never go below zero.
    explicit TextArea (juce::Rectangle<float> column)
        : c (column.getX() + 12.0f, column.getY() + 21.0f, std::max (column.getWidth() - 24.0f, 0.0f),
             std::max (column.getHeight() - 21.0f, 0.0f))
    {
    }

    juce::Rectangle<float> take (float h)
    {
        // A strip larger than what is left gets only the rest, so strips never spill below the
        // column; once it is full, every strip has zero height.
        const float got = std::min (h, c.getHeight());
        juce::Rectangle<float> strip (c.getX(), c.getY(), c.getWidth(), got);
        c.setY (c.getY() + got);
        c.setHeight (c.getHeight() - got);
        return strip;
    }

    // A 13 px row: the label gets at most 92 px, and the value starts 92 px in.
    void row (juce::Graphics& g, const juce::String& label, const juce::String& value, juce::Colour colour)
    {
        const auto s = take (13.0f);
        const float lw = std::min (s.getWidth(), 92.0f);
        text (g, label, s.withWidth (lw), juce::Justification::centredLeft, monoBold (9.5f), Theme::acierClair);
        text (g, value, { s.getX() + 92.0f, s.getY(), std::max (s.getWidth() - 92.0f, 0.0f), s.getHeight() },
              juce::Justification::centredLeft, mono (10.0f), colour);
    }

    // Takes 2 px, then draws the line at the new top, just above whatever follows.
    void separator (juce::Graphics& g)
    {
        take (2.0f);
        g.setColour (a (Theme::laiton, 0x33));
        hline (g, c.getY(), c.getX(), c.getRight());
    }

    // Draws into all the remaining space, dy below its top, without taking it: at most lines
    // lines, with glyphs squeezed down to 85% width before the text is cut. It is meant as the
    // column's last element.
    void fitted (juce::Graphics& g, const juce::String& s, float dy, int lines, juce::Colour colour)
    {
        g.setFont (Theme::legible (g, mono (9.5f)));
        g.setColour (colour);
        g.drawFittedText (s, juce::Rectangle<int> (juce::roundToInt (c.getX()), juce::roundToInt (c.getY() + dy),
                                                   juce::roundToInt (c.getWidth()), juce::roundToInt (c.getHeight())),
                          juce::Justification::topLeft, lines, 0.85f);
    }
};
} // namespace

// Draws the RESULT column. Analysing and listening states come first, then the placeholder for no
// result, then the described result, with messageOnly cut short after its message.
void ScreenView::paintReadout (juce::Graphics& g, juce::Rectangle<float> column, const colvane::AnalysisResult* r)
{
    panel (g, column, "RESULT");
    TextArea t (column);
    const auto state = proc.learnTakeState();
    if (state == LearnState::analysing)
    {
        text (g, "ANALYSING" + dots(), t.take (22.0f), juce::Justification::centredLeft, monoBold (14.0f), Theme::laiton);
        return;
    }
    if (state == LearnState::listening)
    {
        text (g, "LISTENING", t.take (22.0f), juce::Justification::centredLeft, monoBold (14.0f), Theme::laiton);
        const float progress = proc.learnTakeProgress();
        const float learnSec = captureSeconds();
        const auto bar = t.take (12.0f);
        g.setColour (juce::Colour (0x80000000));
        g.fillRoundedRectangle (bar, 3.0f);
        g.setColour (Theme::laiton);
        // A NaN progress leaves the bar empty; otherwise the fill is clamped to the bar's width.
        const float fill = std::isfinite (progress) ? std::clamp (bar.getWidth() * progress, 0.0f, bar.getWidth()) : 0.0f;
        g.fillRoundedRectangle (bar.withWidth (fill), 3.0f);
        text (g, listenText (progress, learnSec), t.take (18.0f).translated (0.0f, 4.0f), juce::Justification::centredLeft,
              mono (10.5f), Theme::cremeDoux);
        text (g, "Both tracks must play.", t.take (18.0f).translated (0.0f, 6.0f), juce::Justification::centredLeft, mono (10.0f),
              Theme::acier);
        return;
    }
    // With no result, or one with an empty message, a placeholder and the track setup hint are
    // shown.
    if (r == nullptr || r->message.empty())
    {
        text (g, "No analysis yet.", t.take (22.0f), juce::Justification::centredLeft, monoBold (12.0f), Theme::cremeDoux);
        g.setFont (mono (10.5f));
        g.setColour (Theme::acier);
        g.drawFittedText ("Amp on the track,\nDI on the side-chain.",
                          juce::Rectangle<float> (t.c.getX(), t.c.getY(), t.c.getWidth(), std::min (t.c.getHeight(), 34.0f)).toNearestInt(),
                          juce::Justification::topLeft, 2, 1.0f);
        return;
    }

    // The latencies passed here switch an idle fine correction to the NOT PLAYING readout.
    const auto o = describeResult (*r, proc.fineAtOtherLatency());
    // Aligned headlines are large and in laiton; all others are smaller and in orange.
    text (g, o.headline, t.take (26.0f), juce::Justification::centredLeft, monoBold (o.aligned ? 22.0f : 16.0f),
          o.aligned ? Theme::laiton : Theme::rouilleOrange);
    text (g, o.band, t.take (14.0f), juce::Justification::centredLeft, mono (10.0f), Theme::cremeDoux);
    if (r->verdict == Verdict::messageOnly)
    {
        // Nothing was measured (a refusal, too short or too quiet a take): the message
        // alone, no confidence or levels of a measurement that never happened.
        t.separator (g);
        t.fitted (g, o.message, 3.0f, 3, o.messageColour);
        return;
    }

    // A 20 px confidence strip: label up to 92 px, then the track, leaving 46 px for the number.
    const auto s = t.take (20.0f);
    const float lw = std::min (s.getWidth(), 92.0f);
    text (g, "CONFIDENCE", { s.getX(), s.getY() + 2.0f, lw, s.getHeight() }, juce::Justification::centredLeft, monoBold (10.0f),
          Theme::acierClair);
    const juce::Rectangle<float> track (s.getX() + lw, s.getY() + 7.0f, std::max (s.getWidth() - lw - 46.0f, 0.0f),
                                        std::max (s.getHeight() - 10.0f, 0.0f));
    g.setColour (juce::Colour (0x80000000));
    g.fillRoundedRectangle (track, 3.0f);
    const float confMin = confMinValue.load();
    // A NaN confidence counts as 0; the bar's width is clamped to 0..1 of the track.
    const double conf = std::isfinite (r->confidence) ? r->confidence : 0.0;
    g.setColour (conf >= confMin ? Theme::laiton : Theme::rouilleOrange);
    g.fillRoundedRectangle (track.withWidth (std::max (static_cast<float> (std::clamp (conf, 0.0, 1.0)) * track.getWidth(), 0.0f)), 3.0f);
    g.setColour (a (Theme::creme, 0xb2));
    // A tick at confMin of the track's width marks the threshold that turns the bar from orange to
    // laiton.
    vline (g, track.getX() + confMin * track.getWidth(), track.getY() - 2.0f, track.getBottom() + 2.0f);
    text (g, o.confidence, { track.getRight() + 4.0f, s.getY() + 2.0f, 42.0f, s.getHeight() }, juce::Justification::centredLeft,
          monoBold (11.0f), Theme::creme);

    // A 3 px gap under the confidence strip before the rows.
    t.take (3.0f);
    for (const auto& row : o.rows)
        t.row (g, row.label, row.value, row.colour);
    t.separator (g);
    t.fitted (g, o.message, 3.0f, 3, o.messageColour);
}

// Draws the SONG MAP column. Analysing and recording states come first, then a placeholder with
// any status message when there is no valid map. A status message beside a valid map shows that
// message over a short summary of the earlier map; otherwise the full map readout is shown.
void ScreenView::paintMapReadout (juce::Graphics& g, juce::Rectangle<float> column)
{
    panel (g, column, "SONG MAP");
    TextArea t (column);
    const auto state = proc.mapTakeState();
    // The recorded state means the take is waiting for analysis.
    if (state == MapState::recorded)
    {
        text (g, "ANALYSING" + dots(), t.take (22.0f), juce::Justification::centredLeft, monoBold (14.0f), Theme::laiton);
        return;
    }
    if (state == MapState::recording)
    {
        text (g, "RECORDING", t.take (22.0f), juce::Justification::centredLeft, monoBold (14.0f), Theme::laiton);
        text (g, heardText (static_cast<double> (proc.mapTakeSamples()), proc.mapTakeRate()), t.take (18.0f),
              juce::Justification::centredLeft, mono (10.5f), Theme::cremeDoux);
        g.setFont (mono (10.0f));
        g.setColour (Theme::acier);
        g.drawFittedText ("Play the song from the start to the\nend with both tracks, then press STOP.\nIt also stops by itself when the\nplayback stops.",
                          juce::Rectangle<float> (t.c.getX(), t.c.getY() + 6.0f, t.c.getWidth(), std::min (t.c.getHeight(), 60.0f)).toNearestInt(),
                          juce::Justification::topLeft, 4, 1.0f);
        return;
    }

    const auto map = proc.songMap();
    if (map == nullptr || ! map->valid)
    {
        text (g, "No song analysis yet.", t.take (22.0f), juce::Justification::centredLeft, monoBold (12.0f), Theme::cremeDoux);
        const auto message = proc.mapStatus();
        if (message.isNotEmpty())
            t.fitted (g, message, 6.0f, 6, warningText);
        else
            t.fitted (g, "MAP records both tracks while the song plays, then\nmeasures the mids window after window: global\nshift, clock drift and edited passages.",
                      6.0f, 6, Theme::acier);
        return;
    }

    const auto o = describeMap (*map, driftCompValue.load(), proc.driftCompensating());
    if (const auto message = proc.mapStatus(); message.isNotEmpty())
    {
        // The latest MAP gave no map: what it said, then the earlier map that stays in force,
        // in two rows at the foot of the column.
        text (g, "No new song map.", t.take (22.0f), juce::Justification::centredLeft, monoBold (12.0f), Theme::cremeDoux);
        // Two 13 px rows plus the 2 px separator, kept free at the foot of the column.
        const float rows = 2.0f * 13.0f + 2.0f;
        // A second area covering only the space above that reserve, so the wrapped message cannot
        // run into the rows below.
        TextArea said { juce::Rectangle<float> {} };
        said.c = t.c.withHeight (std::max (t.c.getHeight() - rows, 0.0f));
        said.fitted (g, message, 6.0f, 6, warningText);
        // t skips the same height, so its separator and rows land in the reserve.
        t.take (std::max (t.c.getHeight() - rows, 0.0f));
        t.separator (g);
        t.row (g, "EARLIER MAP", o.headline + ", " + clockText (map->duration), Theme::acier);
        // Of the description's rows, only DRIFT COMP is repeated.
        for (const auto& row : o.rows)
            if (row.label == "DRIFT COMP")
                t.row (g, row.label, row.value, row.colour);
        return;
    }
    text (g, o.headline, t.take (26.0f), juce::Justification::centredLeft, monoBold (22.0f), Theme::laiton);
    text (g, o.subLine, t.take (14.0f), juce::Justification::centredLeft, mono (10.0f), Theme::cremeDoux);
    // A 5 px gap between the sub-line and the rows.
    t.take (5.0f);
    for (const auto& row : o.rows)
        t.row (g, row.label, row.value, row.colour);
    t.separator (g);
    t.fitted (g, o.advice, 3.0f, 3, o.adviceColour);
}
