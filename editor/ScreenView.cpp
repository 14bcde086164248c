/*
 * Draws the screen component and decides when it needs redrawing. A 20 Hz timer builds a Shown
 * snapshot of everything the processor drives, compares it with the last one and repaints only
 * when they differ. paint then fills the background, draws the energy plot in the left column, the
 * page picked by the LEVEL / WAVE / MAP tabs in the middle, and the matching readout on the right.
 * The mouse handlers change the hovered tab and the page and repaint at once: hoverTab is not part
 * of the snapshot, so the timer would never catch a hover change.
 */
#include "ScreenView.h"

#include "AnalysisRecords.h"
#include "MapAnalysis.h"
#include "ScreenDrawing.h"

using namespace screen;
using colvane::LearnState;
using colvane::MapState;
namespace param = colvane::param;

// Each of the four parameter IDs must exist in the tree, because the pointer getRawParameterValue
// returns is dereferenced here and kept as a reference for the view's lifetime.
ScreenView::ScreenView (EditorConnection& processor)
    : proc (processor),
      advanceValue (*processor.parameterTree().getRawParameterValue (param::advance)),
      learnSecValue (*processor.parameterTree().getRawParameterValue (param::learnSec)),
      confMinValue (*processor.parameterTree().getRawParameterValue (param::confMin)),
      driftCompValue (*processor.parameterTree().getRawParameterValue (param::driftComp))
{
    // The ANALYSING dots advance every 5 ticks, so at this rate they change four times a second.
    startTimerHz (20);
}

// Idle, and any state other than listening or analysing, falls through to the PRESS LEARN hint.
juce::StringArray ScreenView::learnHint (LearnState learnState)
{
    if (learnState == LearnState::listening)
        return { "LISTENING...", "keep the song playing" };
    if (learnState == LearnState::analysing)
        return { "ANALYSING...", "while the song plays" };
    return { "PRESS LEARN", "while the song plays" };
}

juce::StringArray ScreenView::mapHint (MapState mapState) const
{
    if (mapState == MapState::recorded)
        return { "ANALYSING" + dots(), "window after window" };
    if (mapState == MapState::recording)
        return { "RECORDING  " + clockText (static_cast<double> (proc.mapTakeSamples()) / std::max (proc.mapTakeRate(), 1.0)),
                 "play the whole song, then press STOP" };
    return { "PRESS MAP", "then play the whole song, DI and Amp" };
}

ScreenView::~ScreenView() { stopTimer(); }

float ScreenView::captureSeconds() const { return proc.learnTakeSeconds(); }

// tick / 5 % 3 + 1 gives one dot for ticks 0-4, two for 5-9, three for 10-14, then one again from
// 15.
juce::String ScreenView::dots() const { return juce::String::repeatedString (".", ((tick / 5) % 3) + 1); }

// Fields are filled only where the current paint uses them, so changes that are not drawn leave
// the snapshot unchanged and cause no repaint: progress outside listening, or the map and drift
// outside page 2.
ScreenView::Shown ScreenView::observe() const
{
    Shown s;
    s.page = page;
    s.learnState = proc.learnTakeState();
    s.mapState = proc.mapTakeState();
    // The dots only show while something analyses.
    s.dots = (s.learnState == LearnState::analysing || (page == 2 && s.mapState == MapState::recorded)) ? (tick / 5) % 3 : -1;
    if (s.learnState == LearnState::listening)
    {
        s.progress = proc.learnTakeProgress();
        s.learnSec = captureSeconds();
    }
    s.advance = advanceValue.load();
    s.confMin = confMinValue.load();
    s.result = proc.learnResult();
    s.fineIdle = proc.fineAtOtherLatency();
    if (page == 2)
    {
        s.driftComp = driftCompValue.load();
        s.driftActive = proc.driftCompensating();
        if (s.mapState == MapState::recording)
            s.mapSeconds = roundAway (static_cast<double> (proc.mapTakeSamples()) / std::max (proc.mapTakeRate(), 1.0));
        s.map = proc.songMap();
        s.mapMessage = proc.mapStatus();
    }
    return s;
}

void ScreenView::timerCallback()
{
    ++tick;
    auto now = observe();
    // The defaulted operator== compares the shared pointers by address, so a newly published
    // result or map repaints even when its contents equal the old ones.
    if (now == shown)
        return;
    shown = std::move (now);
    repaint();
}

void ScreenView::mouseMove (const juce::MouseEvent& e)
{
    // The cursor turns into a pointing hand only over a tab; a repaint follows only when the
    // hovered tab index actually changes.
    const int k = tabUnderMouse (columns (static_cast<float> (getWidth()), static_cast<float> (getHeight())).middle, e.position);
    setMouseCursor (k >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (k != hoverTab)
    {
        hoverTab = k;
        repaint();
    }
}

void ScreenView::mouseDown (const juce::MouseEvent& e)
{
    const int k = tabClicked (columns (static_cast<float> (getWidth()), static_cast<float> (getHeight())).middle, e.position);
    // Only a click on a tab changes the page; clicks anywhere else are ignored.
    if (k >= 0)
    {
        page = k;
        repaint();
    }
}

void ScreenView::paintHint (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& title, const juce::String& subLine)
{
    // The title is bottom-aligned in the upper half and the sub-line top-aligned in the lower
    // half, so they sit just around the middle; the half height is clamped so a collapsed area
    // gives no negative size.
    const float half = std::max (r.getHeight() / 2.0f, 0.0f);
    text (g, title, { r.getX(), r.getY() + 8.0f, r.getWidth(), half }, juce::Justification::centredBottom, monoBold (12.0f),
          a (Theme::cremeDoux, 0xe6));
    text (g, subLine, { r.getX(), r.getY() + r.getHeight() / 2.0f + 12.0f, r.getWidth(), half }, juce::Justification::centredTop,
          mono (10.5f), Theme::acier);
}

void ScreenView::paintEnergy (juce::Graphics& g, juce::Rectangle<float> left, const colvane::AnalysisResult* r)
{
    // With no plottable result the left column shows the LEARN state's two hint lines instead of
    // the plot.
    if (r == nullptr)
    {
        const auto hint = learnHint (proc.learnTakeState());
        paintHint (g, left, hint[0], hint[1]);
        return;
    }

    const float ph = plotHeight (static_cast<float> (getHeight()));
    const auto e = energyAxes (r->shiftMs, r->shiftDb, ph);
    const float x0 = EnergyAxes::x0, x1 = EnergyAxes::x0 + EnergyAxes::pw, bottom = e.bottom;
    const auto xTicks = e.xTicks();

    g.setColour (a (Theme::acier, 0x2e));
    for (const float t : xTicks)
        vline (g, e.xOf (t), plotTop, bottom);

    for (const float d : e.yTicks())
    {
        // The 0 dB line is drawn brighter than the other grid lines so the reference level stands
        // out.
        g.setColour (a (Theme::acier, d == 0.0f ? 0x80 : 0x2e));
        hline (g, e.yOf (d), x0, x1);
        text (g, juce::String (static_cast<int> (d)), { 10.0f, e.yOf (d) - 7.0f, 24.0f, 14.0f }, juce::Justification::centredRight,
              mono (9.5f), Theme::acier);
    }
    for (const float t : xTicks)
        text (g, juce::String (static_cast<int> (t)), { e.xOf (t) - 14.0f, bottom + 3.0f, 28.0f, 14.0f },
              juce::Justification::centred, mono (9.5f), Theme::acier);
    text (g, "ms", { 292.0f, 10.0f, 28.0f, 14.0f }, juce::Justification::centredRight, mono (9.5f), Theme::acier);

    // A restored state may carry curves of different lengths: draw the common part. The
    // axes hold every point of a true curve; points beyond them (only from a damaged
    // state, once the spans are clamped) are left out rather than drawn as spikes.
    const size_t n = std::min (r->shiftMs.size(), r->shiftDb.size());
    juce::Path curve;
    bool started = false;
    // Points that are not finite, or whose pixels fall more than half a pixel outside the plot,
    // are skipped; the next kept point then continues the same sub-path.
    for (size_t i = 0; i < n; ++i)
    {
        const float x = safePx (e.xOf (r->shiftMs[i])), y = safePx (e.yOf (r->shiftDb[i]));
        if (! std::isfinite (r->shiftMs[i]) || ! std::isfinite (r->shiftDb[i]) || x < x0 - 0.5f || x > x1 + 0.5f
            || y < plotTop - 0.5f || y > bottom + 0.5f)
            continue;
        if (started)
            curve.lineTo (x, y);
        else
            curve.startNewSubPath (x, y);
        started = true;
    }
    if (started)
    {
        // The fill closes the curve down to the bottom corners of the plot; the curve is then
        // stroked twice, wide and faint, then thin and solid, which makes the line glow.
        juce::Path area (curve);
        area.lineTo (x1, bottom);
        area.lineTo (x0, bottom);
        area.closeSubPath();
        g.setColour (a (Theme::laiton, 0x1f));
        g.fillPath (area);
        g.setColour (a (Theme::laiton, 0x59));
        g.strokePath (curve, juce::PathStrokeType (3.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        g.setColour (Theme::laiton);
        g.strokePath (curve, juce::PathStrokeType (1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    // A fine FIR correction, applied or best, is marked at 0 ms with a label; otherwise the marker
    // is the applied advance when the verdict is aligned and the best advance when it is not.
    if (r->applied.fine || r->best.fine)
    {
        g.setColour (Theme::creme);
        vline (g, e.xOf (0.0), plotTop, bottom);
        text (g, "fine correction (FIR)", { 46.0f, plotTop, 160.0f, 13.0f }, juce::Justification::centredLeft, mono (9.5f),
              Theme::creme);
    }
    else if (const double found = r->verdict == colvane::Verdict::aligned ? r->applied.advance : r->best.advance; std::isfinite (found))
    {
        // A project saved before the found correction was kept restores it as unknown
        // (not a number): no marker then, rather than one at a correction never measured.
        const float x = safePx (e.xOf (found));
        g.setColour (a (Theme::rouilleOrange, 0xe6));
        vline (g, x, plotTop, bottom);
        text (g, foundText (found), { markerLabelX (x), plotTop, 96.0f, 13.0f }, juce::Justification::centredLeft, mono (9.5f),
              Theme::rouilleOrange);
    }

    const float knob = advanceValue.load();
    // A non-finite knob value draws at 0, and the value is clamped to the axis span so the cursor
    // stays inside the plot: with a span of 5, a knob at 8 is drawn at 5.
    const float cx = e.xOf (std::clamp (std::isfinite (knob) ? knob : 0.0f, -e.span, e.span));
    g.setColour (Theme::creme);
    g.drawLine (cx, 50.0f, cx, bottom, 1.0f);
    juce::Path tri;
    tri.addTriangle (cx - 4.0f, bottom + 1.0f, cx + 4.0f, bottom + 1.0f, cx, bottom - 6.0f);
    g.fillPath (tri);
}

void ScreenView::paint (juce::Graphics& g)
{
    const float W = static_cast<float> (getWidth()), H = static_cast<float> (getHeight());

    // The vertical gradient is one colour per row: rows clear of the rounded corners are
    // filled as solid lines, which costs far less than a gradient fill of the whole view.
    const juce::ColourGradient ground (juce::Colour (0xff0a1124), 0.0f, 0.0f, ink, 0.0f, H, false);
    // Rows from 6 to H - 6 are plain one-pixel lines; with H = 200, rows 6 to 193 are filled that
    // way and rows 0-5 and 194-199 go through the clipped rounded fill below.
    const int corner = 6, rows = static_cast<int> (H);
    for (int y = corner; y < rows - corner; ++y)
    {
        g.setColour (ground.getColourAtPosition ((y + 0.5) / H));
        g.fillRect (0.0f, static_cast<float> (y), W, 1.0f);
    }
    {
        juce::Graphics::ScopedSaveState state (g);
        juce::RectangleList<int> ends;
        ends.addWithoutMerging ({ 0, 0, getWidth(), std::min (corner, rows) });
        ends.addWithoutMerging ({ 0, std::max (rows - corner, 0), getWidth(), std::min (corner, rows) });
        g.reduceClipRegion (ends);
        g.setGradientFill (ground);
        g.fillRoundedRectangle (0.0f, 0.0f, W, H, 6.0f);
    }
    {
        // Beyond its radius the glow is fully transparent: filling only its square gives
        // the same pixels at a fraction of the cost.
        juce::Graphics::ScopedSaveState state (g);
        // The clip is a box 1.6 H wide and 0.8 H tall centred on the top edge, which is exactly
        // the half of the radial glow that falls inside the view.
        g.reduceClipRegion (juce::Rectangle<float> (W / 2.0f - 0.8f * H, 0.0f, 1.6f * H, 0.8f * H).getSmallestIntegerContainer());
        g.setGradientFill (juce::ColourGradient (a (Theme::laiton, 0x12), W / 2.0f, 0.0f, a (Theme::laiton, 0x00), W / 2.0f, 0.8f * H, true));
        g.fillRoundedRectangle (0.0f, 0.0f, W, H, 6.0f);
    }

    const auto result = proc.learnResult();
    // Curves are plotted only while LEARN is idle, so during listening or analysing the hints take
    // their place, even though an older result still exists.
    const bool drawable = result != nullptr && proc.learnTakeState() == LearnState::idle && ! result->shiftDb.empty();
    const auto* plotted = drawable ? result.get() : nullptr;

    const auto c = columns (W, H);
    panel (g, c.left, "MIX ENERGY vs ADVANCE");
    paintEnergy (g, c.left, plotted);

    if (page == 0)
    {
        panel (g, c.middle, "LEVEL OF THE SUM  DI + AMP");
        paintPhase (g, c.middle, plotted);
    }
    else if (page == 1)
    {
        panel (g, c.middle, "THE NOTES IN TIME  DI vs AMP");
        paintWave (g, c.middle, drawable ? result : nullptr);
    }
    else
    {
        // A map shown under a later MAP's message is the earlier one.
        const auto map = proc.songMap();
        // The map panel is titled as an earlier map when a valid map exists while the processor
        // also reports a map status message.
        const bool earlier = map != nullptr && map->valid && proc.mapStatus().isNotEmpty();
        panel (g, c.middle, earlier ? "EARLIER SONG MAP  MID DELAY vs TIME" : "SONG MAP  MID DELAY vs TIME");
        paintMap (g, c.middle);
    }

    static const char* const names[] = { "LEVEL", "WAVE", "MAP" };
    for (int k = 0; k < 3; ++k)
    {
        const auto t = tabRect (c.middle, k);
        // A hovered tab lights halfway to the selected one, so that it reads as clickable.
        const bool hovered = page != k && hoverTab == k;
        // The selected tab is brightest, a hovered one is in between, and the others are dim ink.
        g.setColour (page == k ? a (Theme::laiton, 0x4c) : hovered ? a (Theme::laiton, 0x1f) : a (ink, 0x99));
        g.fillRoundedRectangle (t, 3.0f);
        g.setColour (a (Theme::laiton, page == k ? 0xcc : hovered ? 0x8c : 0x40));
        g.drawRoundedRectangle (t.getX() + 0.5f, 10.5f, std::max (t.getWidth() - 1.0f, 0.0f), 14.0f, 3.0f, 1.0f);
        text (g, names[k], t, juce::Justification::centred, monoBold (9.0f),
              page == k ? Theme::creme : hovered ? Theme::cremeDoux : Theme::acier);
    }

    // The readout column receives the result even when it is not plotted, so the readout does not
    // depend on LEARN being idle.
    if (page == 2)
        paintMapReadout (g, c.readout);
    else
        paintReadout (g, c.readout, result.get());

    // Faint scanlines are drawn every 3 px from y = 2 over everything else.
    g.setColour (juce::Colour (0x1a000000));
    for (int y = 2; static_cast<float> (y) < H; y += 3)
        hline (g, y, 0.0f, W);
}
