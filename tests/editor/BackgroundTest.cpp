#include "Background.h"
#include "EditorTestKit.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using colvane::test::sameBytes;

namespace
{
// Paints the cached background through a context whose pixel scale is s.
bool paintAt (float s, juce::Image& cache, float& scale, juce::Image* target = nullptr, bool emptyClip = false)
{
    juce::Image local (juce::Image::ARGB, 16, 16, true);
    juce::Graphics g (target != nullptr ? *target : local);
    g.addTransform (juce::AffineTransform::scale (s));
    if (emptyClip)
        g.reduceClipRegion (juce::Rectangle<int>());
    return paintCachedBackground (g, cache, scale);
}

// Largest channel difference between a region and the same region shifted.
int largestDifference (const juce::Image& image, juce::Rectangle<int> a, juce::Point<int> shift)
{
    int largest = 0;
    for (int y = a.getY(); y < a.getBottom(); ++y)
        for (int x = a.getX(); x < a.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y), q = image.getPixelAt (x + shift.x, y + shift.y);
            largest = std::max ({ largest, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                  std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
        }
    return largest;
}
} // namespace

TEST (Background, CacheFollowsThePixelScale)
{
    struct Step
    {
        float scale;
        int width, height;
        bool redrawn;
    };
    // Each redrawn row is a distinct size: a redraw is the costly step under a sanitizer.
    const Step steps[] = {
        { 0.75f, 1100, 786, true },   // below 1 draws at 1, shown reduced
        { 1.0f, 1100, 786, false },
        { 1.04f, 1100, 786, false },  // within 0.05 of the scale it was drawn at
        { 1.06f, 1166, 833, true },
        { 1.02f, 1166, 833, false },  // 0.04 from 1.06
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
        // the largest drawing by far: instrumented builds leave the clamp to this run
        { 6.0f, 4400, 3144, true },   // clamped to 4
        { 4.5f, 4400, 3144, false },
#endif
        { 1.5f, 1650, 1179, true },
    };
    juce::Image cache;
    float scale = 0.0f;
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.scale);
        const auto before = cache;
        EXPECT_EQ (paintAt (s.scale, cache, scale), s.redrawn);
        EXPECT_EQ (cache.getWidth(), s.width);
        EXPECT_EQ (cache.getHeight(), s.height);
        EXPECT_EQ (cache == before, ! s.redrawn); // the same image object when kept
    }
}

TEST (Background, FreshCachesAreByteIdentical)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Instrumented builds look for memory faults, which one scale shows as well as two;
    // the second scale's pair of full redraws is left to the uninstrumented run.
    const float scales[] = { 1.0f };
#else
    const float scales[] = { 1.0f, 1.5f };
#endif
    for (const float s : scales)
    {
        SCOPED_TRACE (s);
        juce::Image a, b;
        float sa = 0.0f, sb = 0.0f;
        paintAt (s, a, sa);
        paintAt (s, b, sb);
        EXPECT_TRUE (sameBytes (a, b));
    }
}

TEST (Background, EveryWeldSeamDrawsTheSameRipples)
{
    // The two vertical seams (x 508 and 836, 472 .. 750, width 7) lie on the plate's opaque
    // fill; each seam seeds its own generator with 7, so they match pixel for pixel but for
    // the rasteriser's rounding of coordinates near 508 and 836 (a level or two). Ripples
    // drawn from a running generator would move by up to 0.4 px and differ by tens of levels.
    juce::Image cache;
    float scale = 0.0f;
    paintAt (1.0f, cache, scale);
    EXPECT_LE (largestDifference (cache, { 496, 466, 25, 292 }, { 328, 0 }), 3);
    // and the seam is there: the ripples' gold differs from the plate under it
    EXPECT_NE (cache.getPixelAt (508, 600), cache.getPixelAt (490, 600));
}

TEST (Background, SolidFillsByPixelProbes)
{
    juce::Image cache;
    float scale = 0.0f;
    paintAt (2.0f, cache, scale);
    struct Probe
    {
        const char* what;
        int x, y; // design units
        juce::uint32 argb;
    };
    const Probe probes[] = {
        { "screen well", 550, 300, 0xff000000 },
        { "spectrum well", 200, 150, 0xff000000 },
        { "screen bezel between its edge and the well", 25, 300, 0xff1a2745 },
        { "control plate", 300, 700, 0xff1a2745 },
        { "badge", 24, 40, 0xff0b1226 },
    };
    for (const auto& p : probes)
        EXPECT_EQ (cache.getPixelAt (p.x * 2, p.y * 2).getARGB(), p.argb) << p.what;
}

TEST (Background, CoversTheCanvasAndAnEmptyClipDrawsNothing)
{
    juce::Image cache;
    float scale = 0.0f;
    juce::Image target (juce::Image::ARGB, 2200, 1572, true);
    EXPECT_TRUE (paintAt (2.0f, cache, scale, &target));
    EXPECT_EQ (target.getPixelAt (1100, 600), cache.getPixelAt (1100, 600));
    EXPECT_EQ (target.getPixelAt (0, 0).getAlpha(), 0xff);
    EXPECT_EQ (target.getPixelAt (2199, 1571).getAlpha(), 0xff);

    juce::Image untouched (juce::Image::ARGB, 2200, 1572, true);
    EXPECT_FALSE (paintAt (2.0f, cache, scale, &untouched, true));
    juce::Image blank (juce::Image::ARGB, 2200, 1572, true);
    EXPECT_TRUE (sameBytes (untouched, blank));
}
