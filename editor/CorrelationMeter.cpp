/*
 * Draws two polled indicators: a correlation bar and a round pilot lamp. Each one starts a 30 Hz
 * timer in its constructor and stops it in its destructor. The timer reads a source, smooths it
 * into a shown value and calls repaint only when that value moves past a small threshold, so paint
 * just renders the stored value. The meter eases toward the connection's correlation reading,
 * while the lamp jumps up at once and fades out geometrically.
 */
#include "CorrelationMeter.h"

#include "Theme.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr float kMeterFollow = 0.35f, kMeterStill = 0.001f;
// The lamp fades by multiplying by kLampDim each tick. kLampStill is its smallest repainted step,
// and kGlowFrom is the level above which the outer glow is drawn.
constexpr float kLampDim = 0.86f, kLampStill = 0.003f, kGlowFrom = 0.02f;

// Maps 0..1 to a byte with rounding and clamps values outside that range, e.g. 0.45 gives 115 and
// 1.3 gives 255.
juce::uint8 alphaByte (float a) noexcept
{
    return a <= 0.0f ? 0 : (a >= 1.0f ? 255 : static_cast<juce::uint8> (juce::roundToInt (a * 255.0f)));
}
} // namespace

CorrelationMeter::CorrelationMeter (EditorConnection& processor) : proc (processor)
{
    setTooltip ("Live correlation between the DI and the corrected Amp in the target band: +1 = in phase, 0 = unrelated, "
                "-1 = in opposition");
    startTimerHz (30);
}

CorrelationMeter::~CorrelationMeter() { stopTimer(); }

void CorrelationMeter::timerCallback()
{
    targetCorrelation = proc.correlationReading();
    // Exponential easing: going from shown 0 toward 1, the ticks give 0.35, 0.5775 and 0.725,
    // closing 35 % of the remaining gap each time.
    const float candidate = shownCorrelation + kMeterFollow * (targetCorrelation - shownCorrelation);
    if (std::abs (candidate - shownCorrelation) > kMeterStill)
    {
        shownCorrelation = candidate;
        repaint();
    }
}

juce::Colour CorrelationMeter::barColour (float value)
{
    // Above 0.6 gives laiton, above 0 up to 0.6 gives cuivre, and 0 or below gives rouilleOrange.
    return value > 0.6f ? Theme::laiton : (value > 0.0f ? Theme::cuivre : Theme::rouilleOrange);
}

juce::String CorrelationMeter::valueText (float value)
{
    // Two decimals, with an explicit plus for zero and positive values: 0 gives "+0.00", and -0.25
    // gives "-0.25", whose minus comes from the number itself.
    return (value >= 0.0f ? "+" : "") + juce::String (static_cast<double> (value), 2);
}

void CorrelationMeter::paint (juce::Graphics& g)
{
    const float W = static_cast<float> (getWidth()), H = static_cast<float> (getHeight());
    // The bar span leaves 10 px at each side, and x maps -1 to 10 and +1 to W - 10. With W = 120
    // (bw = 100), a value of 0.5 lands at 85.
    const float bw = W - 20.0f > 0.0f ? W - 20.0f : 0.0f;
    const float bh = std::max (H - 25.0f, 0.0f);
    const auto x = [bw] (float v) { return (v + 1.0f) / 2.0f * bw + 10.0f; };

    g.setColour (juce::Colour (0xff050914));
    g.fillRoundedRectangle (0.0f, 0.0f, W, H, 5.0f);
    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (W - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f), 5.0f, 1.0f);

    g.setColour (Theme::acier.withAlpha ((juce::uint8) 0x40));
    // Nine grid ticks at steps of 0.25 from -1 to +1. The centre tick starts 3 px higher, and each
    // tick is skipped when it would have no height.
    for (int k = -4; k <= 4; ++k)
    {
        const float top = k == 0 ? 9.0f : 12.0f;
        if (9.0f + bh > top)
            g.fillRect (std::floor (x (static_cast<float> (k) * 0.25f)), top, 1.0f, 9.0f + bh - top);
    }

    const float v = shownCorrelation;
    const auto colour = barColour (v);
    // The bar grows from the centre tick toward the value, so left and width come out right for
    // either sign.
    const float left = std::min (x (0.0f), x (v)), width = std::abs (x (v) - x (0.0f));
    g.setColour (colour.withAlpha ((juce::uint8) 0x47));
    // A faint band of the full height sits behind a solid core inset by 2 px at top and bottom.
    g.fillRect (left, 9.0f, width, 0.62f * bh);
    g.setColour (colour);
    g.fillRect (left, 11.0f, width, 0.62f * bh - 4.0f);

    g.setColour (Theme::creme);
    // A 2 px needle marks the exact value over the bar.
    g.fillRect (x (v) - 1.0f, 8.0f, 2.0f, 0.62f * bh + 2.0f);

    g.setFont (Theme::legible (g, Theme::mono (9.0f, true)));
    const float y = H - 15.0f;
    g.setColour (Theme::acier);
    g.drawText ("-1", juce::Rectangle<float> (2.0f, y, 24.0f, 13.0f), juce::Justification::centredLeft, true);
    g.drawText ("0", juce::Rectangle<float> (x (0.0f) - 12.0f, y, 24.0f, 13.0f), juce::Justification::centred, true);
    g.drawText ("+1", juce::Rectangle<float> (bw - 6.0f, y, 24.0f, 13.0f), juce::Justification::centredRight, true);
    g.setColour (Theme::creme);
    g.drawText (valueText (v), juce::Rectangle<float> (x (0.0f) + 20.0f, y, 60.0f, 13.0f), juce::Justification::centredLeft, true);
}

PilotLamp::PilotLamp (const std::atomic<float>* source, juce::Colour lit) : sourceValue (source), litColour (lit)
{
    startTimerHz (30);
}

PilotLamp::~PilotLamp() { stopTimer(); }

void PilotLamp::timerCallback()
{
    // A null source reads as 0, so the lamp only fades. Source values are clamped to 0..1.
    const float source = sourceValue != nullptr ? sourceValue->load (std::memory_order_relaxed) : 0.0f;
    const float t = std::clamp (source, 0.0f, 1.0f);
    // A rise shows at once, while a fall decays by 0.86 per tick. Starting from 1, the step 0.14 x
    // level stays above 0.003 until level reaches about 0.0214, which takes 26 ticks, under a
    // second at 30 Hz.
    const float candidate = t >= level ? t : kLampDim * level;
    if (std::abs (candidate - level) > kLampStill)
    {
        level = candidate;
        repaint();
    }
}

juce::uint8 PilotLamp::glowAlpha (float lampLevel)
{
    // At full level the glow's centre alpha is 115.
    return lampLevel > kGlowFrom ? alphaByte (0.45f * lampLevel) : 0;
}

void PilotLamp::paint (juce::Graphics& g)
{
    const float W = static_cast<float> (getWidth()), H = static_cast<float> (getHeight());
    const juce::Point<float> c (W / 2.0f, H / 2.0f);
    // R leaves 2 px inside the shorter side. r1 is the bezel radius and r2 the lens inside it.
    const float R = std::min (W, H) / 2.0f - 2.0f;
    const float r1 = 0.62f * R, r2 = 0.74f * r1;
    const auto circle = [c] (float r) { return juce::Rectangle<float> (c.x - r, c.y - r, 2.0f * r, 2.0f * r); };
    const auto polar = [c] (float r, float angle) { return c + juce::Point<float> (r * std::cos (angle), r * std::sin (angle)); };

    if (level > kGlowFrom)
    {
        g.setGradientFill (juce::ColourGradient (litColour.withAlpha (glowAlpha (level)), c, litColour.withAlpha ((juce::uint8) 0),
                                                 { c.x + R, c.y }, true));
        g.fillEllipse (circle (R));
    }

    juce::Path bezel;
    bezel.addEllipse (circle (r1));
    // The shadow is drawn before the bezel fill so the bezel covers its inner part.
    juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 0xb2), 6, { 1, 3 }).drawForPath (g, bezel);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe8ecf3), c.x, c.y - r1, juce::Colour (0xff3a4560), c.x, c.y + r1, false));
    g.fillPath (bezel);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x40));
    // 36 radial knurl marks on the outer 14 % of the bezel.
    for (int i = 0; i < 36; ++i)
    {
        const float angle = static_cast<float> (i) * 2.0f * std::numbers::pi_v<float> / 36.0f;
        g.drawLine (juce::Line<float> (polar (0.86f * r1, angle), polar (r1, angle)), 1.0f);
    }

    // With a visible baseColour, the lens blends from that colour to litColour with level, and its
    // brightness b is at least 0.5. Otherwise the lens is litColour scaled by level alone, from
    // darker(2.6) at 0 to darker(0.4) at 1.
    const bool hasBase = baseColour.getAlpha() != 0;
    const auto lens = hasBase ? baseColour.interpolatedWith (litColour, level) : litColour;
    const float b = hasBase ? std::max (0.5f, level) : level;
    g.setGradientFill (juce::ColourGradient (lens.interpolatedWith (juce::Colours::white, 0.35f * b), c + juce::Point<float> (-0.2f * r2, -0.3f * r2),
                                             lens.darker (2.6f - 2.2f * b), c + juce::Point<float> (r2, r2), true));
    g.fillEllipse (circle (r2));

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x1f));
    for (int k = 0; k < 6; ++k)
        g.drawLine (juce::Line<float> (c, polar (r2, 0.3f + static_cast<float> (k) * std::numbers::pi_v<float> / 3.0f)), 1.0f);

    // The highlight's alpha runs from 64 at b = 0 to 191 at b = 1.
    g.setColour (juce::Colours::white.withAlpha (alphaByte (b * 0.5f + 0.25f)));
    g.fillEllipse (c.x - 0.55f * r2, c.y - 0.62f * r2, 0.55f * r2, 0.38f * r2);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x99));
    g.drawEllipse (circle (r2), 1.0f);
}
