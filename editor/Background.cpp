/*
 * Paints the editor's fixed backdrop on an 1100 by 786 canvas: a vignette, a header band, a badge
 * and name plaque, bezels with recessed wells, a riveted control plate, weld seams, section titles
 * and captions. drawBackground issues every stroke in that fixed coordinate space, and later
 * strokes cover earlier ones, so the order of the calls is the layering. paintCachedBackground
 * renders it once into an image at the device's pixel scale and then only blits that image,
 * redrawing when the image is missing or the scale moves. The small helpers share one pattern: a
 * clipped drop shadow, then fills, then outlines and highlights.
 */
#include "Background.h"

#include "PluginEditor.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>

namespace
{
// alpha is a byte, 0 to 255; each caller here passes a literal in that range.
juce::Colour withAlphaByte (juce::Colour c, int alpha) { return c.withAlpha (static_cast<juce::uint8> (alpha)); }

juce::Path roundedPath (juce::Rectangle<float> r, float corner)
{
    juce::Path p;
    p.addRoundedRectangle (r, corner);
    return p;
}

juce::Rectangle<float> reduced (juce::Rectangle<float> r, float d)
{
    // Unlike a plain inset, width and height stop at 0: a 0.6-wide rectangle inset by 0.5 becomes
    // 0 wide, not -0.4.
    return { r.getX() + d, r.getY() + d, std::max (r.getWidth() - 2.0f * d, 0.0f), std::max (r.getHeight() - 2.0f * d, 0.0f) };
}

// A drop shadow drawn within a clip around its own area: under a pixel-scale transform the
// framework resamples the shadow's image over the whole clip, however small the image.
void shadowWithin (juce::Graphics& g, const juce::DropShadow& shadow, const juce::Path& path)
{
    // The saved state restores the caller's clip once the shadow is drawn.
    juce::Graphics::ScopedSaveState state (g);
    // The clip is the path's box moved by the shadow offset and grown by the blur radius plus one
    // pixel, so the blurred edge is not cut.
    g.reduceClipRegion ((path.getBounds().getSmallestIntegerContainer() + shadow.offset).expanded (shadow.radius + 1));
    shadow.drawForPath (g, path);
}

void rivet (juce::Graphics& g, juce::Point<float> c, float r)
{
    juce::Path circle;
    circle.addEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r);
    shadowWithin (g, juce::DropShadow (withAlphaByte (juce::Colours::black, 0xb2), 3, { 1, 2 }), circle);
    // Radial gradient, light at a centre set up and left of the rivet's middle, reaching the dark
    // colour at the distance to the lower-right corner of its box, so the lower-right rim is
    // darkest.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff7f1e2), c.x - 0.4f * r, c.y - 0.5f * r,
                                             juce::Colour (0xff4a4130), c.x + r, c.y + r, true));
    g.fillPath (circle);
    g.setColour (withAlphaByte (juce::Colours::black, 0x8c));
    g.strokePath (circle, juce::PathStrokeType (0.8f));
    g.setColour (withAlphaByte (juce::Colours::white, 0x8c));
    // A small light ellipse in the upper left, drawn over the outline, as a highlight.
    g.fillEllipse (c.x - 0.45f * r, c.y - 0.62f * r, 0.5f * r, 0.34f * r);
}

void weldBead (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, float w)
{
    const float len = a.getDistanceFrom (b);
    // One ripple per 0.55 w of length, at least two, and n + 1 arcs including both ends: the seam
    // at x 508 from y 472 to 750 with w 7 is 278 long, 278 / 3.85 gives 72, so 73 arcs.
    const int n = std::max (2, static_cast<int> (len / (0.55f * w)));
    const float theta = std::atan2 (b.y - a.y, b.x - a.x);
    const float sn = std::sin (theta), cs = std::cos (theta);

    juce::Path seam;
    seam.startNewSubPath (a);
    seam.lineTo (b);
    g.setColour (withAlphaByte (juce::Colours::black, 0xb2));
    // The dark underlay, wider than the ripples, is stroked first so the ripples sit on it.
    g.strokePath (seam, juce::PathStrokeType (1.35f * w, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // Every seam draws the same ripples from the same seed, so the picture never changes.
    juce::Random random (7);
    const juce::PathStrokeType ripple (0.42f * w, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const juce::PathStrokeType line (0.07f * w, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    for (int i = 0; i <= n; ++i)
    {
        const float t = static_cast<float> (i) / static_cast<float> (n);
        const float r1 = random.nextFloat();
        const float r2 = random.nextFloat();
        // Each arc centre shifts across the seam by up to 0.06 w either way, and its size q varies
        // from 0.5 w to 0.56 w.
        const float j = (r1 - 0.5f) * w * 0.12f;
        const float q = (0.5f + 0.06f * r2) * w;
        const auto c = a + (b - a) * t + juce::Point<float> (-sn, cs) * j;
        juce::Path arc;
        arc.addCentredArc (c.x, c.y, 0.55f * q, q, theta, -1.4922565f, 1.4922565f, true);
        // A unit vector across the seam: for a horizontal seam it points straight down, for a
        // vertical one to the right, so the gold gradient runs across each ripple.
        const juce::Point<float> across (sn, cs);
        g.setGradientFill (juce::ColourGradient (withAlphaByte (Theme::or1, 0xf2), c - across * (0.5f * q),
                                                 withAlphaByte (Theme::or3, 0xf2), c + across * (0.6f * q), false));
        g.strokePath (arc, ripple);
        g.setColour (withAlphaByte (juce::Colours::black, 0x47));
        g.strokePath (arc, line);
    }
}

void sectionTitle (juce::Graphics& g, juce::Rectangle<int> r, const juce::String& text)
{
    const auto font = Theme::mono (11.0f, true);
    g.setFont (font);
    const auto box = r.toFloat();
    g.setColour (withAlphaByte (juce::Colours::black, 0xcc));
    // Embossed text: a dark copy 0.8 px up and a faint light copy 0.9 px down, then the text
    // itself on top.
    g.drawText (text, box.translated (0.0f, -0.8f), juce::Justification::centred, true);
    g.setColour (withAlphaByte (juce::Colours::white, 0x1a));
    g.drawText (text, box.translated (0.0f, 0.9f), juce::Justification::centred, true);
    g.setColour (withAlphaByte (Theme::laiton, 0xe6));
    g.drawText (text, box, juce::Justification::centred, true);

    const float tw = std::ceil (font.getStringWidthFloat (text));
    const float x = box.getX(), w = box.getWidth(), mid = box.getCentreY();
    g.setColour (withAlphaByte (Theme::laiton, 0x4c));
    // The rules stop 10 px short of the text and 8 px short of the box: for the ANALYSIS box, x 36
    // and width 460, text 60 wide gives a left rule from 44 to 226 and a right one from 306 to
    // 488.
    g.drawLine (x + 8.0f, mid, x + w / 2.0f - tw / 2.0f - 10.0f, mid, 1.0f);
    g.drawLine (x + w / 2.0f + tw / 2.0f + 10.0f, mid, x + w - 8.0f, mid, 1.0f);
}

void bezel (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto r = area.toFloat();
    // The shadow goes down first, then the fill, so the fill covers the shadow's part under the
    // panel.
    shadowWithin (g, juce::DropShadow (withAlphaByte (juce::Colours::black, 0x99), 14, { 0, 6 }), roundedPath (r, 10.0f));
    g.setColour (juce::Colour (0xff1a2745));
    g.fillRoundedRectangle (r, 10.0f);
    g.setColour (withAlphaByte (Theme::acierClair, 0x2e));
    // A top highlight one pixel in, kept clear of the 10 px rounded corners.
    g.drawLine (r.getX() + 10.0f, r.getY() + 1.0f, r.getRight() - 10.0f, r.getY() + 1.0f, 1.2f);
    g.setColour (withAlphaByte (juce::Colours::black, 0xb2));
    // Inset by half a pixel so the 1.4 px outline falls almost wholly inside the bezel.
    g.drawRoundedRectangle (reduced (r, 0.5f), 10.0f, 1.4f);
}

void well (juce::Graphics& g, juce::Rectangle<int> area)
{
    // The well reaches 4 px beyond its area on every side, so the black frames whatever is later
    // drawn in the area.
    const auto r = area.toFloat().expanded (4.0f);
    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (r, 8.0f);
    // The rim runs from black at the top to a faint light at the bottom, so the well reads as sunk
    // into the bezel drawn before it.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black, 0.0f, r.getY(), withAlphaByte (juce::Colours::white, 0x33), 0.0f,
                                             r.getBottom(), false));
    g.drawRoundedRectangle (r, 8.0f, 1.5f);
}
} // namespace

void drawBackground (juce::Graphics& g)
{
    // The vignette is centred at 550, 393, the middle of the canvas, and reaches its darkest at
    // the distance to the corner 0, 0.
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 550.0f, 393.0f,
                                             withAlphaByte (juce::Colours::black, 0x80), 0.0f, 0.0f, true));
    g.fillRect (0.0f, 0.0f, 1100.0f, 786.0f);

    // header band
    {
        const auto h = L::header.toFloat();
        // The header's shadow is drawn before its fill, so only the part below the band shows.
        juce::DropShadow (withAlphaByte (juce::Colours::black, 0x8c), 18, { 0, 6 }).drawForRectangle (g, L::header);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xb2060b18), 0.0f, h.getY(), withAlphaByte (Theme::ferNoirci, 0xd9),
                                                 0.0f, h.getBottom(), false));
        g.fillRect (h);
        g.setColour (withAlphaByte (Theme::acierClair, 0x59));
        g.fillRect (0.0f, h.getBottom() - 3.0f, 1100.0f, 1.0f);
        g.setColour (withAlphaByte (Theme::laiton, 0xa6));
        g.fillRect (0.0f, h.getBottom() - 1.0f, 1100.0f, 1.0f);
    }

    // maker's badge and line
    g.setColour (Theme::ferNoirci);
    g.fillRoundedRectangle (20.0f, 17.0f, 30.0f, 30.0f, 5.0f);
    g.setColour (Theme::laiton);
    g.drawRoundedRectangle (20.75f, 17.75f, 28.5f, 28.5f, 5.0f, 1.5f);
    g.setFont (Theme::anton (14.0f));
    g.drawText ("TRV", juce::Rectangle<float> (20.0f, 17.0f, 30.0f, 30.0f), juce::Justification::centred, true);
    g.setColour (Theme::creme);
    g.setFont (Theme::anton (22.0f));
    g.drawText ("TARVEN STUDIO", juce::Rectangle<float> (60.0f, 14.0f, 220.0f, 36.0f), juce::Justification::centredLeft, true);

    // name plaque
    {
        const auto p = L::plaque.toFloat();
        const float x = p.getX(), y = p.getY(), w = p.getWidth(), h = p.getHeight();
        shadowWithin (g, juce::DropShadow (withAlphaByte (juce::Colours::black, 0xb2), 10, { 0, 4 }), roundedPath (p, 7.0f));
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3b4a72), x, y, juce::Colour (0xff11193a), x, y + h, false));
        g.fillRoundedRectangle (p, 7.0f);
        g.setColour (withAlphaByte (juce::Colours::black, 0xa6));
        g.drawRoundedRectangle (reduced (p, 0.5f), 7.0f, 1.4f);
        juce::ColourGradient gold (Theme::or1, x, y, Theme::or3, x + w, y + h, false);
        gold.addColour (0.5, Theme::laiton);
        g.setGradientFill (gold);
        g.drawRoundedRectangle (reduced (p, 3.0f), 5.0f, 1.6f);
        rivet (g, { x + 10.0f, y + h / 2.0f }, 3.6f);
        rivet (g, { x + w - 10.0f, y + h / 2.0f }, 3.6f);
        g.setFont (Theme::anton (36.0f));
        g.setColour (withAlphaByte (juce::Colours::black, 0xbf));
        g.drawText ("COLVANE", juce::Rectangle<float> (x, y + 2.0f, w, h), juce::Justification::centred, true);
        juce::ColourGradient name (Theme::or1, 0.0f, y + 6.0f, Theme::or3, 0.0f, y + h - 6.0f, false);
        name.addColour (0.5, Theme::or2);
        g.setGradientFill (name);
        g.drawText ("COLVANE", p, juce::Justification::centred, true);
    }

    g.setColour (withAlphaByte (Theme::cremeDoux, 0xd9));
    g.setFont (Theme::legible (g, Theme::mono (8.6f, false)));
    g.drawText ("DI / AMP PHASE ALIGNER V1.1", juce::Rectangle<float> (724.0f, 14.0f, 140.0f, 14.0f), juce::Justification::centredLeft, true);

    // Each well is drawn after its bezel so that it sits inside it.
    bezel (g, L::screenBezel);
    well (g, L::screen);
    bezel (g, L::vuBezel);
    well (g, L::vu);

    // control plate
    {
        bezel (g, L::plate);
        const auto p = L::plate.toFloat();
        g.setColour (withAlphaByte (Theme::laiton, 0x59));
        g.drawRoundedRectangle (reduced (p, 3.0f), 8.0f, 1.0f);
        for (const auto corner : { juce::Point<float> (p.getX() + 12.0f, p.getY() + 12.0f), juce::Point<float> (p.getRight() - 12.0f, p.getY() + 12.0f),
                                   juce::Point<float> (p.getX() + 12.0f, p.getBottom() - 12.0f),
                                   juce::Point<float> (p.getRight() - 12.0f, p.getBottom() - 12.0f) })
            rivet (g, corner, 4.6f);
    }

    // The vertical seams at x 508 and 836 fall in the gaps between the three section boxes below
    // (36 to 496, 520 to 824, 848 to 1064); the horizontal ones cross the full width at y 200 and
    // 431.
    weldBead (g, { 508.0f, 472.0f }, { 508.0f, 750.0f }, 7.0f);
    weldBead (g, { 836.0f, 472.0f }, { 836.0f, 750.0f }, 7.0f);
    weldBead (g, { 34.0f, 200.0f }, { 1066.0f, 200.0f }, 5.0f);
    weldBead (g, { 34.0f, 431.0f }, { 1066.0f, 431.0f }, 6.0f);

    sectionTitle (g, { 36, 444, 460, 18 }, "ANALYSIS");
    sectionTitle (g, { 520, 444, 304, 18 }, "CORRECTION");
    sectionTitle (g, { 848, 444, 216, 18 }, "OUTPUT");

    for (const auto& caption : L::captions)
    {
        g.setFont (Theme::mono (caption.height, true));
        // Each caption's x is the centre of a 200 px box, so the text is centred on that point.
        const juce::Rectangle<float> box (static_cast<float> (caption.x - 100), static_cast<float> (caption.y), 200.0f, 16.0f);
        g.setColour (withAlphaByte (juce::Colours::black, 0xcc));
        g.drawText (caption.text, box.translated (0.0f, -0.8f), juce::Justification::centred, true);
        g.setColour (withAlphaByte (juce::Colours::white, 0x1a));
        g.drawText (caption.text, box.translated (0.0f, 0.9f), juce::Justification::centred, true);
        g.setColour (Theme::cremeDoux);
        g.drawText (caption.text, box, juce::Justification::centred, true);
    }
}

bool paintCachedBackground (juce::Graphics& g, juce::Image& cachedImage, float& cachedScale)
{
    // 1 to 4; a transform that is not a number must not size the image
    const float raw = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The scale is held to 1..4; a NaN fails raw >= 1 and falls back to 1, so a broken transform
    // cannot size the image.
    const float s = raw >= 1.0f ? std::min (raw, 4.0f) : 1.0f;
    bool drawn = false;
    // Small changes reuse the cache: going from 1.25 to 1.28 keeps the image, while going from
    // 1.25 to 1.5 redraws it.
    if (! cachedImage.isValid() || std::abs (s - cachedScale) > 0.05f)
    {
        cachedScale = s;
        // At scale 2 the image is 2200 by 1572 pixels.
        cachedImage = juce::Image (juce::Image::ARGB, juce::roundToInt (1100.0f * s), juce::roundToInt (786.0f * s), true);
        juce::Graphics ig (cachedImage);
        // The base colour is filled before the scale is applied, so it covers the whole image,
        // including any pixel lost to rounding at the edges.
        ig.fillAll (juce::Colour (0xff101a34));
        ig.addTransform (juce::AffineTransform::scale (s));
        drawBackground (ig);
        drawn = true;
    }
    if (! g.getClipBounds().isEmpty())
        g.drawImageTransformed (cachedImage, juce::AffineTransform::scale (1100.0f / static_cast<float> (cachedImage.getWidth()),
                                                                           786.0f / static_cast<float> (cachedImage.getHeight())));
    // True only when the image was drawn again on this call, which still happens when the clip is
    // empty and the blit is skipped.
    return drawn;
}
