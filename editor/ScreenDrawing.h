/*
 * Inline helpers for the screen's painting: grid lines pass their coordinate through safePx before
 * truncating it to a pixel row or column, text sets a font from Theme::legible and a colour before
 * drawing, and panel paints a translucent rounded box with a thin brass outline and a bold title.
 */
#pragma once

#include "ScreenGeometry.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>

// Drawing steps shared by the screen's plots and readouts.
namespace screen
{
// Pixel positions from damaged values must neither overflow an int nor be NaN.
inline float safePx (double v) { return std::isfinite (v) ? static_cast<float> (std::clamp (v, -1.0e6, 1.0e6)) : 0.0f; }

inline void vline (juce::Graphics& g, double x, float top, float bottom)
{
    // After safePx the value lies within ±1e6, so the truncating cast to int cannot overflow.
    g.drawVerticalLine (static_cast<int> (safePx (x)), top, bottom);
}

inline void hline (juce::Graphics& g, double y, float left, float right)
{
    g.drawHorizontalLine (static_cast<int> (safePx (y)), left, right);
}

inline void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<float> r, juce::Justification j,
                  juce::Font f, juce::Colour c)
{
    g.setFont (Theme::legible (g, f));
    g.setColour (c);
    g.drawText (s, r, j, false);
}

inline juce::Font mono (float size) { return Theme::mono (size, false); }
inline juce::Font monoBold (float size) { return Theme::mono (size, true); }

inline void panel (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& title)
{
    g.setColour (juce::Colour (0x8c070d1c));
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (a (Theme::laiton, 0x33));
    // The outline is inset by half a unit so the 1-unit stroke stays inside the fill; width and
    // height are kept at zero or more for rectangles under one unit.
    g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, std::max (r.getWidth() - 1.0f, 0.0f),
                            std::max (r.getHeight() - 1.0f, 0.0f), 4.0f, 1.0f);
    // The title sits in an 18-unit strip along the top, 10 units in from the left edge.
    text (g, title, { r.getX() + 10.0f, r.getY(), std::max (r.getWidth() - 10.0f, 0.0f), 18.0f },
          juce::Justification::centredLeft, monoBold (10.0f), a (Theme::laiton, 0xe6));
}
} // namespace screen
