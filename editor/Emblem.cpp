/*
 * Draws the round header badge from one phase value and advances that phase. tick moves the phase
 * while busy and resets it on the first idle tick. paint turns the phase into a seed through
 * seedFor, and SparkRandom then drives every spark, so equal phases repaint identical pictures.
 * paint lays out a disc and rim in units of D, clips to the inner disc, then draws the bass and
 * the tool in their own transformed frames, placing the tool at a point mapped out of the bass
 * frame.
 */
#include "Emblem.h"

#include "Theme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace emblem
{
bool tick (float& phase, bool& wasBusy, bool busy) noexcept
{
    bool changed = false;
    if (busy)
    {
        // The phase only grows while busy, and each step gives a new seed and so new sparks.
        phase += 0.19f;
        changed = true;
    }
    else if (wasBusy)
    {
        // This runs once per busy-to-idle change. Later idle ticks return false, so nothing
        // repaints.
        phase = 0.0f;
        changed = true;
    }
    wasBusy = busy;
    return changed;
}

std::int64_t seedFor (float phase) noexcept
{
    // The float-to-int cast truncates. Phase 0 gives 11, and one busy step (0.19 x 977 = 185.63)
    // gives 185 + 11 = 196.
    return static_cast<std::int64_t> (static_cast<std::int32_t> (phase * 977.0f)) + 11;
}

double SparkRandom::next() noexcept
{
    // Unsigned arithmetic, so the product wraps modulo 2^64.
    state = state * 0x5DEECE66DULL + 11ULL;
    const auto bits = static_cast<std::uint32_t> ((state >> 16) & 0xffffffffULL);
    // The clamp keeps a draw below 1, so floor(5 x draw), used later as a colour index, stays in
    // 0..4.
    return std::min (static_cast<double> (bits) / 4294967296.0, 0.9999999);
}

namespace
{
juce::Colour alpha (juce::Colour c, int a) { return c.withAlpha (static_cast<juce::uint8> (a)); }

juce::Rectangle<float> circleBox (juce::Point<float> p, float radius)
{
    return { p.x - radius, p.y - radius, 2.0f * radius, 2.0f * radius };
}

// Fills and strokes in a frame where one unit is D, so every size below reads as in units of D.
void bass (juce::Graphics& g)
{
    // neck
    juce::Path neck;
    // The neck runs from y = -0.43 to 0.07, centred on x = 0 and 0.068 wide. The strings and the
    // tool's contact point in paint rely on these coordinates.
    neck.addRoundedRectangle (-0.034f, -0.43f, 0.068f, 0.5f, 0.01f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff0d89c), -0.034f, 0.0f, juce::Colour (0xff8d6a35), 0.034f, 0.0f, false));
    g.fillPath (neck);
    g.setColour (alpha (juce::Colours::black, 0x99));
    g.strokePath (neck, juce::PathStrokeType (0.007f));

    // frets
    g.setColour (juce::Colour (0x8c3a2a14));
    for (int k = 1; k <= 5; ++k)
    {
        // Frets at y = -0.36, -0.29, -0.22, -0.15 and -0.08.
        const float y = -0.43f + 0.07f * static_cast<float> (k);
        g.drawLine (-0.034f, y, 0.034f, y, 0.018f);
    }

    // head and pegs
    juce::Path head;
    // The head spans y -0.51 to -0.415, overlapping the neck top by 0.015. The pegs sit just
    // outside its 0.048 half-width.
    head.addRoundedRectangle (-0.048f, -0.51f, 0.096f, 0.095f, 0.02f);
    g.setColour (Theme::ferNoirci);
    g.fillPath (head);
    g.setColour (Theme::laiton);
    g.strokePath (head, juce::PathStrokeType (0.009f));
    g.setColour (Theme::acierClair);
    for (const auto peg : { juce::Point<float> (-0.062f, -0.495f), juce::Point<float> (0.062f, -0.495f),
                            juce::Point<float> (-0.062f, -0.445f), juce::Point<float> (0.062f, -0.445f) })
        g.fillEllipse (circleBox (peg, 0.013f));

    // body
    juce::Path body;
    // The body is filled after the neck, so it covers the neck's lower end.
    body.startNewSubPath (-0.05f, 0.02f);
    body.cubicTo (-0.10f, -0.08f, -0.20f, -0.13f, -0.25f, -0.12f);
    body.cubicTo (-0.28f, -0.02f, -0.22f, 0.12f, -0.22f, 0.22f);
    body.cubicTo (-0.22f, 0.34f, -0.10f, 0.40f, 0.02f, 0.38f);
    body.cubicTo (0.16f, 0.36f, 0.22f, 0.26f, 0.19f, 0.14f);
    body.cubicTo (0.17f, 0.07f, 0.15f, 0.01f, 0.07f, -0.02f);
    body.lineTo (0.05f, 0.02f);
    body.closeSubPath();
    g.setGradientFill (juce::ColourGradient (Theme::cheneMiel, -0.25f, 0.02f, Theme::rouilleBrun, 0.24f, 0.40f, false));
    g.fillPath (body);
    g.setColour (juce::Colour (0xff1b1008));
    g.strokePath (body, juce::PathStrokeType (0.014f));
    g.setColour (alpha (juce::Colours::white, 0x38));
    // A thin light stroke shifted 0.008 up and left reads as an edge highlight.
    g.strokePath (body, juce::PathStrokeType (0.005f), juce::AffineTransform::translation (-0.008f, -0.008f));

    // pickups
    g.setColour (Theme::ferNoirci);
    g.fillRoundedRectangle (-0.06f, 0.14f, 0.12f, 0.045f, 0.01f);
    g.fillRoundedRectangle (-0.07f, 0.29f, 0.14f, 0.03f, 0.008f);

    // strings
    g.setColour (alpha (Theme::acierClair, 0xd9));
    // Four strings 0.017 apart, all inside the neck's 0.034 half-width, running from below the
    // head down over the lower pickup.
    for (const float x : { -0.0255f, -0.0085f, 0.0085f, 0.0255f })
        g.drawLine (x, -0.415f, x, 0.30f, 0.0045f);
}

// The tool lies along +x from its origin. The tip runs from 0.03 to 0.12 and is narrowest near the
// origin. The shaft follows up to 0.27, with a brass collar at 0.20, then the grip up to 0.42. In
// paint, the origin is the contact point q.
void tool (juce::Graphics& g)
{
    juce::Path tip;
    tip.startNewSubPath (0.03f, -0.012f);
    tip.lineTo (0.12f, -0.03f);
    tip.lineTo (0.12f, 0.03f);
    tip.lineTo (0.03f, 0.012f);
    tip.closeSubPath();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe7a15a), 0.03f, -0.03f, Theme::rouilleBrun, 0.03f, 0.03f, false));
    g.fillPath (tip);
    g.setColour (alpha (juce::Colours::black, 0xb2));
    g.strokePath (tip, juce::PathStrokeType (0.006f));

    g.setGradientFill (juce::ColourGradient (Theme::acierClair, 0.12f, -0.028f, juce::Colour (0xff3a4768), 0.12f, 0.028f, false));
    g.fillRoundedRectangle (0.12f, -0.028f, 0.15f, 0.056f, 0.012f);

    g.setColour (Theme::laiton);
    g.fillRect (0.20f, -0.034f, 0.022f, 0.068f);

    juce::Path grip;
    grip.addRoundedRectangle (0.27f, -0.05f, 0.15f, 0.10f, 0.025f);
    g.setGradientFill (juce::ColourGradient (Theme::acier, 0.27f, -0.05f, Theme::ferNoirci, 0.27f, 0.055f, false));
    g.fillPath (grip);
    g.setColour (alpha (juce::Colours::black, 0xb2));
    g.strokePath (grip, juce::PathStrokeType (0.006f));
    g.setColour (alpha (juce::Colours::white, 0x40));
    g.fillRect (0.29f, -0.042f, 0.11f, 0.007f);
}
} // namespace

void paint (juce::Graphics& g, float width, float height, float phase)
{
    // D is the badge diameter after a 1 px margin. For a 100 x 80 view, D is 78 and c is (50, 40).
    // at() maps design units around c to pixels.
    const float D = std::min (std::max (width - 2.0f, 0.0f), std::max (height - 2.0f, 0.0f));
    if (D <= 0.0f)
        return;
    const juce::Point<float> c ((width - 2.0f) / 2.0f + 1.0f, (height - 2.0f) / 2.0f + 1.0f);
    const auto at = [c, D] (float x, float y) { return c + juce::Point<float> (x * D, y * D); };

    // disc, rim, inner disc
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3b4a72), at (-0.25f, -0.35f), Theme::ferNoirci, at (0.3f, 0.5f), false));
    g.fillEllipse (circleBox (c, 0.5f * D));
    juce::ColourGradient rim (Theme::or1, at (-0.5f, -0.5f), Theme::or3, at (0.5f, 0.5f), false);
    rim.addColour (0.5, Theme::laiton);
    g.setGradientFill (rim);
    g.drawEllipse (circleBox (c, 0.482f * D), 0.04f * D);
    g.setGradientFill (juce::ColourGradient (Theme::brunCafe, at (0.0f, -0.082f), Theme::ferNoirci, at (0.0f, 0.41f), true));
    g.fillEllipse (circleBox (c, 0.41f * D));
    g.setColour (alpha (juce::Colours::black, 0x8c));
    g.drawEllipse (circleBox (c, 0.41f * D), 0.012f * D);

    // rivets
    for (int k = 0; k < 8; ++k)
    {
        // Eight rivets 45 degrees apart, starting at 0.39 rad, on a ring of radius 0.455 D.
        const float a = 0.39f + static_cast<float> (k) * std::numbers::pi_v<float> / 4.0f;
        const auto p = at (0.455f * std::cos (a), 0.455f * std::sin (a));
        const float s = 0.017f * D;
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff5efe0), p + juce::Point<float> (-0.4f * s, -0.5f * s),
                                                 juce::Colour (0xff6a5a3a), p + juce::Point<float> (s, s), true));
        g.fillEllipse (circleBox (p, s));
    }

    // The clip lasts until paint returns. The bass, tool, glow, sparks and final dot are all cut
    // to a circle just inside the 0.41 D inner disc.
    juce::Graphics::ScopedSaveState clipped (g);
    juce::Path clip;
    clip.addEllipse (circleBox (c, 0.405f * D));
    g.reduceClipRegion (clip);

    // the bass, rotated 41.4 degrees clockwise about c, then moved
    const auto bassFrame = juce::AffineTransform::scale (D)
                               .rotated (0.7225664f)
                               .translated (c.x - 0.035f * D, c.y + 0.045f * D);
    {
        // bassFrame scales by D, rotates about the bass origin, then puts that origin 0.035 D left
        // of and 0.045 D below c. The saved state drops this transform before the tool is drawn.
        juce::Graphics::ScopedSaveState inFrame (g);
        g.addTransform (bassFrame);
        bass (g);
    }

    // the tool touches the neck at q, rotated 34.2 degrees about it
    auto q = juce::Point<float> (0.0f, -0.16f);
    // q starts on the neck in bass units and comes out of this call in pixels, so the tool, glow
    // and sparks follow any change to bassFrame.
    bassFrame.transformPoint (q.x, q.y);
    {
        juce::Graphics::ScopedSaveState inFrame (g);
        g.addTransform (juce::AffineTransform::scale (D).rotated (0.5969026f).translated (q.x, q.y));
        tool (g);
    }

    // glow
    juce::ColourGradient glow (alpha (Theme::cremeDoux, 0xf2), q, alpha (Theme::laiton, 0), q + juce::Point<float> (0.24f * D, 0.0f), true);
    // The glow fades from cremeDoux at q, through brass at 18 % and orange at half radius, to
    // clear at 0.24 D.
    glow.addColour (0.18, alpha (Theme::laiton, 0xbf));
    glow.addColour (0.5, alpha (Theme::rouilleOrange, 0x40));
    g.setGradientFill (glow);
    g.fillEllipse (circleBox (q, 0.24f * D));

    // sparks
    static const std::array<juce::Colour, 5> sparkColours { Theme::laiton, Theme::or1, Theme::rouilleOrange, Theme::cremeDoux, Theme::cheneMiel };
    SparkRandom random (seedFor (phase));
    for (int k = 0; k < 16; ++k)
    {
        // Each spark takes five draws in a fixed order. Changing the count or the order changes
        // every picture for a given phase.
        const double u1 = random.next(), u2 = random.next(), u3 = random.next(), u4 = random.next(), u5 = random.next();
        // u1 spreads the angles over 1.05 pi radians, from -3.2044246 to about 0.094. Since y
        // points down, the sparks fly mostly above q.
        const auto angle = static_cast<float> (u1 * std::numbers::pi * 1.05 - 3.2044246);
        // Each spark starts 0.035 to 0.065 D from q and runs a further 0.05 to 0.17 D. Its width
        // is 0.006 to 0.018 D.
        const auto r0 = static_cast<float> (0.035 + 0.03 * u2) * D;
        const auto r1 = r0 + static_cast<float> (0.05 + 0.12 * u3) * D;
        const auto w = static_cast<float> ((u5 + 0.5) * 0.012) * D;
        const juce::Point<float> dir (std::cos (angle), std::sin (angle));
        g.setColour (alpha (sparkColours[static_cast<std::size_t> (std::floor (5.0 * u4))], 0xf2));
        const auto outer = q + dir * r1;
        g.drawLine (juce::Line<float> (q + dir * r0, outer), w);
        // k = 0, 3, ..., 15 puts a dot at the ends of six sparks.
        if (k % 3 == 0)
            g.fillEllipse (circleBox (outer, w));
    }

    g.setColour (alpha (juce::Colours::white, 0xeb));
    // A bright dot at the contact point, drawn last so it covers the spark roots.
    g.fillEllipse (circleBox (q, 0.018f * D));
}
} // namespace emblem
