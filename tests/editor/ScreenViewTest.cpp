/*
 * Checks the screen view of the alignment plug-in: its text formatters, column and tab geometry,
 * plot axes, readout rows, repaint decisions and the pixels and drawing work of its paints. The
 * pure helpers are called directly with hand-picked numbers. The view tests use a Bench that owns
 * a processor and a view with its timer stopped, so each test calls timerCallback or sets tick
 * itself. State reaches the view through the processor: results and maps published via
 * ProcessorProbe, learn and map states forced on its takes, and parameters set as a host would.
 * Renders call paint into an image, either plain for pixel checks or through a counting context
 * for bounded-work checks.
 */
#include "Analyse.h"
#include "EditorTestKit.h"
#include "MapAnalysis.h"
#include "PluginProcessor.h"
#include "ScreenGeometry.h"
#include "ScreenReadouts.h"
#include "ScreenView.h"
#include "SignalKit.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

using colvane::LearnState;
using colvane::MapState;
using colvane::Verdict;
using colvane::CorrectionMode;

using namespace screen;

using colvane::test::ProcessorProbe;
using colvane::test::RepaintCounter;
using colvane::test::sameBytes;
namespace param = colvane::param;

namespace
{
// A view at the editor's size, ticked by hand.
struct Bench
{
    // Declared before the view on purpose: members are built in declaration order, and the view is
    // constructed from a reference to this processor.
    ColvaneProcessor proc;
    ScreenView view { proc };
    // Bumped through the pointer handed to RepaintCounter; tests zero it or read a start value,
    // then compare it after mouse events and ticks.
    int repaints = 0;

    Bench()
    {
        // With the timer stopped, tick and the repaint count change only when a test calls
        // timerCallback, so counts between checks are exact.
        view.stopTimer();
        // 1032 x 192 is the size the layout tests assume: columns start at x 8, 334 and 762 only
        // at this size.
        view.setBounds (0, 0, 1032, 192);
        view.setVisible (true);
        // JUCE takes ownership of the cached image object, so no delete is needed; zeroing
        // afterwards makes the count start from the finished setup.
        view.setCachedComponentImage (new RepaintCounter (&repaints));
        repaints = 0;
    }

    // Calls paint directly, so pixel tests see a freshly published result or parameter without a
    // timer tick.
    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        juce::Graphics g (image);
        view.paint (g);
        return image;
    }

    struct Work
    {
        // Totals read from the counting context after one paint: drawing calls, glyphs drawn and
        // path elements.
        long long operations, glyphs, pathElements;
    };
    Work countedRender()
    {
        // The image only backs the counting context; the picture itself is not checked.
        juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        colvane::test::CountingContext context (image);
        {
            // The inner scope ends the Graphics before the counters are read, so everything the
            // paint issued is included.
            juce::Graphics g (context);
            view.paint (g);
        }
        return { context.operations, context.glyphs, context.pathElements };
    }

    void setParam (const char* id, float plain)
    {
        // Takes a plain value, such as 0.5 for confMin, and converts it to the parameter's 0..1
        // range before notifying the host, as a user change would.
        auto* p = proc.parameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    // Each publish hands a new shared object to the processor's result store; the repaint test
    // shows the view treats a new object as new even when its figures match the last one.
    void publish (std::shared_ptr<const colvane::AnalysisResult> r) { colvane::test::ProcessorProbe::results (proc).publishResult (std::move (r)); }
    void publish (std::shared_ptr<const colvane::AlignmentMap> m) { colvane::test::ProcessorProbe::results (proc).publishMap (std::move (m)); }
};

// Builds a left-button event at (x, y) in the component's own coordinates, with the view as both
// event and originating component, zero pressure, orientation, rotation and tilt, and a click
// count of 1.
juce::MouseEvent mouseAt (juce::Component& c, float x, float y)
{
    const juce::Point<float> at (x, y);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
}

// A curve of n points over +-spanMs, peaking at the found advance.
std::shared_ptr<colvane::AnalysisResult> handResult (Verdict verdict, size_t n = 512)
{
    // The same message, gain and band feed the readout tests, which expect "+2.4 dB" and "between
    // 25 and 300 Hz" from these fields.
    auto r = std::make_shared<colvane::AnalysisResult>();
    r->verdict = verdict;
    r->message = "Aligned: +2.4 dB between 25 and 300 Hz.";
    r->gain = 2.4;
    r->confidence = 0.86;
    r->bandLo = 25.0;
    r->bandHi = 300.0;
    r->usefulLo = 30.0;
    r->usefulHi = 280.0;
    // best copies applied, so the marker sits at 3.25 ms whichever of the two a verdict draws.
    r->applied.advance = 3.25;
    r->best = r->applied;
    for (size_t i = 0; i < n; ++i)
    {
        // Spreads n points evenly from -20 to +20 ms: with n = 512 the step is 40 / 511, about
        // 0.078 ms; every call here keeps n at 512.
        const float ms = -20.0f + 40.0f * static_cast<float> (i) / static_cast<float> (n - 1);
        r->shiftMs.push_back (ms);
        // Zero dB at 3.25 ms and falling away on both sides: at -20 ms the cosine argument is
        // -3.49 rad, giving about -11.6 dB; at +20 ms about -10.9 dB.
        r->shiftDb.push_back (-6.0f * (1.0f - std::cos ((ms - 3.25f) * 0.15f)));
    }
    for (int l = 0; l < 140; ++l)
    {
        // 140 logarithmic steps from 20 Hz to 20 x 50 = 1000 Hz; the phase before correction
        // climbs from -120 to +158 degrees, after correction only from -20 to +21.7.
        r->phHz.push_back (static_cast<float> (20.0 * std::pow (50.0, l / 139.0)));
        r->phBefore.push_back (static_cast<float> (l) * 2.0f - 120.0f);
        r->phAfter.push_back (static_cast<float> (l) * 0.3f - 20.0f);
        r->phCoh.push_back (0.9f);
    }
    for (size_t i = 0; i < n; ++i)
    {
        // Waveform samples 0.05 rad apart; the two amp curves lag the DI by 1.2 and 0.1 rad.
        const float t = static_cast<float> (i) * 0.05f;
        r->waveDi.push_back (0.9f * std::sin (t));
        r->waveA0.push_back (0.8f * std::sin (t - 1.2f));
        r->waveA1.push_back (0.85f * std::sin (t - 0.1f));
    }
    // 85.33 ms is the span the WAVE time grid test turns into ticks 0, 20, 40, 60 and 80.
    r->waveMs = 85.33;
    return r;
}

std::shared_ptr<colvane::AlignmentMap> handMap (size_t windows = 300)
{
    auto m = std::make_shared<colvane::AlignmentMap>();
    m->valid = true;
    // With the default 300 windows, windows sit at 2, 4, ... 600 s and the song lasts 602 s.
    m->duration = 2.0 * static_cast<double> (windows) + 2.0;
    for (size_t i = 0; i < windows; ++i)
    {
        m->time.push_back (2.0f + 2.0f * static_cast<float> (i));
        // Delay rises 0.001 ms per window; windows 100 to 104 (times 202 to 210 s) jump 4 ms off
        // the line to give out-of-line dots.
        m->delay.push_back (1.2f + 0.001f * static_cast<float> (i) + (i >= 100 && i < 105 ? 4.0f : 0.0f));
        m->ok.push_back (1);
    }
    // offset is the delay at the middle window and centre its time: for 300 windows 1.35 ms at 301
    // s; drift is slope x duration, 0.0005 x 602 = 0.301.
    m->offset = 1.2 + 0.001 * (static_cast<double> (windows) / 2.0);
    m->centre = static_cast<double> (windows) + 1.0;
    m->slope = 0.0005;
    m->drift = m->slope * m->duration;
    m->driftReal = true;
    m->used = static_cast<int> (windows);
    m->spread = 0.02;
    // One passage from 200 to 210 s, matching the jumped windows.
    m->passages.push_back ({ 200.0, 210.0, 5.3 });
    return m;
}

bool near (juce::Colour got, juce::Colour want, int tolerance = 3)
{
    // Compares red, green and blue within the tolerance and ignores alpha, since rendered pixels
    // mix colours with the dark ground.
    return std::abs (got.getRed() - want.getRed()) <= tolerance && std::abs (got.getGreen() - want.getGreen()) <= tolerance
        && std::abs (got.getBlue() - want.getBlue()) <= tolerance;
}

double paintMs (Bench& b, int rounds)
{
    juce::Image image (juce::Image::ARGB, 1032, 192, true);
    // The fastest of the rounds is kept, so a one-off stall in a later round does not inflate the
    // figure.
    double best = 1e9;
    for (int i = 0; i < rounds; ++i)
    {
        juce::Graphics g (image);
        const auto t0 = std::chrono::steady_clock::now();
        b.view.paint (g);
        // Times only the paint call; building the Graphics stays outside the measured span.
        best = std::min (best, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}
} // namespace

// ------------------------------------------------------------------ texts

TEST (ScreenTexts, ClockTextRoundsHalvesAwayFromZeroAndNeverOverflows)
{
    // Halves round away from zero (2.5 gives 0:03, 59.5 gives 1:00); negatives and NaN show 0:00;
    // 1e12 s is 16666666666 minutes and 40 seconds.
    const struct { double s; const char* text; } table[] = {
        { 0.0, "0:00" }, { 2.5, "0:03" }, { 2.49, "0:02" }, { 59.5, "1:00" }, { 75.4, "1:15" }, { 3600.0, "60:00" },
        { -3.0, "0:00" }, { -0.5, "0:00" }, { 1e12, "16666666666:40" },
        { std::numeric_limits<double>::quiet_NaN(), "0:00" },
    };
    for (const auto& row : table)
        EXPECT_EQ (clockText (row.s), juce::String (row.text)) << row.s;
    // For values past any finite minute count the only demand is that the text still has the
    // minute:second form.
    EXPECT_TRUE (clockText (1e300).containsChar (':'));
    EXPECT_TRUE (clockText (std::numeric_limits<double>::infinity()).containsChar (':'));
}

TEST (ScreenTexts, FixedDecimalsKeepNegativeZeroAndSurviveHugeValues)
{
    // Negative zero keeps its sign; 1e300 comes out as 1e15 with two decimals, so huge values are
    // capped rather than printed in full.
    EXPECT_EQ (fixed (-0.0, 1), "-0.0");
    EXPECT_EQ (fixed (1.25, 2), "1.25");
    EXPECT_EQ (fixed (-0.4, 2), "-0.40");
    EXPECT_EQ (plusFixed (0.0, 2), "+0.00");
    EXPECT_EQ (plusFixed (-2.0, 1), "-2.0");
    EXPECT_EQ (fixed (1e300, 2), "1000000000000000.00");
    EXPECT_EQ (roundAway (2.5), 3);
    EXPECT_EQ (roundAway (-2.5), -3);
    EXPECT_EQ (integerText (299.5), "300");
    EXPECT_EQ (foundText (1.25), "found 1.25 ms");
    EXPECT_EQ (foundText (-0.4), "found -0.40 ms");
    // 0.4 of an 8 s listen is 3.2 s; 65 x 12000 samples at 12000 Hz are 65 s, shown as 1:05.
    EXPECT_EQ (listenText (0.4f, 8.0f), "3.2 / 8.0 s");
    EXPECT_EQ (heardText (65.0 * 12000.0, 12000.0), "1:05 of the song heard");
    EXPECT_EQ (heardText (5000.0, 0.0), "83:20 of the song heard"); // a zero rate counts as 1
}

// ------------------------------------------------------------------ layout and tabs

TEST (ScreenLayout, ColumnsAndPlotHeightAtTheEditorSize)
{
    // Margins and gaps of 8 px: 318 + 8 + 420 + 8 + 262 = 1016 = 1032 - 16, and heights of 192 -
    // 16 = 176.
    const auto c = columns (1032.0f, 192.0f);
    EXPECT_EQ (c.left, juce::Rectangle<float> (8, 8, 318, 176));
    EXPECT_EQ (c.middle, juce::Rectangle<float> (334, 8, 420, 176));
    EXPECT_EQ (c.readout, juce::Rectangle<float> (762, 8, 262, 176));
    // The plot keeps 66 px less than the view's height and stops at zero: 192 gives 126, 40 gives
    // 0.
    EXPECT_FLOAT_EQ (plotHeight (192.0f), 126.0f);
    EXPECT_FLOAT_EQ (plotHeight (40.0f), 0.0f);
    // a tiny view never makes negative widths
    const auto tiny = columns (100.0f, 10.0f);
    EXPECT_GE (tiny.middle.getWidth(), 0.0f);
    EXPECT_GE (tiny.left.getWidth(), 0.0f);
    EXPECT_GE (tiny.readout.getHeight(), 0.0f);
}

TEST (ScreenLayout, TabRectanglesAndTheirClipping)
{
    const auto middle = columns (1032.0f, 192.0f).middle;
    // Tabs are 49 px wide and 3 px apart, at y 10 and 15 px tall; the last one ends at 743, 11 px
    // inside the middle column's right edge at 754.
    EXPECT_EQ (tabRect (middle, 0), juce::Rectangle<float> (590, 10, 49, 15));
    EXPECT_EQ (tabRect (middle, 1), juce::Rectangle<float> (642, 10, 49, 15));
    EXPECT_EQ (tabRect (middle, 2), juce::Rectangle<float> (694, 10, 49, 15));
    // a narrow middle column clips the left edge while the right edge stays
    const juce::Rectangle<float> narrow (334, 8, 150, 176);
    // The first tab would start at x 320 in a 150 px column; it is clipped to the column's left
    // edge at 334 while its right edge stays at 369, leaving 35 px; the next starts 52 px later at
    // 372.
    EXPECT_EQ (tabRect (narrow, 0), juce::Rectangle<float> (334, 10, 35, 15)); // xk 320, right 369
    EXPECT_EQ (tabRect (narrow, 1).getX(), 372.0f);
}

TEST (ScreenLayout, TabHitTestingIncludingTheOverlapPixel)
{
    const auto middle = columns (1032.0f, 192.0f).middle;
    // Hover uses the exact rectangles (x 590 to just under 639, y 10 to just under 25); clicks use
    // zones 2 px wider on each side, so x 588 and 744.9 hit but 587.9 and 745 miss, and y runs
    // from 8 to just under 27.
    const struct { float x, y; int hover, click; } table[] = {
        { 590, 10, 0, 0 }, { 638.9f, 24.9f, 0, 0 }, { 639, 12, -1, 0 }, { 588, 12, -1, 0 }, { 587.9f, 12, -1, -1 },
        { 640, 12, -1, 1 }, // both expanded zones hold x 640: the right-hand tab wins
        { 641, 12, -1, 1 }, { 642, 12, 1, 1 }, { 743, 12, -1, 2 }, { 744.9f, 12, -1, 2 }, { 745, 12, -1, -1 },
        { 600, 9, -1, 0 }, { 600, 8, -1, 0 }, { 600, 7.9f, -1, -1 }, { 600, 25, -1, 0 }, { 600, 27, -1, -1 },
    };
    for (const auto& row : table)
    {
        EXPECT_EQ (tabUnderMouse (middle, { row.x, row.y }), row.hover) << row.x << "," << row.y;
        EXPECT_EQ (tabClicked (middle, { row.x, row.y }), row.click) << row.x << "," << row.y;
    }
}

// x 700 lies in tab 2 (694 to 743), a press at (100, 100) hits no tab and leaves the page, and x
// 640 lies in both tab 0's and tab 1's click zones, where tab 1 wins.
TEST (ScreenView, MouseSelectsTabsAndHoverSurvivesLeaving)
{
    Bench b;
    b.view.mouseDown (mouseAt (b.view, 700, 15));
    EXPECT_EQ (b.view.page, 2);
    b.view.mouseDown (mouseAt (b.view, 100, 100));
    EXPECT_EQ (b.view.page, 2);
    b.view.mouseDown (mouseAt (b.view, 640, 15));
    EXPECT_EQ (b.view.page, 1);

    // A repaint follows only a change of hoverTab: moving within tab 0 adds none, leaving keeps
    // tab 0 highlighted, and the next move away clears it with the second repaint.
    b.repaints = 0;
    b.view.mouseMove (mouseAt (b.view, 600, 15));
    EXPECT_EQ (b.view.hoverTab, 0);
    EXPECT_EQ (b.repaints, 1);
    b.view.mouseMove (mouseAt (b.view, 605, 16));
    EXPECT_EQ (b.repaints, 1);
    b.view.mouseExit (mouseAt (b.view, -5, -5));
    EXPECT_EQ (b.view.hoverTab, 0);
    b.view.mouseMove (mouseAt (b.view, 300, 100));
    EXPECT_EQ (b.view.hoverTab, -1);
    EXPECT_EQ (b.repaints, 2);
}

TEST (ScreenView, HintsByLearnAndMapState)
{
    EXPECT_EQ (ScreenView::learnHint (LearnState::idle), (juce::StringArray { "PRESS LEARN", "while the song plays" }));
    EXPECT_EQ (ScreenView::learnHint (LearnState::listening), (juce::StringArray { "LISTENING...", "keep the song playing" }));
    EXPECT_EQ (ScreenView::learnHint (LearnState::analysing), (juce::StringArray { "ANALYSING...", "while the song plays" }));

    Bench b;
    // 11025 x 65 recorded samples are 65 s, which the recording hint shows as 1:05.
    ProcessorProbe::takes (b.proc).prepare (44100.0, 1024); // records at 11025 Hz
    ProcessorProbe::takes (b.proc).forceMapSamples (11025 * 65);
    EXPECT_EQ (b.view.mapHint (MapState::idle), (juce::StringArray { "PRESS MAP", "then play the whole song, DI and Amp" }));
    EXPECT_EQ (b.view.mapHint (MapState::recording), (juce::StringArray { "RECORDING  1:05", "play the whole song, then press STOP" }));
    // The dot count cycles 1, 2, 3 every five ticks: ticks 0 to 4 give one dot, 5 two, 10 three,
    // 15 one again, and 29 (29 / 5 = 5, 5 mod 3 = 2) three.
    const struct { int tick; const char* title; } dots[] = {
        { 0, "ANALYSING." }, { 4, "ANALYSING." }, { 5, "ANALYSING.." }, { 10, "ANALYSING..." }, { 15, "ANALYSING." }, { 29, "ANALYSING..." },
    };
    for (const auto& row : dots)
    {
        b.view.tick = row.tick;
        EXPECT_EQ (b.view.mapHint (MapState::recorded)[0], juce::String (row.title)) << row.tick;
        EXPECT_EQ (b.view.mapHint (MapState::recorded)[1], "window after window");
    }
}

// ------------------------------------------------------------------ energy plot

TEST (ScreenEnergy, AxesFromTheCurves)
{
    // Each row gives the first and last advance and the dB extremes: -20..20 ms yields a span of
    // 20 and steps of 10; -20.5..20.5 needs a span of 30 with steps of 20; all zeros fall back to
    // a span of 10 and -4..4 dB.
    const struct { float first, last, dbLo, dbHi; float span, xStep, lo, hi, yStep; std::vector<float> xTicks; } table[] = {
        { -20, 20, -2.5f, 2.9f, 20, 10, -4, 4, 2, { -20, -10, 0, 10, 20 } },
        { -20.5f, 20.5f, -2, 2, 30, 20, -4, 4, 2, { -30, -10, 10, 30 } },
        { -5, 3, -10, 1, 10, 10, -11, 4, 4, { -10, 0, 10 } },
        { 0, 0, 0, 0, 10, 10, -4, 4, 2, { -10, 0, 10 } },
    };
    for (const auto& row : table)
    {
        const std::vector<float> ms { row.first, 0.0f, row.last }, db { row.dbLo, row.dbHi, 0.0f };
        const auto e = energyAxes (ms, db, 126.0f);
        EXPECT_FLOAT_EQ (e.span, row.span);
        EXPECT_FLOAT_EQ (e.xStep, row.xStep);
        EXPECT_FLOAT_EQ (e.lo, row.lo);
        EXPECT_FLOAT_EQ (e.hi, row.hi);
        EXPECT_FLOAT_EQ (e.yStep, row.yStep);
        EXPECT_EQ (e.xTicks(), row.xTicks);
        // Whatever the curves, the x axis maps -span..span onto 42..314 and the dB axis maps
        // lo..hi onto 162..36, 126 px from bottom to top.
        EXPECT_FLOAT_EQ (e.xOf (-e.span), 42.0f);
        EXPECT_FLOAT_EQ (e.xOf (e.span), 314.0f);
        EXPECT_FLOAT_EQ (e.yOf (e.lo), 162.0f);
        EXPECT_FLOAT_EQ (e.yOf (e.hi), 36.0f);
    }
    const std::vector<float> ms { -20, 20 }, db { -2.5f, 2.9f };
    // Y ticks are the step's multiples inside lo..hi: -4..4 by 2 gives five, -11..4 by 4 gives -8,
    // -4, 0 and 4.
    EXPECT_EQ (energyAxes (ms, db, 126.0f).yTicks(), (std::vector<float> { -4, -2, 0, 2, 4 }));
    EXPECT_EQ (energyAxes (ms, { -10.0f, 1.0f }, 126.0f).yTicks(), (std::vector<float> { -8, -4, 0, 4 }));
}

TEST (ScreenEnergy, DamagedCurvesGiveBoundedGrids)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Every pairing of huge, infinite, NaN and single-value series for both curves must still give
    // finite axes, hi above lo and at most 128 ticks per axis.
    const std::vector<std::vector<float>> values { { 1e30f, -1e30f }, { inf, nan }, { nan, nan }, { -1e9f } };
    for (const auto& ms : values)
        for (const auto& db : values)
        {
            const auto e = energyAxes (ms, db, 126.0f);
            EXPECT_TRUE (std::isfinite (e.span) && std::isfinite (e.lo) && std::isfinite (e.hi));
            EXPECT_LE (e.xTicks().size(), 128u);
            EXPECT_LE (e.yTicks().size(), 128u);
            EXPECT_GT (e.hi, e.lo);
        }
    // mismatched lengths read only the common part; none gives the default axes
    EXPECT_FLOAT_EQ (energyAxes ({ -50.0f, 50.0f }, {}, 126.0f).span, 10.0f);
    EXPECT_FLOAT_EQ (energyAxes ({ -50.0f, 0.0f, 50.0f }, { 1.0f }, 126.0f).span, 50.0f);
}

TEST (ScreenEnergy, MarkerLabelStaysInsideThePlot)
{
    // The label sits 3 px right of the marker and is clamped between the plot's left edge at 42
    // and 42 + 272 - 90 = 224: 39 gives 42, 40 gives 43.
    EXPECT_FLOAT_EQ (markerLabelX (100.0f), 103.0f);
    EXPECT_FLOAT_EQ (markerLabelX (310.0f), 224.0f); // 42 + 272 - 90
    EXPECT_FLOAT_EQ (markerLabelX (30.0f), 42.0f);
    EXPECT_FLOAT_EQ (markerLabelX (39.0f), 42.0f);
    EXPECT_FLOAT_EQ (markerLabelX (40.0f), 43.0f);
}

// ------------------------------------------------------------------ LEVEL, WAVE, MAP geometry

TEST (ScreenLevel, SumLevelAgainstTheClosedForm)
{
    // The sum of two equal signals at a phase difference p is 20 log10 |2 cos(p/2)| dB, floored at
    // -18: 0 degrees gives 6.02, 90 gives 3.01, 120 gives 0, and 179 (about -35 dB) and NaN give
    // the floor.
    EXPECT_NEAR (sumLevel (0.0), 6.0206, 1e-4);
    EXPECT_NEAR (sumLevel (90.0), 3.0103, 1e-4);
    EXPECT_NEAR (sumLevel (-90.0), 3.0103, 1e-4);
    EXPECT_NEAR (sumLevel (120.0), 0.0, 1e-9);
    EXPECT_DOUBLE_EQ (sumLevel (180.0), -18.0);
    EXPECT_NEAR (sumLevel (170.0), 20.0 * std::log10 (2.0 * std::cos (85.0 * M_PI / 180.0)), 1e-9); // -15.2 dB, above the floor
    EXPECT_DOUBLE_EQ (sumLevel (179.0), -18.0);
    EXPECT_DOUBLE_EQ (sumLevel (std::numeric_limits<double>::quiet_NaN()), -18.0);
    for (double p = -180.0; p <= 180.0; p += 7.5)
        EXPECT_NEAR (sumLevel (p), std::max (20.0 * std::log10 (std::max (2.0 * std::fabs (std::cos (p * M_PI / 360.0)), 1e-4)), -18.0), 1e-12);
}

TEST (ScreenLevel, FrequencySpanAndLabels)
{
    // Valid bands widen to x 0.85 and x 1.15 and are clamped to 20..1000 Hz: 40..200 gives
    // 34..230; empty or reversed bands give the default; 1200 x 0.85 = 1020 and 1176.5 x 0.85 =
    // 1000.025 both start above 1000, so the span is unusable.
    const struct { double lo, hi; float fLo, fHi; bool usable; } table[] = {
        { 0, 0, 20, 1000, true }, { 300, 100, 20, 1000, true }, { 40, 200, 34, 230, true }, { 10, 2000, 20, 1000, true },
        { 1200, 2000, 1020, 1000, false }, { 1176.5, 1200, 1000.025f, 1000, false }, { 1176.5, 1000, 20, 1000, true },
    };
    for (const auto& row : table)
    {
        const auto s = levelSpan (row.lo, row.hi);
        EXPECT_NEAR (s.fLo, row.fLo, 1e-3) << row.lo;
        EXPECT_NEAR (s.fHi, row.fHi, 1e-3) << row.hi;
        EXPECT_EQ (s.usable(), row.usable) << row.lo;
    }
    // equal edges would divide by ln 1 = 0
    LevelSpan flat;
    flat.fLo = flat.fHi = 1000.0f;
    EXPECT_FALSE (flat.usable());
    EXPECT_TRUE (frequencyTicks (flat, 380.0f, 362.0f).empty());

    EXPECT_EQ (frequencyLabel (1000.0f), "1k");
    EXPECT_EQ (frequencyLabel (250.0f), "250");

    // Ticks run across x 380 to 742 (380 + 362); a tick is labelled only when it lies more than 34
    // px right of the last labelled one.
    const auto ticks = frequencyTicks (LevelSpan {}, 380.0f, 362.0f);
    ASSERT_FALSE (ticks.empty());
    EXPECT_FLOAT_EQ (ticks.front().hz, 25.0f); // 20 < 1.02 x 20
    EXPECT_FLOAT_EQ (ticks.back().hz, 700.0f);  // 1000 > 0.98 x 1000
    float last = -100.0f;
    for (const auto& t : ticks)
    {
        EXPECT_GE (t.x, 380.0f);
        EXPECT_LE (t.x, 742.0f);
        EXPECT_EQ (t.labelled, t.x - last > 34.0f) << t.hz;
        if (t.labelled)
            last = t.x;
    }
    EXPECT_FALSE (ticks[1].labelled); // 30 Hz sits 21 px from 25 Hz

    // a logarithmic axis from 20 Hz to 1 kHz: 100 Hz lies ln 5 / ln 50 of the way, 500 Hz
    // ln 25 / ln 50
    const auto at = [&ticks] (float hz) {
        for (const auto& t : ticks)
            if (t.hz == hz)
                return t.x;
        return -1.0f;
    };
    // 100 Hz: ln 5 / ln 50 = 0.4114, times 362 is 148.93, plus 380 is 528.93; 500 Hz: 0.8228 x 362
    // + 380 = 677.86.
    EXPECT_NEAR (at (100.0f), 528.93f, 0.01f);
    EXPECT_NEAR (at (500.0f), 677.86f, 0.01f);
}

TEST (ScreenWave, TimeGrid)
{
    // 60 ms takes steps of 10 and anything just past it steps of 20; zero, negative and NaN spans
    // give no ticks and huge ones at most 128.
    EXPECT_EQ (waveTicks (60.0), (std::vector<float> { 0, 10, 20, 30, 40, 50, 60 }));
    EXPECT_EQ (waveTicks (60.5), (std::vector<float> { 0, 20, 40, 60 }));
    EXPECT_EQ (waveTicks (85.33), (std::vector<float> { 0, 20, 40, 60, 80 }));
    EXPECT_TRUE (waveTicks (0.0).empty());
    EXPECT_TRUE (waveTicks (-5.0).empty());
    EXPECT_TRUE (waveTicks (std::numeric_limits<double>::quiet_NaN()).empty());
    EXPECT_LE (waveTicks (1e12).size(), 128u);
}

TEST (ScreenMap, AxesAndLabels)
{
    // every kept delay and the line at one value: span 1 ms, grid every 0.5 with one decimal
    const auto flat = mapAxes ({ 1.0f, 1.0f, 7.0f }, { 1, 1, 0 }, 1.0, 0.0, 50.0, 100.0, 370.0f, 126.0f);
    EXPECT_DOUBLE_EQ (flat.lo, 0.5);
    EXPECT_DOUBLE_EQ (flat.hi, 1.5);
    EXPECT_DOUBLE_EQ (flat.delayStep, 0.5);
    EXPECT_EQ (flat.delayTicks(), (std::vector<double> { 0.5, 1.0, 1.5 }));
    EXPECT_EQ (flat.delayLabel (1.0), "1.0");
    EXPECT_DOUBLE_EQ (flat.timeStep, 30.0);
    juce::StringArray times;
    for (const double t : flat.timeTicks())
        times.add (clockText (t));
    EXPECT_EQ (times.joinIntoString (" "), "0:00 0:30 1:00 1:30");
    // The time axis maps 0..duration onto 372..742, the 370 px passed in plus the 2 px left offset
    // these figures show.
    EXPECT_FLOAT_EQ (flat.xOf (0.0), 372.0f);
    EXPECT_FLOAT_EQ (flat.xOf (100.0), 742.0f);
    EXPECT_FLOAT_EQ (flat.yOf (flat.lo), 162.0f);
    EXPECT_FLOAT_EQ (flat.yOf (flat.hi), 36.0f);

    // a zero line gets no "-0" label
    const auto around0 = mapAxes ({ -0.4f, 0.3f }, { 1, 1 }, 0.0, 0.0, 0.0, 30.0, 370.0f, 126.0f);
    EXPECT_EQ (around0.delayStep, 0.5);
    for (const double g : around0.delayTicks())
        EXPECT_FALSE (around0.delayLabel (g).startsWith ("-0.0")) << g;
    EXPECT_DOUBLE_EQ (around0.timeStep, 5.0);

    // 40 s still takes 5 s steps and 41 s takes 10; 90 takes 10 and 91 takes 30; 241 s takes 60
    // and 601 s takes 120; 0.2 s takes the smallest step, 5.
    const struct { double dur, step; } steps[] = { { 40, 5 }, { 41, 10 }, { 90, 10 }, { 91, 30 }, { 241, 60 }, { 601, 120 }, { 0.2, 5 } };
    for (const auto& row : steps)
        EXPECT_DOUBLE_EQ (mapAxes ({}, {}, 0.0, 0.0, 0.0, row.dur, 370.0f, 126.0f).timeStep, row.step) << row.dur;
    // A delay span of 1.5 ms gets 1 ms steps, 4.5 ms gets 2 and 10 ms gets 5.
    const struct { float d; double step; } spans[] = { { 1.5f, 1.0 }, { 4.5f, 2.0 }, { 10.0f, 5.0 } };
    for (const auto& row : spans)
        EXPECT_DOUBLE_EQ (mapAxes ({ 0.0f, row.d }, { 1, 1 }, 0.0, 0.0, 0.0, 10.0, 370.0f, 126.0f).delayStep, row.step) << row.d;
}

TEST (ScreenMap, DamagedMapsGiveBoundedGrids)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (const double v : { 1e300, -1e300, inf, nan, 1e9 })
    {
        // The same damaged value is passed as delay, offset, slope, centre and duration at once;
        // the ok list is shorter than the delays.
        const auto m = mapAxes ({ static_cast<float> (v), 1.0f }, { 1 }, v, v, v, v, 370.0f, 126.0f);
        EXPECT_TRUE (std::isfinite (m.span) && m.span > 0.0);
        EXPECT_TRUE (std::isfinite (m.dur) && m.dur >= 1.0);
        EXPECT_LE (m.delayTicks().size(), 128u);
        EXPECT_LE (m.timeTicks().size(), 128u);
    }
}

// ------------------------------------------------------------------ readouts

TEST (ScreenReadouts, ResultHeadlinesAndRowsForEachVerdict)
{
    auto base = handResult (Verdict::aligned);
    // Source 1 reads "simulation / render" and a mix level of 1.24 reads "+1.2 dB" in every row
    // below.
    base->source = 1;
    base->mixReal = 1.24;
    // verdicts as stored, an odd value included
    const struct { int verdict; bool fine, invert; const char *headline, *band; juce::StringArray rows; juce::Colour message; } table[] = {
        { 3, false, false, "+2.4 dB", "between 25 and 300 Hz, equal levels",
          { "YOUR LEVELS=+1.2 dB  25-2500 Hz", "USEFUL BAND=30 - 280 Hz", "SOURCE=simulation / render", "ADVANCE=3.25 ms" }, Theme::cremeDoux },
        { 3, false, true, "+2.4 dB", "between 25 and 300 Hz, equal levels",
          { "YOUR LEVELS=+1.2 dB  25-2500 Hz", "USEFUL BAND=30 - 280 Hz", "SOURCE=simulation / render", "ADVANCE=3.25 ms  inverted" }, Theme::cremeDoux },
        { 3, true, false, "+2.4 dB", "between 25 and 300 Hz, equal levels",
          { "YOUR LEVELS=+1.2 dB  25-2500 Hz", "USEFUL BAND=30 - 280 Hz", "SOURCE=simulation / render", "CORRECTION=fine, mids moved 0.42 ms" }, Theme::cremeDoux },
        { 2, false, false, "NO GAIN", "", { "YOUR LEVELS=+1.2 dB  25-2500 Hz", "USEFUL BAND=30 - 280 Hz", "SOURCE=simulation / render" }, warningText },
        { 1, false, false, "NO RELATION", "", { "YOUR LEVELS=+1.2 dB  25-2500 Hz", "USEFUL BAND=30 - 280 Hz", "SOURCE=simulation / render" }, warningText },
        { 0, false, false, "-", "", { "YOUR LEVELS=+1.2 dB  25-2500 Hz", "USEFUL BAND=30 - 280 Hz", "SOURCE=simulation / render" }, warningText },
        { 7, false, false, "-", "", { "YOUR LEVELS=+1.2 dB  25-2500 Hz", "USEFUL BAND=30 - 280 Hz", "SOURCE=simulation / render" }, warningText },
    };
    for (const auto& row : table)
    {
        auto r = *base;
        r.verdict = static_cast<Verdict> (row.verdict);
        r.applied.fine = row.fine;
        r.applied.invert = row.invert;
        // The mid shift is negative but the CORRECTION row shows its size, 0.42 ms.
        r.midShift = -0.42;
        const auto o = describeResult (r);
        EXPECT_EQ (o.headline, row.headline);
        EXPECT_EQ (o.band, row.band);
        juce::StringArray rows;
        for (const auto& x : o.rows)
            rows.add (x.label + "=" + x.value);
        EXPECT_EQ (rows, row.rows) << row.verdict;
        EXPECT_EQ (o.messageColour, row.message);
        EXPECT_EQ (o.confidence, "0.86");
    }
}

TEST (ScreenReadouts, ResultRowEdges)
{
    auto r = *handResult (Verdict::aligned);
    // -0.04 rounds to -0.0 and keeps its minus sign, while exact zero gets "+0.0".
    r.gain = -0.04; // a negative gain keeps its sign and no "+"
    EXPECT_EQ (describeResult (r).headline, "-0.0 dB");
    r.gain = 0.0;
    EXPECT_EQ (describeResult (r).headline, "+0.0 dB");
    // Band edges round halves away from zero: 24.5 to 25 and 299.5 to 300.
    r.bandLo = 24.5;
    r.bandHi = 299.5;
    EXPECT_EQ (describeResult (r).band, "between 25 and 300 Hz, equal levels");

    // Returns "(absent)" when no row has the label, so the checks can tell a missing row from an
    // empty value.
    const auto value = [] (const colvane::AnalysisResult& x, const char* label) {
        for (const auto& row : describeResult (x).rows)
            if (row.label == label)
                return row.value;
        return juce::String ("(absent)");
    };
    r.usefulHi = 0.0;
    EXPECT_EQ (value (r, "USEFUL BAND"), "none");
    r.source = 2;
    EXPECT_EQ (value (r, "SOURCE"), "recorded amp");
    r.source = 0;
    EXPECT_EQ (value (r, "SOURCE"), "-");
    r.mixReal = -3.04;
    EXPECT_EQ (value (r, "YOUR LEVELS"), "-3.0 dB  25-2500 Hz");
    // A known drift of 0.05 ms is left out and one of -0.06 ms is shown, so small drifts are
    // hidden; when the drift is unknown the row never appears.
    r.driftKnown = true;
    r.drift = 0.05;
    EXPECT_EQ (value (r, "DRIFT"), "(absent)");
    r.drift = -0.06;
    EXPECT_EQ (value (r, "DRIFT"), "-0.06 ms over the pass");
    r.driftKnown = false;
    EXPECT_EQ (value (r, "DRIFT"), "(absent)");
    r.applied.advance = -0.4;
    EXPECT_EQ (value (r, "ADVANCE"), "-0.40 ms");
}

TEST (ScreenReadouts, MapHeadlineRowsAndAdvice)
{
    auto m = *handMap (10);
    m.offset = 0.0;
    m.duration = 125.4;
    m.used = 60;
    m.spread = 0.0214;
    m.drift = 0.35;
    m.slope = 0.0027915;
    m.passages.clear();

    // The float and the bool choose the DRIFT COMP text: 0 gives "off" with either bool, 1 with
    // false gives "needs a LEARN first" and 1 with true gives "following it".
    auto o = describeMap (m, 0.0f, false);
    EXPECT_EQ (o.headline, "+0.00 ms");
    EXPECT_EQ (o.subLine, "the Amp is late against the DI (mids)");
    juce::StringArray rows;
    for (const auto& x : o.rows)
        rows.add (x.label + "=" + x.value);
    // 125.4 s shows as 2:05; a spread of 0.0214 as 0.021 ms; a slope of 0.0027915 ms per second is
    // 2.79 parts per million, rounded to 3 ppm.
    EXPECT_EQ (rows, (juce::StringArray { "SONG=2:05, 60 windows", "SPREAD=0.021 ms around the line", "DRIFT=0.35 ms, 3 ppm",
                                          "DRIFT COMP=off", "OUT OF LINE=none" }));
    EXPECT_EQ (o.rows[2].colour, Theme::rouilleOrange);
    EXPECT_EQ (o.rows[4].colour, Theme::creme);
    EXPECT_EQ (o.advice, "Consistent along the song: one LEARN is enough.");
    EXPECT_EQ (o.adviceColour, Theme::cremeDoux);

    m.offset = -1.234;
    // Without real drift the DRIFT row reads "none seen" in creme instead of the orange warning.
    m.driftReal = false;
    m.passages = { { 61.0, 75.4, 3.0 } };
    o = describeMap (m, 1.0f, false);
    EXPECT_EQ (o.headline, "-1.23 ms");
    EXPECT_EQ (o.subLine, "the Amp is early against the DI (mids)");
    EXPECT_EQ (o.rows[2].value, "none seen");
    EXPECT_EQ (o.rows[2].colour, Theme::creme);
    EXPECT_EQ (o.rows[3].value, "needs a LEARN first");
    EXPECT_EQ (o.rows[3].colour, Theme::acier);
    EXPECT_EQ (o.rows[4].value, "1 passage");
    EXPECT_EQ (o.rows[4].colour, Theme::rouilleOrange);
    ASSERT_EQ (o.rows.size(), 6u);
    EXPECT_EQ (o.rows[5].label, "");
    // Each passage adds a row with an empty label holding its time range: 61 s to 75.4 s reads
    // 1:01 - 1:15.
    EXPECT_EQ (o.rows[5].value, "1:01 - 1:15");
    EXPECT_EQ (o.advice, "Redo the render rather than correcting passage by passage.");
    EXPECT_EQ (o.adviceColour, warningText);

    // Four passages still add only three range rows, making eight in all; the last shows the third
    // range, 50 to 60 s.
    m.passages = { { 10, 20, 1 }, { 30, 40, 1 }, { 50, 60, 1 }, { 70, 80, 1 } };
    o = describeMap (m, 1.0f, true);
    EXPECT_EQ (o.rows[3].value, "following it");
    EXPECT_EQ (o.rows[3].colour, Theme::laiton);
    EXPECT_EQ (o.rows[4].value, "4 passages");
    ASSERT_EQ (o.rows.size(), 8u); // only the first three time ranges
    EXPECT_EQ (o.rows[7].value, "0:50 - 1:00");
    EXPECT_EQ (describeMap (m, 0.0f, true).rows[3].value, "off");
}

// ------------------------------------------------------------------ ticks and repaints

TEST (ScreenView, RepaintsOnlyWhenSomethingShownChanges)
{
    Bench b;
    // The first tick always repaints; unchanged ticks after it do not, while tick counts every
    // call, reaching 21.
    b.view.timerCallback();
    EXPECT_EQ (b.repaints, 1); // first look
    for (int i = 0; i < 20; ++i)
        b.view.timerCallback();
    EXPECT_EQ (b.repaints, 1);
    EXPECT_EQ (b.view.tick, 21);

    // Entering listening repaints; a new progress value repaints once, and a second tick with the
    // same progress does not.
    ProcessorProbe::takes (b.proc).forceLearnState (LearnState::listening);
    ProcessorProbe::takes (b.proc).forceLearnProgress (0.1f);
    b.view.timerCallback();
    EXPECT_EQ (b.repaints, 2);
    ProcessorProbe::takes (b.proc).forceLearnProgress (0.2f);
    b.view.timerCallback();
    b.view.timerCallback();
    EXPECT_EQ (b.repaints, 3);

    // analysing: the dots move every fifth tick
    ProcessorProbe::takes (b.proc).forceLearnState (LearnState::analysing);
    // Setting tick to 24 makes the next call tick 25, which repaints for the state change; the dot
    // pattern then changes at 30, 35 and 40, three more repaints.
    b.view.tick = 24;
    b.view.timerCallback(); // tick 25: state changed
    EXPECT_EQ (b.repaints, 4);
    for (int i = 0; i < 15; ++i)
        b.view.timerCallback(); // ticks 26..40: dots change at 30, 35, 40
    EXPECT_EQ (b.repaints, 7);

    ProcessorProbe::takes (b.proc).forceLearnState (LearnState::idle);
    b.publish (handResult (Verdict::aligned));
    b.view.timerCallback();
    EXPECT_EQ (b.repaints, 8);
    b.view.timerCallback();
    EXPECT_EQ (b.repaints, 8);
    // A parameter change alone, with the same result, repaints because the knob's cursor is drawn
    // on the plot.
    b.setParam (param::advance, 1.5f); // the knob cursor moves
    b.view.timerCallback();
    EXPECT_EQ (b.repaints, 9);
    b.publish (handResult (Verdict::aligned)); // a new result, even with the same figures
    b.view.timerCallback();
    EXPECT_EQ (b.repaints, 10);
}

TEST (ScreenView, MapTabRepaintsOnEachNewSecondOfTheTake)
{
    Bench b;
    b.view.page = 2;
    b.view.timerCallback();
    ProcessorProbe::takes (b.proc).forceMapState (MapState::recording);
    // 12000 x 42 samples are 0:42 and 5000 more are 42.4 s, still 0:42, so only reaching 43 s
    // changes what is shown.
    ProcessorProbe::takes (b.proc).prepare (48000.0, 1024); // records at 12 kHz
    ProcessorProbe::takes (b.proc).forceMapSamples (12000 * 42);
    b.view.timerCallback();
    const int start = b.repaints;
    ProcessorProbe::takes (b.proc).forceMapSamples (12000 * 42 + 5000); // still 0:42
    b.view.timerCallback();
    EXPECT_EQ (b.repaints, start);
    ProcessorProbe::takes (b.proc).forceMapSamples (12000 * 43);
    b.view.timerCallback();
    EXPECT_EQ (b.repaints, start + 1);

    // the map's message only counts on the MAP tab
    ProcessorProbe::takes (b.proc).forceMapState (MapState::idle);
    b.view.timerCallback();
    const int idle = b.repaints;
    // A new map status text repaints on the MAP tab only; once page 0 shows, a further status
    // change goes unnoticed.
    colvane::test::ProcessorProbe::results (b.proc).setMapStatus ("Too short for a song analysis: press MAP, then play at least 10 seconds with both tracks.");
    b.view.timerCallback();
    EXPECT_EQ (b.repaints, idle + 1);
    b.view.page = 0;
    b.view.timerCallback(); // the page itself changed
    EXPECT_EQ (b.repaints, idle + 2);
    colvane::test::ProcessorProbe::results (b.proc).setMapStatus ("other");
    b.view.timerCallback();
    EXPECT_EQ (b.repaints, idle + 2);
}

// ------------------------------------------------------------------ pixels

TEST (ScreenPixels, ConfidenceBarColourAgainstTheThreshold)
{
    Bench b;
    b.publish (handResult (Verdict::aligned)); // confidence 0.86
    // A threshold of 0.3 is below the 0.86 confidence, so the bar is brass; it fills 86 px of the
    // 100 px track, to x 952, so x 960 is bare.
    b.setParam (param::confMin, 0.3f);
    // the track: x 866 for 100 px, y 76..86; row 79 is clear of the scan lines (y = 2 mod 3)
    EXPECT_TRUE (near (b.render().getPixelAt (880, 79), Theme::laiton));
    EXPECT_FALSE (near (b.render().getPixelAt (960, 79), Theme::laiton)); // past 86 %
    // row 77 lies under a scan line: black at alpha 1a darkens the brass by a tenth
    EXPECT_TRUE (near (b.render().getPixelAt (880, 77), Theme::laiton.interpolatedWith (juce::Colours::black, 0x1a / 255.0f), 4));

    auto weak = handResult (Verdict::aligned);
    weak->confidence = 0.5;
    b.publish (weak);
    // 0.5 confidence under a 0.6 threshold turns the bar orange.
    b.setParam (param::confMin, 0.6f);
    EXPECT_TRUE (near (b.render().getPixelAt (880, 79), Theme::rouilleOrange));
    b.setParam (param::confMin, 0.5f); // equal to the threshold counts as enough
    EXPECT_TRUE (near (b.render().getPixelAt (880, 79), Theme::laiton));

    auto over = handResult (Verdict::aligned);
    // A confidence of 1.7 is clamped: the bar fills the whole track, so x 962 is still brass.
    over->confidence = 1.7;
    b.publish (over);
    EXPECT_TRUE (near (b.render().getPixelAt (962, 79), Theme::laiton)); // the whole track
}

TEST (ScreenPixels, EnergyCurveLiesOnItsLevel)
{
    Bench b;
    auto r = handResult (Verdict::aligned);
    // With every value at 0 dB the axes fall back to -4..4, whose middle is y 36 + 126 / 2 = 99.
    std::fill (r->shiftDb.begin(), r->shiftDb.end(), 0.0f); // axes -4..4 dB: 0 dB at y 99
    b.publish (r);
    const auto image = b.render();
    // The tolerance of 40 allows for the curve's antialiasing and the scan lines.
    EXPECT_TRUE (near (image.getPixelAt (150, 99), Theme::laiton, 40)) << image.getPixelAt (150, 99).toDisplayString (true);
    // above the curve only the grid's dark ground; below it the brass haze of the filled area
    EXPECT_LT (image.getPixelAt (150, 70).getGreen(), 0x40);
    EXPECT_GT (image.getPixelAt (150, 130).getGreen(), image.getPixelAt (150, 70).getGreen());
}

TEST (ScreenPixels, AlignedMarkerFollowsTheAppliedAdvanceWhenBestWasNotRestored)
{
    Bench b;
    auto r = handResult (Verdict::aligned);
    r->applied.advance = 2.5;
    // The reset best points at a default advance, so for an aligned verdict the marker must take
    // the applied 2.5 ms instead.
    r->best = colvane::Correction {}; // what a project reload leaves of `best`
    b.publish (r);
    const auto image = b.render();
    const auto at = [&image] (int x) { return image.getPixelAt (x, 60); };
    // x of 2.5 ms on the -20..20 axis: 42 + 22.5 x 6.8 = 195
    EXPECT_GT (at (195).getRed(), 0xc0) << at (195).toDisplayString (true);
    EXPECT_LT (at (195).getGreen(), 0x70);
    EXPECT_LT (at (194).getRed(), 0x60);
    EXPECT_LT (at (196).getRed(), 0x60);

    // the other verdicts keep drawing `best`
    auto unaligned = handResult (Verdict::inPhase);
    unaligned->applied = colvane::Correction {};
    unaligned->best.advance = 5.0; // x 42 + 25 x 6.8 = 212
    b.publish (unaligned);
    const auto other = b.render();
    EXPECT_GT (other.getPixelAt (212, 60).getRed(), 0xc0);
    EXPECT_LT (other.getPixelAt (195, 60).getRed(), 0x60);
}

TEST (ScreenPixels, ListeningBarFillsToTheProgress)
{
    Bench b;
    // With an 8 s listen and 40 % progress the bar, x 774 over 238 px, fills to 774 + 0.4 x 238 =
    // 869.2.
    b.setParam (param::learnSec, 8.0f);
    ProcessorProbe::takes (b.proc).forceLearnState (LearnState::listening);
    ProcessorProbe::takes (b.proc).forceLearnProgress (0.4f);
    // the bar: x 774 over 238 px, y 51..63; 40 % ends at x 869
    const auto image = b.render();
    EXPECT_TRUE (near (image.getPixelAt (860, 57), Theme::laiton));
    EXPECT_TRUE (near (image.getPixelAt (776, 57), Theme::laiton));
    EXPECT_FALSE (near (image.getPixelAt (875, 57), Theme::laiton, 40));
    // Progress of 1.7 is clamped to the bar's end at 1012: x 1008 is brass, x 1013 is not.
    ProcessorProbe::takes (b.proc).forceLearnProgress (1.7f); // never past the bar's end
    EXPECT_FALSE (near (b.render().getPixelAt (1013, 57), Theme::laiton, 40));
    EXPECT_TRUE (near (b.render().getPixelAt (1008, 57), Theme::laiton));
}

TEST (ScreenPixels, MapDotsInLineAndOutOfLine)
{
    Bench b;
    b.view.page = 2;
    auto m = std::make_shared<colvane::AlignmentMap>();
    m->valid = true;
    m->duration = 100.0;
    m->time = { 20.0f, 50.0f, 80.0f };
    m->delay = { 1.0f, 3.0f, 1.0f };
    m->ok = { 1, 1, 1 };
    m->offset = 1.0;
    m->centre = 50.0;
    // The middle window's 3 ms lies 2 ms off the line at 1 ms, far past the 0.5 ms tolerance, so
    // it is drawn in the out-of-line colour.
    m->spread = 0.01; // tolerance 0.5 ms: the middle window is out of line
    m->used = 3;
    b.publish (m);
    // Recomputes the view's map axes from the same series and the 370 x 126 plot to find where
    // each dot lands.
    const auto axes = mapAxes (m->delay, m->ok, m->offset, m->slope, m->centre, m->duration, 370.0f, 126.0f);
    const auto image = b.render();
    const auto probe = [&] (int i) {
        // Subtracting half a pixel before rounding picks the pixel whose area holds the dot's
        // centre.
        return image.getPixelAt (juce::roundToInt (axes.xOf (m->time[(size_t) i]) - 0.5f), juce::roundToInt (axes.yOf (m->delay[(size_t) i]) - 0.5f));
    };
    // scan lines darken a row by a tenth: compare the green channel, far apart in the two colours
    EXPECT_GT (probe (0).getGreen(), 0x90) << probe (0).toDisplayString (true);
    EXPECT_LT (probe (1).getGreen(), 0x70) << probe (1).toDisplayString (true);
    EXPECT_GT (probe (1).getRed(), 0xb0);
    EXPECT_GT (probe (2).getGreen(), 0x90);
}

// The WAVE curves are drawn once per result, size and scale and then reused, so a view that
// showed another result or another scale must paint exactly what a fresh view paints.
TEST (ScreenPixels, WaveCurvesFollowTheResultAndTheScale)
{
    // Paints at a device scale by growing the image and scaling the Graphics, which makes the view
    // rebuild curves it had drawn at another scale.
    const auto renderAt = [] (Bench& b, float scale) {
        juce::Image image (juce::Image::ARGB, juce::roundToInt (1032.0f * scale), juce::roundToInt (192.0f * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        b.view.paint (g);
        return image;
    };
    auto first = handResult (Verdict::aligned), second = handResult (Verdict::aligned);
    // The second result differs only in its negated AFTER amp curve, so stale reused curves would
    // show up as differing pixels.
    for (auto& v : second->waveA1)
        v = -v;

    Bench used, fresh;
    used.view.page = fresh.view.page = 1;
    used.publish (std::shared_ptr<const colvane::AnalysisResult> (first));
    // The used view first draws and keeps curves for the first result before the second is
    // published.
    renderAt (used, 1.0f);
    used.publish (std::shared_ptr<const colvane::AnalysisResult> (second));
    fresh.publish (std::shared_ptr<const colvane::AnalysisResult> (second));
    const auto before = renderAt (fresh, 1.0f);
    EXPECT_TRUE (sameBytes (renderAt (used, 1.0f), before));
    // Going through 1.5 and 2 and back to 1 checks that a change of scale, and a return to an
    // earlier scale, redraws to match a fresh view.
    for (const float scale : { 1.5f, 2.0f, 1.0f })
        EXPECT_TRUE (sameBytes (renderAt (used, scale), renderAt (fresh, scale))) << "scale " << scale;

    // the AFTER amp curve reaches its own colour: the reused curves are not faded by
    // whatever colour was set before them
    bool reached = false;
    // Searches rows 100 to 171 and columns 420 to 699 for a pixel within 6 of brass.
    for (int row = 100; row < 172 && ! reached; ++row)
        for (int col = 420; col < 700 && ! reached; ++col) // right of the row's label
            reached = near (before.getPixelAt (col, row), Theme::laiton, 6);
    EXPECT_TRUE (reached);
}

TEST (ScreenPixels, PanelsAndScanLines)
{
    Bench b;
    const auto image = b.render();
    // the left panel's brass outline against the bare screen between the columns
    const auto outline = image.getPixelAt (8, 100), bare = image.getPixelAt (330, 100);
    EXPECT_GT (outline.getRed(), bare.getRed() + 20);
    EXPECT_GT (outline.getRed(), outline.getBlue());
}

// ------------------------------------------------------------------ robustness and speed

// Whatever a restored project holds (mismatched series, non-finite values, a million
// windows, half a million passages), a paint asks a bounded amount of drawing: counted
// in drawing calls, glyphs and path elements, not in milliseconds.
TEST (ScreenView, EveryPageAndStatePaintsBoundedWorkWhateverTheStateHolds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<std::shared_ptr<colvane::AnalysisResult>> results;
    results.push_back (handResult (Verdict::aligned));
    // A null result stands for a processor with nothing published.
    results.push_back (nullptr);
    {
        auto r = handResult (Verdict::aligned);
        r->shiftDb.resize (10); // mismatched lengths
        r->phBefore.resize (3);
        r->waveA1.resize (100);
        results.push_back (r);
    }
    {
        auto r = handResult (Verdict::aligned);
        r->waveMs = 0.0;
        // Every phase frequency at 1000 Hz with a useful band of 1176.5..1200 Hz reaches the
        // unusable level span checked earlier.
        r->phHz.assign (140, 1000.0f);
        r->usefulLo = 1176.5;
        r->usefulHi = 1200.0;
        results.push_back (r);
    }
    {
        auto r = handResult (Verdict::aligned);
        r->waveMs = 1e12;
        for (auto* v : { &r->shiftMs, &r->shiftDb, &r->phHz, &r->phBefore, &r->waveDi, &r->waveA0 })
            for (size_t i = 0; i < v->size(); i += 3)
                (*v)[i] = (i % 2 == 0) ? 1e30f : (i % 5 == 0 ? nan : -inf);
        r->applied.advance = 1e300;
        r->confidence = std::numeric_limits<double>::quiet_NaN();
        r->usefulLo = -1e300;
        r->usefulHi = 1e300;
        r->gain = 1e300;
        results.push_back (r);
    }
    {
        auto r = std::make_shared<colvane::AnalysisResult>();
        r->message = "x";
        // A single dB value with no advances, and AFTER wave one sample shorter than the others.
        r->shiftDb = { 1.0f }; // counts as a result, but without advances
        r->waveDi.assign (8, 0.5f);
        r->waveA0.assign (8, 0.5f);
        r->waveA1.assign (7, 0.5f);
        r->waveMs = 60.0;
        results.push_back (r);
    }
    std::vector<std::shared_ptr<colvane::AlignmentMap>> maps;
    maps.push_back (handMap());
    maps.push_back (nullptr);
    {
        auto m = handMap (20);
        // Marked valid while holding no window times.
        m->time.clear(); // valid without windows
        maps.push_back (m);
    }
    {
        auto m = handMap (20);
        m->delay.resize (5);
        m->ok.resize (2);
        m->duration = 1e300;
        m->offset = -1e200;
        m->slope = 1e100;
        m->spread = nan;
        // A passage from -1e300 to 1e300 s with a NaN value.
        m->passages.push_back ({ -1e300, 1e300, nan });
        maps.push_back (m);
    }
    {
        // as many windows and passages as a 16 MB project text can list
        auto m = handMap (1000000);
        m->passages.assign (500000, { 200.0, 210.0, 5.3 });
        maps.push_back (m);
    }

    Bench b;
    // Sets the advance parameter to 20 so a knob cursor is part of every paint.
    b.setParam (param::advance, 20.0f);
    long long mostOperations = 0, mostGlyphs = 0, mostPathElements = 0;
    // 6 results x 5 maps x 3 pages x 3 learn states x 3 map states make 810 paints, each checked
    // on its own.
    for (size_t ri = 0; ri < results.size(); ++ri)
        for (size_t mi = 0; mi < maps.size(); ++mi)
            for (int page = 0; page < 3; ++page)
                for (int learn = 0; learn < 3; ++learn)
                    for (int mapState = 0; mapState < 3; ++mapState)
                    {
                        b.publish (std::shared_ptr<const colvane::AnalysisResult> (results[ri]));
                        b.publish (std::shared_ptr<const colvane::AlignmentMap> (maps[mi]));
                        b.view.page = page;
                        ProcessorProbe::takes (b.proc).forceLearnState (static_cast<LearnState> (learn));
                        ProcessorProbe::takes (b.proc).forceMapState (static_cast<MapState> (mapState));
                        // The largest size_t sample count pushes the recording clock to its
                        // extreme.
                        ProcessorProbe::takes (b.proc).forceMapSamples (std::numeric_limits<std::size_t>::max());
                        // One tick before counting lets the view take in the new state, as the
                        // timer would between paints.
                        b.view.timerCallback();
                        const auto work = b.countedRender();
                        SCOPED_TRACE (testing::Message() << "result " << ri << " map " << mi << " page " << page
                                                         << " learn " << learn << " map state " << mapState);
                        // A page of a real analysis asks some 300 to 600 calls, 300 glyphs
                        // and 4,000 path elements, a full song map of 4,096 dots some 4,500
                        // calls: the bounds leave room for any legitimate state, while a draw
                        // that follows a project's list length (a million windows here) goes
                        // a hundred times past them.
                        EXPECT_LT (work.operations, 10000);
                        EXPECT_LT (work.glyphs, 10000);
                        EXPECT_LT (work.pathElements, 400000);
                        mostOperations = std::max (mostOperations, work.operations);
                        mostGlyphs = std::max (mostGlyphs, work.glyphs);
                        mostPathElements = std::max (mostPathElements, work.pathElements);
                    }
    std::printf ("[ figures  ] most work of one paint: %lld drawing calls, %lld glyphs, %lld path elements\n",
                 mostOperations, mostGlyphs, mostPathElements);
}

TEST (ScreenView, ShowsARealAnalysisOnEveryPage)
{
    // 8 s of bass at 48 kHz, the amp 2.5 ms late: a real aligned result
    const double rate = 48000.0;
    // 8 s of band-limited noise from 30 to 400 Hz at 48 kHz; the amp copy is delayed 2.5 ms, 120
    // samples.
    const auto di = colvane::test::bandNoise (static_cast<size_t> (rate * 8.0), rate, 30.0, 400.0, 7, 0.1f);
    const auto amp = colvane::test::fractionalDelay (di, 2.5 * rate / 1000.0);
    colvane::AnalysisSettings settings;
    settings.corrMode = CorrectionMode::delay;
    auto result = std::make_shared<colvane::AnalysisResult> (colvane::analyse (amp.data(), di.data(), di.size(), settings));
    // The page checks below only mean something on a real aligned result, so a failed analysis
    // stops here with its message.
    ASSERT_EQ (result->verdict, Verdict::aligned) << result->message;
    ASSERT_FALSE (result->shiftDb.empty());

    Bench b;
    b.publish (std::shared_ptr<const colvane::AnalysisResult> (result));
    b.publish (std::shared_ptr<const colvane::AlignmentMap> (handMap (300)));

    // the found advance's marker sits where the result says, and its label reads it
    const auto e = energyAxes (result->shiftMs, result->shiftDb, 126.0f);
    EXPECT_NEAR (result->applied.advance, 2.5, 0.1);
    // The found advance lies inside the energy plot's x range of 42 to 314.
    EXPECT_GT (e.xOf (result->applied.advance), 42.0f);
    EXPECT_LT (e.xOf (result->applied.advance), 314.0f);

    for (int page = 0; page < 3; ++page)
    {
        b.view.page = page;
        // the first paint of a page with a new result also draws what later paints reuse;
        // the paint's speed is measured by the screenPaint benchmark
        std::printf ("[ figures  ] page %d first paint %.3f ms\n", page, paintMs (b, 1));
        const auto work = b.countedRender();
        std::printf ("[ figures  ] page %d: %lld drawing calls, %lld glyphs, %lld path elements\n", page, work.operations,
                     work.glyphs, work.pathElements);
        // Every page must draw some text and some paths from the real result.
        EXPECT_GT (work.glyphs, 0) << "page " << page;
        EXPECT_GT (work.pathElements, 0) << "page " << page;
    }
}
