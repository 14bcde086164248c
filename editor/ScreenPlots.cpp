/*
 * Draws the three middle-column plots: LEVEL (the summed level of two equal tracks against
 * frequency, from a result's before and after phases), WAVE (DI and amp waveforms in two stacked
 * rows) and MAP (delay per window along the song, with the fitted line and out-of-line passages).
 * Positions, ticks and clamps come from the screen namespace helpers. Parallel series are read
 * only up to the shortest of them, and each point is checked before use, since a restored state
 * may hold anything. WAVE curves are rendered once into an image cached by waveLayer, and
 * paintWave draws the grid and labels around it.
 */
#include "AnalysisRecords.h"
#include "MapAnalysis.h"
#include "ScreenDrawing.h"
#include "ScreenView.h"

using namespace screen;

namespace
{
// Curved joints and rounded ends, so a thick polyline shows no spikes at sharp turns.
const juce::PathStrokeType roundStroke (float width)
{
    return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

// Non-finite samples are drawn on the row's centre line.
float finiteOr0 (float v) { return std::isfinite (v) ? v : 0.0f; }

// Phases are angles of -180..180 degrees; a point outside came from a damaged state.
bool phasePoint (const colvane::AnalysisResult& r, size_t i, const LevelSpan& span)
{
    // Half a degree of slack past 180 keeps angles lying at the wrap point; NaN and infinities
    // fail isfinite.
    const auto angle = [] (float p) { return std::isfinite (p) && std::fabs (p) <= 180.5f; };
    // A point counts only if its frequency lies within the span, bounds included, and both its
    // before and after angles pass.
    return span.fLo <= r.phHz[i] && r.phHz[i] <= span.fHi && angle (r.phBefore[i]) && angle (r.phAfter[i]);
}

// The waveforms are divided by their common peak; values beyond it or not numbers mean a
// damaged state, whose curves are not drawn rather than drawn as a wall of spikes.
bool waveUsable (const std::vector<float>& v, size_t n)
{
    // The comparison is negated so that NaN, for which every comparison is false, also fails.
    for (size_t i = 0; i < n; ++i)
        if (! (std::fabs (v[i]) <= 1.001f))
            return false;
    return true;
}

// A 12 x 2 px bar in the curve's colour.
void legendSwatch (juce::Graphics& g, float x, float y, juce::Colour c)
{
    g.setColour (c);
    g.fillRect (x, y, 12.0f, 2.0f);
}

// A plot's legend, right-aligned in the strip between the panel's title row (and the tabs)
// and the plot's top: inside the plot it would hide the curves it names.
void legendStrip (juce::Graphics& g, float right, std::initializer_list<juce::Colour> colours,
                  std::initializer_list<const char*> names, std::initializer_list<float> widths)
{
    // The strip is always 128 px wide and ends 4 px left of right, spanning y 26..36, just above
    // plotTop at 36.
    const juce::Rectangle<float> legend (right - 132.0f, 26.0f, 128.0f, 10.0f);
    g.setColour (a (ink, 0xcc));
    g.fillRoundedRectangle (legend, 3.0f);
    // Each entry takes 15 px for swatch and gap, then its text width, then 3 px: with widths 44
    // and 44, the second entry starts 62 px after the first.
    float x = legend.getX() + 6.0f;
    auto c = colours.begin();
    auto w = widths.begin();
    // Names, colours and widths are walked in step, so colours and widths must hold at least as
    // many entries as names.
    for (const char* name : names)
    {
        legendSwatch (g, x, legend.getY() + 4.0f, *c);
        // The name is drawn fully opaque, so a translucent legend colour such as the WAVE plot's
        // DI still reads as text.
        text (g, name, { x + 15.0f, legend.getY() - 2.0f, *w, 14.0f }, juce::Justification::centredLeft, mono (9.5f),
              c->withAlpha (1.0f));
        x += 15.0f + *w + 3.0f;
        ++c;
        ++w;
    }
}
} // namespace

// Draws the LEVEL plot on a log-frequency axis over the result's useful band. The y axis maps -18
// dB at the bottom to +7 dB at the top: yOf(db) = bottom - (db + 18) * ph / 25, so with ph 250 the
// 0 dB line sits 180 px above bottom.
void ScreenView::paintPhase (juce::Graphics& g, juce::Rectangle<float> middle, const colvane::AnalysisResult* r)
{
    if (r == nullptr || r->phHz.empty())
        return;
    const float ph = plotHeight (static_cast<float> (getHeight()));
    const float bottom = plotTop + ph;
    // The plot starts at x 380 and takes the middle width less 24 px of margins and 34 px of axis
    // labels, never less than zero.
    const float lx = 380.0f, lw = std::max (std::max (middle.getWidth() - 24.0f, 0.0f) - 34.0f, 0.0f), right = lx + lw;

    const auto span = levelSpan (r->usefulLo, r->usefulHi);
    if (! span.usable())
        return; // no frequency axis to draw along
    // The common length of the three series; indices past it are never read.
    const size_t n = std::min ({ r->phHz.size(), r->phBefore.size(), r->phAfter.size() });
    int points = 0;
    for (size_t i = 0; i < n; ++i)
        if (phasePoint (*r, i, span))
            ++points;
    // A path needs two points; with fewer, nothing of the plot is drawn, not even the grid.
    if (points < 2)
        return;

    // usable() ensures fHi > fLo, so lnSpan is positive and xOf maps fLo to lx and fHi to right;
    // with a 20..1000 Hz span, 141 Hz lands at about half the width.
    const double lnSpan = std::log (static_cast<double> (span.fHi) / span.fLo);
    const auto xOf = [&] (double f) { return static_cast<float> (lx + lw * std::log (f / span.fLo) / lnSpan); };
    const auto yOf = [&] (double db) { return static_cast<float> (bottom - (db + 18.0) * ph / 25.0); };

    // Faint shading below the 0 dB line, where the sum is quieter than one track alone.
    g.setColour (a (Theme::rouilleOrange, 0x12));
    g.fillRect (juce::Rectangle<float> (lx, yOf (0.0), lw, std::max (bottom - yOf (0.0), 0.0f)));

    // Gridlines every 6 dB: +6 (the "max") and 0 ("one track alone") are dashed, the rest are
    // plain.
    for (const int d : { 6, 0, -6, -12, -18 })
    {
        if (d == 6 || d == 0)
        {
            g.setColour (d == 6 ? a (Theme::laiton, 0x73) : a (Theme::creme, 0x73));
            const float dash[] = { 4.0f, 3.0f };
            g.drawDashedLine ({ lx, yOf (d), right, yOf (d) }, dash, 2, 1.0f);
        }
        else
        {
            g.setColour (a (Theme::acier, 0x2e));
            hline (g, yOf (d), lx, right);
        }
        // Only positive values get a "+", so the labels read +6, 0, -6, -12, -18.
        text (g, (d > 0 ? "+" : "") + juce::String (d), { 335.0f, yOf (d) - 7.0f, 32.0f, 14.0f }, juce::Justification::centredRight,
              mono (9.5f), Theme::acier);
    }
    // below the panel's title row, as the MAP plot's unit is: in the row it would sit on the title
    text (g, "dB", { 335.0f, 22.0f, 32.0f, 13.0f }, juce::Justification::centredRight, mono (9.5f), Theme::acier);
    text (g, "max", { lx + 3.0f, yOf (6.0) - 14.0f, 40.0f, 12.0f }, juce::Justification::centredLeft, mono (9.0f),
          a (Theme::laiton, 0xcc));
    text (g, "one track alone", { lx + 3.0f, yOf (0.0) - 14.0f, 90.0f, 12.0f }, juce::Justification::centredLeft, mono (9.0f),
          a (Theme::creme, 0xb2));

    // frequencyTicks returns only ticks inside the span, already placed at x; only some of them
    // carry a label.
    for (const auto& t : frequencyTicks (span, lx, lw))
    {
        g.setColour (a (Theme::acier, 0x2e));
        vline (g, t.x, plotTop, bottom);
        if (t.labelled)
            text (g, frequencyLabel (t.hz), { t.x - 16.0f, bottom + 3.0f, 32.0f, 14.0f }, juce::Justification::centred, mono (9.5f),
                  Theme::acier);
    }
    text (g, "Hz", { middle.getRight() - 34.0f, bottom + 3.0f, 28.0f, 14.0f }, juce::Justification::centredRight, mono (9.5f),
          Theme::acier);

    // One subpath through the accepted points in index order; a rejected index is skipped, so the
    // gap is bridged by a straight segment.
    const auto curve = [&] (const std::vector<float>& phase) {
        juce::Path p;
        bool first = true;
        for (size_t i = 0; i < n; ++i)
        {
            if (! phasePoint (*r, i, span))
                continue;
            const float x = xOf (r->phHz[i]), y = yOf (sumLevel (phase[i]));
            if (first)
                p.startNewSubPath (x, y);
            else
                p.lineTo (x, y);
            first = false;
        }
        return p;
    };
    const auto after = curve (r->phAfter), before = curve (r->phBefore);

    // The band runs forward along the after curve, then back along the before curve from the last
    // index, and is closed; filling it shades the difference between the curves.
    juce::Path band (after);
    // j-- > 0 counts from n - 1 down to 0 without wrapping the unsigned index.
    for (size_t j = n; j-- > 0;)
        if (phasePoint (*r, j, span))
            band.lineTo (xOf (r->phHz[j]), yOf (sumLevel (r->phBefore[j])));
    band.closeSubPath();
    g.setColour (a (Theme::laiton, 0x33));
    g.fillPath (band);

    // Each curve is stroked twice: a wide halo at alpha 0x4c, then the 1.8 px line on top.
    const auto strokeLevel = [&g] (const juce::Path& p, juce::Colour c) {
        g.setColour (a (c, 0x4c));
        g.strokePath (p, roundStroke (4.0f));
        g.setColour (c);
        g.strokePath (p, roundStroke (1.8f));
    };
    // The before curve goes first, so the after curve lies over it where they cross.
    strokeLevel (before, beforeColour);
    strokeLevel (after, Theme::laiton);

    legendStrip (g, right, { beforeColour, Theme::laiton }, { "before", "after" }, { 44.0f, 44.0f });
}

namespace
{
// Row k starts half * k below plotTop; each row keeps a 3 px gap under it.
struct WaveRows
{
    float px, pw, half;
    juce::Rectangle<float> area (int k) const { return { px, plotTop + half * static_cast<float> (k), pw, std::max (half - 3.0f, 0.0f) }; }
};

WaveRows waveRows (juce::Rectangle<float> middle, float viewHeight)
{
    // Rows start at x 346, span the middle width less 24 px, and each takes half the plot height.
    return { 346.0f, std::max (middle.getWidth() - 24.0f, 0.0f), plotHeight (viewHeight) / 2.0f };
}

// Row 0 (before) and row 1 (after) colours, also used for their bands, halos and labels.
const juce::Colour waveColours[] = { beforeColour, Theme::laiton };
} // namespace

// Returns the cached WAVE curve image. It is rebuilt only when the result pointer, the middle
// rectangle, the view height or the scale changes. The key fields are stored before any check, so
// a failed build is also cached until one of them changes. On every early return the image is
// invalid, which paintWave reads as nothing to draw.
const ScreenView::WaveLayer& ScreenView::waveLayer (juce::Rectangle<float> middle, float scale,
                                                    const std::shared_ptr<const colvane::AnalysisResult>& result)
{
    const float H = static_cast<float> (getHeight());
    if (wave.source == result && wave.middle == middle && wave.height == H && wave.scale == scale)
        return wave;
    // The reset drops the old image, so no stale curves survive a failed rebuild.
    wave = {};
    wave.source = result;
    wave.middle = middle;
    wave.height = H;
    wave.scale = scale;

    const auto* r = result.get();
    if (r == nullptr)
        return wave;
    // The amp waveforms are read only where they exist: a restored state may hold fewer.
    const size_t n = std::min ({ r->waveDi.size(), r->waveA0.size(), r->waveA1.size() });
    // At least 8 samples are needed, and all three waveforms must stay within the common peak.
    if (n < 8 || ! waveUsable (r->waveDi, n) || ! waveUsable (r->waveA0, n) || ! waveUsable (r->waveA1, n))
        return wave;

    const auto rows = waveRows (middle, H);
    // The image covers both rows and the strokes' overhang, its corner on a whole device
    // pixel so that at any scale it lands on the screen unresampled.
    const auto bounds = rows.area (0).getUnion (rows.area (1)).expanded (3.0f);
    // The origin is floored to the device pixel grid: x 343 at scale 1.5 gives 514.5 device px,
    // floored to 514, so the origin is about 342.67.
    wave.origin = { std::floor (bounds.getX() * scale) / scale, std::floor (bounds.getY() * scale) / scale };
    // The size in device pixels is rounded up, so the bounds' right and bottom edges are covered.
    const int w = static_cast<int> (std::ceil ((bounds.getRight() - wave.origin.x) * scale));
    const int h = static_cast<int> (std::ceil ((bounds.getBottom() - wave.origin.y) * scale));
    if (w <= 0 || h <= 0)
        return wave;
    // A cleared, transparent image, so only the bands and strokes are composited onto the plot.
    wave.image = juce::Image (juce::Image::ARGB, w, h, true);
    juce::Graphics ig (wave.image);
    // Maps logical coordinates to image pixels by subtracting the origin, then scaling; paintWave
    // draws with the inverse of this transform.
    ig.addTransform (juce::AffineTransform::translation (-wave.origin.x, -wave.origin.y).scaled (scale));

    // Samples are spread evenly, from px at index 0 to px + pw at n - 1; n >= 8 keeps n - 1
    // nonzero.
    const auto xi = [&] (size_t i) { return rows.px + static_cast<float> (i) * rows.pw / static_cast<float> (n - 1); };
    // Row 0 pairs the DI with waveA0 and row 1 with waveA1; the DI is drawn in both rows.
    const std::vector<float>* amps[] = { &r->waveA0, &r->waveA1 };
    for (int k = 0; k < 2; ++k)
    {
        const auto area = rows.area (k);
        const auto yOf = [&area] (float v) {
            // A value of +1 or -1 reaches 0.47 of the row height from the centre, leaving 3% of
            // the height as margin at top and bottom.
            return area.getY() + 0.5f * area.getHeight() - 0.47f * area.getHeight() * std::clamp (finiteOr0 (v), -1.0f, 1.0f);
        };
        const auto path = [&] (const std::vector<float>& v) {
            juce::Path p;
            // Room for n segments at three values each, plus a little spare, so the path does not
            // regrow while points are added.
            p.preallocateSpace (static_cast<int> (3 * n + 8));
            p.startNewSubPath (xi (0), yOf (v[0]));
            for (size_t i = 1; i < n; ++i)
                p.lineTo (xi (i), yOf (v[i]));
            return p;
        };
        const auto& amp = *amps[k];
        const juce::Path diCurve = path (r->waveDi), ampCurve = path (amp);

        // The band between the DI and the amp, built forward then back as in the LEVEL plot.
        juce::Path band = diCurve;
        for (size_t i = n; i-- > 0;)
            band.lineTo (xi (i), yOf (amp[i]));
        band.closeSubPath();
        ig.setColour (a (waveColours[k], 0x33));
        ig.fillPath (band);

        // The DI is drawn as a thin cream line, then the amp with its halo and its line on top.
        ig.setColour (a (Theme::creme, 0xd9));
        ig.strokePath (diCurve, roundStroke (1.3f));
        ig.setColour (a (waveColours[k], 0x4c));
        ig.strokePath (ampCurve, roundStroke (4.0f));
        ig.setColour (waveColours[k]);
        ig.strokePath (ampCurve, roundStroke (1.8f));
    }
    return wave;
}

// Draws the WAVE plot: row backgrounds and centre lines, then the cached curve image, then row
// labels, the time grid and the legend.
void ScreenView::paintWave (juce::Graphics& g, juce::Rectangle<float> middle, const std::shared_ptr<const colvane::AnalysisResult>& result)
{
    // the curves are drawn at the display's density, 1 to 4; a transform that is not a
    // number must not size the image
    const float raw = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The scale is held to 1..4; a NaN factor fails raw >= 1 and falls back to 1.
    const float scale = raw >= 1.0f ? std::min (raw, 4.0f) : 1.0f;
    const auto& layer = waveLayer (middle, scale, result);
    // The image is invalid with no result, too few or out-of-range samples, or a zero-size image;
    // then not even the row backgrounds are drawn.
    if (! layer.image.isValid())
        return;
    const float H = static_cast<float> (getHeight());
    const float ph = plotHeight (H);
    const float bottom = plotTop + ph;
    const auto rows = waveRows (middle, H);
    const float px = rows.px, pw = rows.pw, right = px + pw;
    static const char* const labels[] = { "BEFORE", "AFTER" };
    const auto* r = result.get();

    for (int k = 0; k < 2; ++k)
    {
        const auto area = rows.area (k);
        g.setColour (a (ink, 0x59));
        g.fillRect (area);
        g.setColour (a (Theme::acier, 0x59));
        hline (g, area.getY() + area.getHeight() / 2.0f, px, right);
    }
    g.setOpacity (1.0f); // an image is drawn at the current colour's opacity
    // Scaling by 1 / scale undoes the image's device-pixel density, and translating to the floored
    // origin puts it back in place.
    g.drawImageTransformed (layer.image, juce::AffineTransform::scale (1.0f / scale).translated (layer.origin));
    for (int k = 0; k < 2; ++k)
    {
        const auto area = rows.area (k);
        text (g, labels[k], { area.getX() + 4.0f, area.getY() + 1.0f, 60.0f, 12.0f }, juce::Justification::centredLeft,
              monoBold (9.5f), waveColours[k]);
    }

    // A restored result may carry waveforms with no time span: then no grid rather than
    // lines at undefined places; a huge span is clamped, keeping the grid to about 50 lines.
    const double waveMs = std::min (r->waveMs, 1000.0);
    // waveTicks yields none unless waveMs is positive, so the division below never meets zero.
    for (const float t : waveTicks (waveMs))
    {
        // With waveMs 20 and t 5, for example, x = px + pw / 4.
        const float x = static_cast<float> (px + pw * t / waveMs);
        g.setColour (a (Theme::acier, 0x2e));
        vline (g, x, plotTop, bottom);
        // Tick labels are cut to whole milliseconds.
        text (g, juce::String (static_cast<int> (t)), { x - 16.0f, bottom + 3.0f, 32.0f, 14.0f }, juce::Justification::centred,
              mono (9.5f), Theme::acier);
    }
    text (g, "ms", { middle.getRight() - 34.0f, bottom + 3.0f, 28.0f, 14.0f }, juce::Justification::centredRight, mono (9.5f),
          Theme::acier);

    legendStrip (g, right, { a (Theme::creme, 0xd9), Theme::laiton }, { "DI", "Amp" }, { 30.0f, 50.0f });
}

// Draws the MAP plot. While a take is recording or waiting for analysis, or when there is no valid
// map with windows, a hint is shown instead.
void ScreenView::paintMap (juce::Graphics& g, juce::Rectangle<float> middle)
{
    const auto state = proc.mapTakeState();
    if (state == colvane::MapState::recording || state == colvane::MapState::recorded)
    {
        const auto hint = mapHint (state);
        paintHint (g, middle, hint[0], hint[1]);
        return;
    }
    const auto map = proc.songMap();
    if (map == nullptr || ! map->valid || map->time.empty())
    {
        const auto hint = mapHint (colvane::MapState::idle);
        paintHint (g, middle, hint[0], hint[1]);
        return;
    }

    const float ph = plotHeight (static_cast<float> (getHeight()));
    // The plot starts at x 372 and takes the middle width less 24 px of margins and 26 px of axis
    // labels, never less than zero.
    const float mwRaw = std::max (middle.getWidth() - 24.0f, 0.0f) - 26.0f;
    const float mw = mwRaw > 0.0f ? mwRaw : 0.0f;
    const auto m = mapAxes (map->delay, map->ok, map->offset, map->slope, map->centre, map->duration, mw, ph);
    const float bottom = static_cast<float> (m.bottom), x0 = 372.0f, x1 = x0 + mw;

    // A damaged project may list any number of passages or windows: at most a grid's worth
    // of passage labels, and as many dots as the longest song has windows.
    const size_t passages = std::min (map->passages.size(), static_cast<size_t> (maxGridLines));
    // The first x at which a passage label may start without overlapping the one before.
    float nextLabelX = x0;
    for (size_t k = 0; k < passages; ++k)
    {
        const auto& p = map->passages[k];
        // Passage edges are clamped into x0..x1, so any passage stays inside the plot; the band is
        // always at least 2 px wide.
        const float xb = std::clamp (safePx (m.xOf (p.beginSec)), x0, x1);
        const float xe = std::clamp (safePx (m.xOf (p.endSec)), x0, x1);
        g.setColour (a (Theme::rouilleOrange, 0x2e));
        g.fillRect (juce::Rectangle<float> (xb, plotTop, std::max (xe - xb, 2.0f), ph));
        // Above the plot, where no window's dot can be, and only when clear of the label
        // before it: at the plot's top it sat on the passage's own out-of-line dots.
        if (xb >= nextLabelX)
        {
            const auto label = clockText (p.beginSec);
            text (g, label, { xb + 2.0f, 25.0f, 50.0f, 11.0f }, juce::Justification::centredLeft, monoBold (9.0f),
                  Theme::rouilleOrange);
            // The next label may start 6 px after this label's text ends; a passage that begins
            // sooner gets its band but no label.
            nextLabelX = xb + 2.0f + monoBold (9.0f).getStringWidthFloat (label) + 6.0f;
        }
    }

    for (const double d : m.delayTicks())
    {
        // A tick within 1e-6 of zero is drawn as the brighter zero-delay line.
        g.setColour (a (Theme::acier, std::fabs (d) < 0.000001 ? 0x80 : 0x2e));
        hline (g, m.yOf (d), x0, x1);
        text (g, m.delayLabel (d), { 336.0f, m.yOf (d) - 7.0f, 30.0f, 14.0f }, juce::Justification::centredRight, mono (9.5f),
              Theme::acier);
    }
    for (const double t : m.timeTicks())
    {
        g.setColour (a (Theme::acier, 0x2e));
        vline (g, m.xOf (t), plotTop, bottom);
        text (g, clockText (t), { m.xOf (t) - 18.0f, bottom + 3.0f, 36.0f, 14.0f }, juce::Justification::centred, mono (9.5f),
              Theme::acier);
    }
    text (g, "ms", { 336.0f, 22.0f, 24.0f, 13.0f }, juce::Justification::centredRight, mono (9.5f), Theme::acier);

    // The fitted line: the delay at time t is offset plus slope times the distance from the centre
    // time.
    const auto lineAt = [&] (double t) { return map->offset + map->slope * (t - map->centre); };
    g.setColour (a (Theme::creme, 0xcc));
    // Drawn straight from x0 to x1, using the line's delays at time 0 and at time dur, each
    // clamped to the plot's height.
    g.drawLine (x0, std::clamp (safePx (m.yOf (lineAt (0.0))), plotTop, bottom), x1,
                std::clamp (safePx (m.yOf (lineAt (0.0) + map->slope * m.dur)), plotTop, bottom), 1.2f);

    // A window is out of line when its delay is more than five spreads from the line, and never
    // tighter than 0.5 ms: spread 0.02 gives 0.5 ms, spread 0.3 gives 1.5 ms.
    const double tolerance = std::max (5.0 * map->spread, 0.5);
    const size_t n = std::min ({ map->time.size(), map->delay.size(), map->ok.size(), maxMapDots });
    for (size_t i = 0; i < n; ++i)
    {
        // Windows whose ok flag is zero are not drawn.
        if (map->ok[i] == 0)
            continue;
        const float x = std::clamp (safePx (m.xOf (map->time[i])), x0, x1);
        const float y = std::clamp (safePx (m.yOf (map->delay[i])), plotTop, bottom);
        g.setColour (std::fabs (map->delay[i] - lineAt (map->time[i])) > tolerance ? Theme::rouilleOrange : Theme::laiton);
        g.fillEllipse (x - 2.2f, y - 2.2f, 4.4f, 4.4f);
    }
}
