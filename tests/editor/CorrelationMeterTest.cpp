/*
 * Tests the correlation meter and the pilot lamp by calling their timer callbacks by hand and
 * counting repaints, then checking the smoothed value, when a tick repaints, the colour boundaries
 * and pixel probes of rendered images. Each view goes through manual() before any tick, so the
 * test's own calls are the only ticks and the counter starts at zero. The timing tests feed values
 * through the atomics of HandReadings or a plain std::atomic. The pixel tests set the shown value
 * directly and draw it through render().
 */
#include "CorrelationMeter.h"
#include "EditorTestKit.h"
#include "PluginProcessor.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

using colvane::test::RepaintCounter;

namespace
{
// Ticks driven by hand, repaints counted.
template <typename View>
void manual (View& view, int width, int height, int* repaints)
{
    // Stopping the view's own timer leaves the test's timerCallback calls as the only ticks, so
    // the counts below are exact.
    view.stopTimer();
    view.setBounds (0, 0, width, height);
    view.setVisible (true);
    // The counter is installed as the component's cached image and writes into *repaints; it is
    // zeroed next so that the setup calls above count for nothing.
    view.setCachedComponentImage (new RepaintCounter (repaints));
    *repaints = 0;
}

juce::Image render (juce::Component& view)
{
    // Cleared to transparent black, so any pixel that paint() leaves alone reads as zero.
    juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    juce::Graphics g (image);
    view.paint (g);
    return image;
}

// Ticks until the view stops repainting; returns the number of repainting ticks.
template <typename View>
int ticksToSettle (View& view, int& repaints, int limit = 500)
{
    // Only repainting ticks are counted. The first tick that does not repaint ends the loop and
    // adds nothing. The limit stops a view that never settles.
    const int start = repaints;
    for (int i = 0; i < limit; ++i)
    {
        const int before = repaints;
        view.timerCallback();
        if (repaints == before)
            break;
    }
    return repaints - start;
}
} // namespace

TEST (CorrelationMeter, ApproachesGeometricallyAndStopsRepaintingWhenSettled)
{
    colvane::test::HandReadings p;
    CorrelationMeter meter (p);
    int repaints = 0;
    manual (meter, 432, 50, &repaints);

    p.correlation.store (1.0f);
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.targetCorrelation, 1.0f);
    // The first step covers 0.35 of the gap: 0 + 0.35 x (1 - 0) = 0.35.
    EXPECT_FLOAT_EQ (meter.shownCorrelation, 0.35f);
    EXPECT_EQ (repaints, 1);
    // 1 - 0.65^n after n ticks; the step 0.35 x 0.65^n stays above 0.001 for n = 0..13
    EXPECT_EQ (ticksToSettle (meter, repaints), 13);
    // One repaint from the first tick plus 13 while settling. After these 14 steps the shown value
    // is 1 - 0.65^14, about 0.9976. The next step would be 0.35 x 0.0024, about 0.00084, which is
    // below 0.001.
    EXPECT_EQ (repaints, 14);
    EXPECT_NEAR (meter.shownCorrelation, 1.0 - std::pow (0.65, 14), 1e-5);
    // With the target unchanged, a settled meter keeps quiet for any number of further ticks.
    for (int i = 0; i < 30; ++i)
        meter.timerCallback();
    EXPECT_EQ (repaints, 14);

    // down to opposition: same shape from the shown value
    p.correlation.store (-1.0f);
    const float from = meter.shownCorrelation;
    meter.timerCallback();
    // From about 0.9976 the first step lands near 0.9976 + 0.35 x (-1.9976), about 0.298.
    EXPECT_NEAR (meter.shownCorrelation, from + 0.35f * (-1.0f - from), 1e-6);
}

TEST (CorrelationMeter, SmallMovesAreNotRepainted)
{
    colvane::test::HandReadings p;
    CorrelationMeter meter (p);
    int repaints = 0;
    manual (meter, 432, 50, &repaints);
    p.correlation.store (0.0028f); // 0.35 x 0.0028 = 0.00098, under the threshold
    meter.timerCallback();
    EXPECT_EQ (repaints, 0);
    // A step under the threshold is not applied at all, so the shown value stays exactly 0 while
    // the target still updates.
    EXPECT_EQ (meter.shownCorrelation, 0.0f);
    EXPECT_FLOAT_EQ (meter.targetCorrelation, 0.0028f);
    p.correlation.store (0.003f); // 0.00105
    meter.timerCallback();
    // 0.00105 is above 0.001, so this tick both moves and repaints.
    EXPECT_EQ (repaints, 1);
}

TEST (CorrelationMeter, BarColourBoundaries)
{
    struct Case
    {
        float value;
        juce::Colour colour;
    };
    // The boundaries are strict: above 0.6 is laiton, 0.6 down to just above 0 is cuivre, and 0
    // and below is rouilleOrange.
    for (const Case c : { Case { 1.0f, Theme::laiton }, Case { 0.6001f, Theme::laiton }, Case { 0.6f, Theme::cuivre },
                          Case { 0.0001f, Theme::cuivre }, Case { 0.0f, Theme::rouilleOrange }, Case { -0.7f, Theme::rouilleOrange } })
        EXPECT_EQ (CorrelationMeter::barColour (c.value), c.colour) << c.value;
}

TEST (CorrelationMeter, BarBodyAndNeedleByPixelProbes)
{
    // 432 x 50: bw 412, bh 25; x(v) = (v + 1) / 2 x 412 + 10; body from y 11 to 22.5
    struct Case
    {
        float value;
        juce::Colour body;
    };
    for (const Case c : { Case { 0.6001f, Theme::laiton }, Case { 0.6f, Theme::cuivre }, Case { 0.3f, Theme::cuivre },
                          Case { -0.5f, Theme::rouilleOrange }, Case { -1.0f, Theme::rouilleOrange } })
    {
        SCOPED_TRACE (c.value);
        ColvaneProcessor p;
        CorrelationMeter meter (p);
        int repaints = 0;
        manual (meter, 432, 50, &repaints);
        meter.shownCorrelation = c.value;
        const auto image = render (meter);
        // Maps a value to its x in the 432-wide view, e.g. x(0) = 216, x(0.3) = 277.8, x(-1) = 10.
        const auto x = [] (float v) { return (v + 1.0f) / 2.0f * 412.0f + 10.0f; };
        // Halfway between the centre and the value lies inside the bar body. For 0.3 that is (216
        // + 277.8) / 2 = 246.9, so pixel 246.
        const int mid = static_cast<int> ((x (0.0f) + x (c.value)) / 2.0f);
        EXPECT_EQ (image.getPixelAt (mid, 16).getARGB(), c.body.getARGB());
        // the needle at x(v) - 1 .. x(v) + 1, from 8 to 25.5
        const int needle = static_cast<int> (std::floor (x (c.value))) - (c.value >= 1.0f ? 1 : 0);
        EXPECT_EQ (image.getPixelAt (needle, 20).getARGB(), Theme::creme.getARGB());
        // outside the bar, on the far side of the centre: the dark ground
        const int far = static_cast<int> (x (c.value > 0.0f ? -0.5f : 0.5f)) + 3;
        EXPECT_EQ (image.getPixelAt (far, 16).getARGB(), 0xff050914u);
    }
}

TEST (CorrelationMeter, ValueText)
{
    struct Case
    {
        float value;
        const char* text;
    };
    for (const Case c : { Case { 0.0f, "+0.00" }, Case { -0.5f, "-0.50" }, Case { 0.9976f, "+1.00" }, Case { 0.35f, "+0.35" },
                          Case { -1.0f, "-1.00" } })
        EXPECT_EQ (CorrelationMeter::valueText (c.value), juce::String (c.text)) << c.value;
}

TEST (CorrelationMeter, TooNarrowCollapsesTheBarToTheLeftEdge)
{
    // The pixel tests only set shownCorrelation, so a real processor serves as the source.
    ColvaneProcessor p;
    CorrelationMeter meter (p);
    int repaints = 0;
    manual (meter, 20, 50, &repaints);
    meter.shownCorrelation = 0.8f;
    const auto image = render (meter); // bw = 0: bar of no width, needle at 9 .. 11
    EXPECT_EQ (image.getPixelAt (9, 20).getARGB(), Theme::creme.getARGB());
    EXPECT_EQ (image.getPixelAt (10, 20).getARGB(), Theme::creme.getARGB());
    // Pixel 12 lies past the needle's 9 .. 11 span.
    EXPECT_NE (image.getPixelAt (12, 20).getARGB(), Theme::creme.getARGB());
}

TEST (PilotLamp, LightsAtOnceDimsByItsFactorAndStops)
{
    std::atomic<float> source { 0.0f };
    // The lamp reads the atomic through this pointer on each tick, so stores to source take effect
    // at the next timerCallback.
    PilotLamp lamp (&source, Theme::rouilleOrange);
    int repaints = 0;
    manual (lamp, 50, 46, &repaints);

    lamp.timerCallback();
    EXPECT_EQ (repaints, 0); // dark stays dark

    source.store (1.0f);
    lamp.timerCallback();
    // Rising is immediate: the level jumps straight to the source, with no smoothing.
    EXPECT_EQ (lamp.level, 1.0f);
    EXPECT_EQ (repaints, 1);
    for (int i = 0; i < 10; ++i)
        lamp.timerCallback();
    EXPECT_EQ (repaints, 1); // fully lit, still

    source.store (0.0f);
    std::vector<float> seen;
    for (int i = 0; i < 40; ++i)
    {
        const int before = repaints;
        lamp.timerCallback();
        if (repaints != before)
            seen.push_back (lamp.level);
    }
    // Falling multiplies by 0.86 per tick: 0.86, 0.7396, and so on. The 26th step takes the level
    // from about 0.0268 to 0.0198, below 0.02. After that no tick repaints.
    ASSERT_EQ (seen.size(), 26u);
    EXPECT_FLOAT_EQ (seen[0], 0.86f);
    EXPECT_FLOAT_EQ (seen[1], 0.7396f);
    EXPECT_NEAR (seen.back(), std::pow (0.86, 26), 1e-5);
    EXPECT_GT (lamp.level, 0.0f);
    EXPECT_LT (lamp.level, 0.02f); // under the glow

    // rising again lights at once from wherever it stopped
    source.store (0.5f);
    lamp.timerCallback();
    // The rise starts from the faded level, not from 0.
    EXPECT_EQ (lamp.level, 0.5f);
}

TEST (PilotLamp, SourcesOutsideZeroToOneClamp)
{
    struct Case
    {
        float source;
        float level;
        int repaints;
    };
    // 1.7 and 1e9 clamp to 1, and -0.2 clamps to 0. A lamp that is dark already does not repaint,
    // so that case expects 0 repaints. The second tick repeats the same level, so no case repaints
    // twice.
    for (const Case c : { Case { 1.7f, 1.0f, 1 }, Case { -0.2f, 0.0f, 0 }, Case { 1e9f, 1.0f, 1 }, Case { 0.4f, 0.4f, 1 } })
    {
        SCOPED_TRACE (c.source);
        std::atomic<float> source { c.source };
        PilotLamp lamp (&source, Theme::rouilleOrange);
        int repaints = 0;
        manual (lamp, 50, 46, &repaints);
        lamp.timerCallback();
        lamp.timerCallback();
        EXPECT_EQ (lamp.level, c.level);
        EXPECT_EQ (repaints, c.repaints);
    }
}

TEST (PilotLamp, GlowAlpha)
{
    struct Case
    {
        float level;
        int alpha;
    };
    // At 0.02 and below the glow is 0. The other cases match 115 x level rounded down: 0.021 gives
    // 2.4, so 2, and 0.5 gives 57.5, so 57.
    for (const Case c : { Case { 0.0f, 0 }, Case { 0.02f, 0 }, Case { 0.021f, 2 }, Case { 0.5f, 57 }, Case { 1.0f, 115 } })
        EXPECT_EQ (PilotLamp::glowAlpha (c.level), c.alpha) << c.level;
}

TEST (PilotLamp, GlowOnlyAboveTheThresholdAndLensByBaseColour)
{
    // 100 x 100: R = 48, bezel r1 = 29.8 (its shadow reaches about 39 below centre + 3),
    // lens r2 = 22; (50, 13) lies above the bezel's shadow, inside the glow.
    const auto draw = [] (float level, juce::Colour base)
    {
        std::atomic<float> source { 0.0f };
        PilotLamp lamp (&source, Theme::rouilleOrange);
        int repaints = 0;
        manual (lamp, 100, 100, &repaints);
        lamp.level = level;
        lamp.baseColour = base;
        return render (lamp);
    };
    const auto none = juce::Colours::transparentBlack;
    // At level 0.02 the glow alpha is 0, so a point above the lamp stays fully transparent; at 1.0
    // it is not.
    EXPECT_EQ (draw (0.02f, none).getPixelAt (50, 8).getAlpha(), 0);
    EXPECT_GT (draw (1.0f, none).getPixelAt (50, 8).getAlpha(), 0);

    // lens brightness at the highlight-free lower right of the lens centre
    const auto lensAt = [&] (float level, juce::Colour base) { return draw (level, base).getPixelAt (56, 58).getPerceivedBrightness(); };
    // with no base colour a dark lamp is a dark lens; with one, it never falls below half brightness
    EXPECT_LT (lensAt (0.0f, none), lensAt (0.0f, Theme::laiton) - 0.1f);
    // With a base colour, brightness at 0 and at 0.5 stays within 0.1.
    EXPECT_NEAR (lensAt (0.0f, Theme::laiton), lensAt (0.5f, Theme::laiton), 0.1f);
    EXPECT_LT (lensAt (0.0f, none), lensAt (1.0f, none) - 0.1f);
    // lit with a base, the lens takes the lit colour's hue
    const auto lit = draw (1.0f, Theme::laiton).getPixelAt (56, 58);
    const auto unlit = draw (0.0f, Theme::laiton).getPixelAt (56, 58);
    // Lighting a brass-based lamp widens the gap between red and green at the same lens pixel.
    EXPECT_GT (lit.getRed() - lit.getGreen(), unlit.getRed() - unlit.getGreen());
}
