/*
 * Tests the emblem's free functions directly. tick advances an animation phase while busy and
 * resets it once on going idle, and seedFor turns a phase into a seed. SparkRandom reproduces
 * juce::Random's draws as fractions below 1, and paint draws a disc sized to the smaller side. The
 * draw helper renders into a cleared ARGB image so that two pictures can be compared byte for
 * byte.
 */
#include "EditorTestKit.h"
#include "Emblem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using colvane::test::sameBytes;

namespace
{
juce::Image draw (int width, int height, float phase)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    emblem::paint (g, static_cast<float> (width), static_cast<float> (height), phase);
    return image;
}

} // namespace

TEST (Emblem, PhaseAdvancesWhileBusyAndResetsOnTheFirstIdleTick)
{
    struct Step
    {
        bool busy;
        float phase;
        bool repaint;
    };
    // Each busy tick adds 0.19; the first idle tick resets to 0 and asks for a repaint, and later
    // idle ticks ask for none. Repaints land on steps 2–5 and 8, five in all.
    const Step steps[] = {
        { false, 0.0f, false }, { true, 0.19f, true }, { true, 0.38f, true }, { true, 0.57f, true },
        { false, 0.0f, true },  { false, 0.0f, false }, { false, 0.0f, false }, { true, 0.19f, true },
    };
    float phase = 0.0f;
    bool wasBusy = false;
    int repaints = 0;
    for (std::size_t i = 0; i < std::size (steps); ++i)
    {
        // tick updates phase and wasBusy in place, and wasBusy must end equal to this tick's busy
        // flag.
        const bool repainted = emblem::tick (phase, wasBusy, steps[i].busy);
        repaints += repainted ? 1 : 0;
        EXPECT_NEAR (phase, steps[i].phase, 1e-6) << i;
        EXPECT_EQ (repainted, steps[i].repaint) << i;
        EXPECT_EQ (wasBusy, steps[i].busy) << i;
    }
    EXPECT_EQ (repaints, 5);
}

TEST (Emblem, SeedPerPhase)
{
    struct Case
    {
        float phase;
        std::int64_t seed;
    };
    // Pinned seeds for sample phases, including 10.0, far beyond the busy phases above.
    for (const Case c : { Case { 0.0f, 11 }, Case { 0.19f, 196 }, Case { 0.38f, 382 }, Case { 0.57f, 567 }, Case { 10.0f, 9781 } })
        EXPECT_EQ (emblem::seedFor (c.phase), c.seed) << c.phase;
}

TEST (Emblem, SparkGeneratorMatchesTheFrameworksGeneratorDrawForDraw)
{
    for (const std::int64_t seed : { std::int64_t { 11 }, std::int64_t { 196 }, std::int64_t { 9781 } })
    {
        emblem::SparkRandom ours (seed);
        juce::Random peer (seed);
        for (int i = 0; i < 1000; ++i)
        {
            // juce::Random's int read as unsigned and divided by 2^32 gives a fraction in [0, 1);
            // ours must equal it exactly, capped at 0.9999999.
            const double expected = static_cast<double> (static_cast<juce::uint32> (peer.nextInt())) / 4294967296.0;
            ASSERT_EQ (ours.next(), std::min (expected, 0.9999999)) << seed << " draw " << i;
        }
    }
}

TEST (Emblem, SamePhaseSamePictureAndSparksMoveWithThePhase)
{
    EXPECT_TRUE (sameBytes (draw (60, 60, 0.0f), draw (60, 60, 0.0f)));
    EXPECT_TRUE (sameBytes (draw (60, 60, 0.57f), draw (60, 60, 0.57f)));
    EXPECT_FALSE (sameBytes (draw (60, 60, 0.0f), draw (60, 60, 0.19f)));
    // phases that give the same seed draw the same sparks
    ASSERT_EQ (emblem::seedFor (0.19f), emblem::seedFor (0.1901f));
    EXPECT_TRUE (sameBytes (draw (60, 60, 0.19f), draw (60, 60, 0.1901f)));
}

TEST (Emblem, DiscIsCentredOnTheSmallerSide)
{
    struct Case
    {
        int width, height;
        float cx, cy, radius;
    };
    // The disc is centred in the image with radius 29, one unit inside half the smaller side of
    // 60.
    for (const Case c : { Case { 60, 60, 30.0f, 30.0f, 29.0f }, Case { 80, 60, 40.0f, 30.0f, 29.0f }, Case { 60, 100, 30.0f, 50.0f, 29.0f } })
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        const auto image = draw (c.width, c.height, 0.0f);
        const auto alphaAt = [&] (float x, float y) { return image.getPixelAt (static_cast<int> (x), static_cast<int> (y)).getAlpha(); };
        // Points 2 units inside each edge of the disc are fully opaque.
        EXPECT_EQ (alphaAt (c.cx, c.cy - c.radius + 2.0f), 0xff);
        EXPECT_EQ (alphaAt (c.cx, c.cy + c.radius - 2.0f), 0xff);
        EXPECT_EQ (alphaAt (c.cx - c.radius + 2.0f, c.cy), 0xff);
        EXPECT_EQ (alphaAt (c.cx + c.radius - 2.0f, c.cy), 0xff);
        EXPECT_EQ (alphaAt (c.cx - c.radius - 2.0f, c.cy - c.radius + 3.0f), 0); // corner of the square, off the disc
        if (c.width > c.height)
        {
            // On a wide image the strip left of the disc stays empty; on a tall one, the strip
            // above it.
            EXPECT_EQ (alphaAt (2.0f, c.cy), 0);
        }
        if (c.height > c.width)
        {
            EXPECT_EQ (alphaAt (c.cx, 2.0f), 0);
        }
    }
}

TEST (Emblem, NothingDrawnWithoutRoom)
{
    // With the smaller side only 2 pixels, every pixel must stay transparent.
    const auto image = draw (2, 40, 0.0f);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ (image.getPixelAt (x, y).getAlpha(), 0);
}
