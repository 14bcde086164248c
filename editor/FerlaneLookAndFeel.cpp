/*
 * Paints the editor's controls in one look: push buttons with an LED, combo boxes, slider value
 * boxes, tooltips and rotary knobs. Button background and button text both take the plate's offset
 * from the same pressed test, so the caption moves with the plate. Tooltip sizing and drawing both
 * go through one word-wrapped layout helper, so the card fits the text it shows. Rotary knobs read
 * the slider's "style" property to choose between two faces, and both faces share the tick,
 * LED-arc and shadow helpers defined at the top.
 */
#include "FerlaneLookAndFeel.h"

#include "Theme.h"

#include <cmath>
#include <cstdint>

namespace
{
// Callers pass 0..255, and the cast keeps the low byte.
juce::Colour withAlphaByte (juce::Colour c, int alpha) { return c.withAlpha (static_cast<juce::uint8> (alpha)); }

const juce::Colour black = juce::Colours::black;
const juce::Colour white = juce::Colours::white;

// A toggled-on button is drawn pressed even when the mouse is up.
bool isPressed (const juce::Button& b, bool down) { return b.getToggleState() || down; }

juce::Colour ledColour (const juce::Button& b)
{
    // The "led" property holds an ARGB value. Without it, the LED uses laiton.
    const auto* led = b.getProperties().getVarPointer ("led");
    if (led == nullptr)
        return Theme::laiton;
    // Masking the low 32 bits recovers a colour stored as a negative int, such as 0xffcc3300 saved
    // as a signed 32-bit value.
    return juce::Colour (static_cast<juce::uint32> (static_cast<juce::int64> (*led) & 0xffffffff));
}

void strokeArc (juce::Graphics& g, juce::Point<float> c, float radius, float from, float to, float thickness,
                juce::Colour colour)
{
    juce::Path arc;
    // Angles follow JUCE's rotary convention, radians clockwise from 12 o'clock, the same
    // convention dir uses below.
    arc.addCentredArc (c.x, c.y, radius, radius, 0.0f, from, to, true);
    g.setColour (colour);
    g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void ledArc (juce::Graphics& g, juce::Point<float> c, float radius, float thickness, float valueStart,
             float valueEnd, float trackStart, float trackEnd, juce::Colour colour, bool enabled)
{
    // The track is a dark outline 2 px wider under a darker core, covering the full start..end
    // sweep.
    strokeArc (g, c, radius, trackStart, trackEnd, thickness + 2.0f, Theme::ferNoirci);
    strokeArc (g, c, radius, trackStart, trackEnd, thickness, juce::Colour (0xff141c33));

    // A value arc under 0.001 rad is skipped, so a bipolar knob at its centre shows only the
    // track.
    if (std::abs (valueEnd - valueStart) < 0.001f)
        return;

    // Ordering the ends lets a bipolar value left of centre draw from the value up to the centre.
    const float lo = std::min (valueStart, valueEnd);
    const float hi = std::max (valueStart, valueEnd);

    // A disabled arc loses almost all saturation. The halo layers below then set their own alpha,
    // so only the core keeps 0x66.
    if (! enabled)
        colour = colour.withSaturation (0.1f).withAlpha (static_cast<juce::uint8> (0x66));

    // Four layers, from a wide faint halo to a thin brightened core, build the glow.
    strokeArc (g, c, radius, lo, hi, 3.2f * thickness, withAlphaByte (colour, 0x29));
    strokeArc (g, c, radius, lo, hi, 1.8f * thickness, withAlphaByte (colour, 0x4c));
    strokeArc (g, c, radius, lo, hi, thickness, colour);
    strokeArc (g, c, radius, lo, hi, 0.35f * thickness, withAlphaByte (colour.brighter (0.8f), 0xcc));
}

// Unit vector for an angle measured clockwise from up: 0 gives (0, -1), and pi/2 gives (1, 0).
juce::Point<float> dir (float a) { return { std::sin (a), -std::cos (a) }; }

void fillCircle (juce::Graphics& g, juce::Point<float> c, float r) { g.fillEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r); }

void strokeCircle (juce::Graphics& g, juce::Point<float> c, float r, float thickness)
{
    g.drawEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r, thickness);
}

void verticalGradient (juce::Graphics& g, juce::Colour top, float y0, juce::Colour bottom, float y1, float x)
{
    g.setGradientFill (juce::ColourGradient (top, x, y0, bottom, x, y1, false));
}

bool enabledWithParents (const juce::Component& c)
{
    // Component::isEnabled already looks at every parent.
    return c.isEnabled();
}

void drawTicks (juce::Graphics& g, juce::Point<float> c, float R, float start, float range, bool withMinor)
{
    // Eleven major ticks at tenths of the sweep, from 0.9 R to 0.99 R.
    for (int i = 0; i <= 10; ++i)
    {
        const auto d = dir (start + static_cast<float> (i) * range / 10.0f);
        g.setColour (withAlphaByte (Theme::cremeDoux, 0xbf));
        g.drawLine ({ c + d * (0.9f * R), c + d * (0.99f * R) }, 1.6f);
    }

    if (! withMinor)
        return;

    // Ten minor ticks halfway between the major ones, starting further out at 0.9405 R.
    for (int i = 0; i < 10; ++i)
    {
        const auto d = dir (start + (static_cast<float> (i) + 0.5f) * range / 10.0f);
        g.setColour (withAlphaByte (Theme::cremeDoux, 0x59));
        g.drawLine ({ c + d * (0.9405f * R), c + d * (0.99f * R) }, 1.0f);
    }
}
} // namespace

//==============================================================================
void FerlaneLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool isMouseOver, bool isButtonDown)
{
    const float W = static_cast<float> (button.getWidth());
    const float H = static_cast<float> (button.getHeight());
    const bool pressed = isPressed (button, isButtonDown);

    // well
    const juce::Rectangle<float> well (1.0f, 1.0f, std::max (W - 2.0f, 0.0f), std::max (H - 2.0f, 0.0f));
    // A recessed well inset 1 px, outlined from dark at the top to faint light at the bottom.
    g.setColour (Theme::ferNoirci);
    g.fillRoundedRectangle (well, 7.0f);
    g.setGradientFill (juce::ColourGradient (withAlphaByte (black, 0xb2), 0.0f, 1.0f, withAlphaByte (white, 0x1f), 0.0f,
                                             std::max (H - 2.0f, 0.0f) + 1.0f, false));
    g.drawRoundedRectangle (well, 7.0f, 1.2f);

    // plate
    const float iw = std::max (W - 10.0f, 0.0f);
    // The plate is inset 5 px on each side.
    const float ih = std::max (H - 10.0f, 0.0f);
    // The plate drops 1.75 px when pressed, and drawButtonText repeats these offsets so the text
    // follows.
    const float yo = pressed ? 5.5f : 3.75f;
    const juce::Rectangle<float> plate (5.0f, yo, iw, ih);

    juce::Colour top, bottom;
    if (! pressed)
    {
        // Only the raised plate gets a dark slab 3 px below it and a drop shadow, which together
        // read as its thickness.
        g.setColour (juce::Colour (0xff070c1a));
        g.fillRoundedRectangle (plate.translated (0.0f, 3.0f), 5.0f);
        juce::DropShadow (withAlphaByte (black, 0x99), 6, { 0, 3 })
            .drawForRectangle (g, juce::Rectangle<int> (5, 4, static_cast<int> (iw), static_cast<int> (ih)));
        top = isMouseOver ? juce::Colour (0xff4b5a7e) : juce::Colour (0xff3e4b6c);
        bottom = Theme::brunCafe;
    }
    else
    {
        top = Theme::brunCafe;
        bottom = juce::Colour (0xff121b33);
    }

    verticalGradient (g, top, yo, bottom, yo + ih, 0.0f);
    g.fillRoundedRectangle (plate, 5.0f);

    // Brushed rows from a generator seeded by the name, so each button keeps its own
    // grain whatever its text and however often it paints.
    std::uint64_t s = static_cast<std::uint64_t> (static_cast<std::int64_t> (button.getName().hashCode()) + 7);
    // One row per pixel, from 2 px below the plate top to 2 px above its bottom. Each row gets an
    // alpha of up to 0.035, taken from bits 16 to 47 of the state.
    for (float y = yo + 2.0f; y < yo + ih - 2.0f; y += 1.0f)
    {
        s = s * 0x5DEECE66DULL + 11ULL;
        const double u = static_cast<double> (static_cast<std::uint32_t> (s >> 16)) / 4294967296.0;
        const float alpha = static_cast<float> (std::min (u, 0.9999999) * 0.035);
        // Rows run from x = 8 to iw + 2 and are skipped when that span is empty, i.e. for plates 6
        // px wide or less. The generator still advances for skipped rows.
        if (iw + 2.0f > 8.0f)
        {
            g.setColour (white.withAlpha (alpha));
            g.drawHorizontalLine (static_cast<int> (y), 8.0f, iw + 2.0f);
        }
    }

    // top edge, rim
    g.setColour (withAlphaByte (white, pressed ? 0x0f : 0x38));
    // Top-edge highlight, much fainter when pressed.
    g.drawLine (9.0f, yo + 0.8f, iw + 1.0f, yo + 0.8f, 1.0f);
    g.setColour (withAlphaByte (black, 0xcc));
    g.drawRoundedRectangle (plate, 5.0f, 1.0f);

    // LED: it shows the toggle state only
    const juce::Colour led = ledColour (button);
    // The LED sits at x = 18 on the plate's vertical centre, so it moves with the plate.
    const float cy = yo + ih / 2.0f;
    g.setColour (withAlphaByte (black, 0xcc));
    fillCircle (g, { 18.0f, cy }, 5.7f);

    juce::ColourGradient lens;
    juce::Colour spark;
    // Only a lit LED gets the 18 px radial glow. An unlit one gets a much darker lens and a dimmer
    // spark.
    if (button.getToggleState())
    {
        g.setGradientFill (juce::ColourGradient (withAlphaByte (led, 0x73), 18.0f, cy, withAlphaByte (led, 0x00), 36.0f, cy, true));
        g.fillEllipse (0.0f, cy - 18.0f, 36.0f, 36.0f);
        lens = juce::ColourGradient (led.brighter (1.2f), 17.0f, cy - 1.0f, led, 22.5f, cy + 4.5f, true);
        spark = withAlphaByte (white, 0xcc);
    }
    else
    {
        lens = juce::ColourGradient (led.darker (2.2f), 17.0f, cy - 1.0f, led.darker (3.5f), 22.5f, cy + 4.5f, true);
        spark = withAlphaByte (white, 0x40);
    }
    g.setGradientFill (lens);
    g.fillEllipse (13.5f, cy - 4.5f, 9.0f, 9.0f);
    g.setColour (spark);
    g.fillEllipse (15.525f, cy - 2.7f, 2.7f, 2.025f);
}

void FerlaneLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool isButtonDown)
{
    const bool pressed = isPressed (button, isButtonDown);
    const float yo = pressed ? 5.5f : 3.75f;
    const float tw = std::max (static_cast<float> (button.getWidth()) - 10.0f, 0.0f);
    const float th = std::max (static_cast<float> (button.getHeight()) - 10.0f, 0.0f);
    // The text area starts right of the LED, at x = 27 once the plate is 22 px wide. For a 72 px
    // button, tw is 62 and the text gets 40 px.
    const float m = std::min (tw, 22.0f);
    const juce::Rectangle<float> area (5.0f + m, yo, tw - m, th);

    // Six letters do not fit beside the LED of a 72-unit button ("IN..."), so a long text
    // is first narrowed (to 70 %) and only then cut.
    juce::GlyphArrangement text;
    text.addFittedText (Theme::mono (12.0f, true), button.getButtonText(), area.getX(), area.getY(), area.getWidth(),
                        area.getHeight(), juce::Justification::centred, 1, 0.7f);
    // A shadow copy 1 px down is drawn first, then the text itself. Toggled buttons use the
    // brighter colour.
    g.setColour (withAlphaByte (black, 0x99));
    text.draw (g, juce::AffineTransform::translation (0.0f, 1.0f));
    g.setColour (button.getToggleState() ? Theme::creme : withAlphaByte (Theme::cremeDoux, 0xd9));
    text.draw (g);
}

juce::Font FerlaneLookAndFeel::getPopupMenuFont() { return Theme::mono (14.0f, false); }

void FerlaneLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int,
                                       int, juce::ComboBox&)
{
    const float W = static_cast<float> (width);
    const float H = static_cast<float> (height);
    // The field is inset 1 px, and a shadow gradient over its top 7 px makes it look recessed.
    const juce::Rectangle<float> field (1.0f, 1.0f, std::max (W - 2.0f, 0.0f), std::max (H - 2.0f, 0.0f));

    g.setColour (Theme::ferNoirci);
    g.fillRoundedRectangle (field, 5.0f);
    verticalGradient (g, withAlphaByte (black, 0xcc), 1.0f, juce::Colours::transparentBlack, 8.0f, 0.0f);
    g.fillRoundedRectangle (field, 5.0f);
    // The brass outline brightens while the box is pressed.
    g.setColour (withAlphaByte (Theme::laiton, isButtonDown ? 0xb2 : 0x59));
    g.drawRoundedRectangle (field, 5.0f, 1.0f);

    juce::Path arrow;
    // A 9 px wide downward triangle centred 15 px from the right edge.
    arrow.addTriangle (W - 19.5f, H / 2.0f - 2.5f, W - 10.5f, H / 2.0f - 2.5f, W - 15.0f, H / 2.0f + 3.0f);
    g.setColour (Theme::laiton);
    g.fillPath (arrow);
}

juce::Font FerlaneLookAndFeel::getComboBoxFont (juce::ComboBox&) { return Theme::mono (12.0f, true); }

void FerlaneLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // Only labels whose parent is a Slider, i.e. its value box, get the recessed look. Every other
    // label draws as LookAndFeel_V4 does.
    if (dynamic_cast<juce::Slider*> (label.getParentComponent()) == nullptr)
    {
        LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    const float w = std::max (static_cast<float> (label.getWidth()) - 16.0f, 0.0f);
    const float h = std::max (static_cast<float> (label.getHeight()) - 1.0f, 0.0f);
    // 8 px side margins and a half-pixel top place the field inside the label.
    const juce::Rectangle<float> r (8.0f, 0.5f, w, h);

    g.setColour (Theme::ferNoirci);
    g.fillRoundedRectangle (r, 3.0f);
    verticalGradient (g, withAlphaByte (black, 0xcc), 0.5f, juce::Colours::transparentBlack, 5.5f, 0.0f);
    g.fillRoundedRectangle (r, 3.0f);

    g.setColour (withAlphaByte (white, 0x1a));
    // A faint line under the field acts as a lower highlight.
    g.drawLine (10.0f, h + 1.0f, w + 6.0f, h + 1.0f, 1.0f);
    g.setColour (black);
    g.drawRoundedRectangle (r, 3.0f, 1.0f);

    // While the label is being edited, its editor shows the text, so only the field is drawn.
    if (label.isBeingEdited())
        return;

    g.setFont (getLabelFont (label));
    g.setColour (withAlphaByte (Theme::laiton, 0x40));
    // A faint brass copy, in a rectangle 0.5 px wider on each side, sits under the solid text as a
    // glow.
    g.drawText (label.getText(), juce::Rectangle<float> (7.5f, 0.5f, w + 1.0f, h + 1.0f), juce::Justification::centred, true);
    g.setColour (Theme::laiton);
    g.drawText (label.getText(), r, juce::Justification::centred, true);
}

juce::Font FerlaneLookAndFeel::getLabelFont (juce::Label& label)
{
    // This is the same font createSliderTextBox sets, so drawn and edited text match.
    if (dynamic_cast<juce::Slider*> (label.getParentComponent()) != nullptr)
        return Theme::mono (12.0f, false);
    return label.getFont();
}

juce::Label* FerlaneLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);

    // Justification and font are set only when they differ from what the base class chose.
    if (label->getJustificationType() != juce::Justification::centred)
        label->setJustificationType (juce::Justification::centred);

    const auto font = Theme::mono (12.0f, false);
    if (label->getFont() != font)
        label->setFont (font);

    label->setColour (juce::Label::textColourId, Theme::laiton);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    // While editing, the text stays brass and the box gains a brass outline.
    label->setColour (juce::Label::textWhenEditingColourId, Theme::laiton);
    label->setColour (juce::Label::outlineWhenEditingColourId, Theme::laiton);
    return label;
}

juce::TextLayout FerlaneLookAndFeel::tooltipLayout (const juce::String& tipText, float width)
{
    juce::AttributedString text;
    text.setWordWrap (juce::AttributedString::byWord);
    text.setJustification (juce::Justification::topLeft);
    text.append (tipText, Theme::mono (12.5f, false), Theme::creme);
    juce::TextLayout layout;
    // The width is kept at least 1, so an empty area still yields a layout.
    layout.createLayout (text, std::max (width, 1.0f));
    return layout;
}

juce::Rectangle<int> FerlaneLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                           juce::Rectangle<int> parentArea)
{
    // tw is the tip's one-line width in the tooltip font.
    const int tw = static_cast<int> (std::ceil (Theme::mono (12.5f, false).getStringWidthFloat (tipText)));
    // The text column is capped at 296 px, with 12 px padding on each side. lines counts the extra
    // lines that this width alone requires.
    const int w = std::min (tw, 296) + 24;
    const int lines = tw / 296;
    const int pw = parentArea.getWidth(), ph = parentArea.getHeight();
    // Word wrap may need more lines than the width alone suggests: the card grows to hold
    // every line rather than cut the tip short.
    const auto layout = tooltipLayout (tipText, static_cast<float> (std::max (std::min (w, pw) - 24, 0)));
    // Example: tw = 500 gives w = 320, lines = 1 and a minimum height of 46, raised if the wrapped
    // layout plus 14 px is taller.
    const int h = std::max (16 * lines + 30, static_cast<int> (std::ceil (layout.getHeight())) + 14);

    const int px = parentArea.getX(), py = parentArea.getY();
    // Past the parent's horizontal middle, the card opens left of the cursor; otherwise it opens
    // 18 px to the right. Vertically it goes above or 6 px below in the same way, by half.
    int x = screenPos.x > px + pw / 2 ? screenPos.x - (w + 12) : screenPos.x + 18;
    int y = screenPos.y > py + ph / 2 ? screenPos.y - (h + 6) : screenPos.y + 6;

    // The card is then pushed back inside the parent, and its size is capped to the parent's.
    x = x < px ? px : std::min (x, px + std::max (pw - w, 0));
    y = y < py ? py : std::min (y, py + std::max (ph - h, 0));
    return { x, y, std::min (w, pw), std::min (h, ph) };
}

void FerlaneLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const float W = static_cast<float> (width);
    const float H = static_cast<float> (height);
    g.setColour (withAlphaByte (Theme::brunNuit, 0xf7));
    g.fillRoundedRectangle (0.0f, 0.0f, W, H, 6.0f);
    g.setColour (withAlphaByte (Theme::laiton, 0x8c));
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (W - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f), 6.0f, 1.0f);

    // The same word-wrapped layout that sized the card, vertically centred in it.
    const float areaW = std::max (W - 24.0f, 0.0f), areaH = std::max (H - 12.0f, 0.0f);
    // The 12 px side margins match the 24 px of padding added in getTooltipBounds, so the wrap
    // here matches the sizing.
    const auto layout = tooltipLayout (text, areaW);
    // Text taller than the area starts at the top margin instead of rising above it.
    const float top = 6.0f + std::max ((areaH - layout.getHeight()) / 2.0f, 0.0f);
    layout.draw (g, { 12.0f, top, areaW, std::max (layout.getHeight(), 1.0f) });
}

//==============================================================================
void FerlaneLookAndFeel::drawKnobShadow (juce::Graphics& g, juce::Point<float> centre, float r)
{
    juce::Path circle;
    circle.addEllipse (centre.x - r, centre.y - r, 2.0f * r, 2.0f * r);
    // A wide soft shadow offset down and right, then a tight contact shadow. Radii and offsets are
    // cast to int, so small knobs get small or zero values.
    juce::DropShadow (withAlphaByte (black, 0x8c), static_cast<int> (0.55f * r),
                      { static_cast<int> (0.1f * r), static_cast<int> (0.22f * r) })
        .drawForPath (g, circle);
    juce::DropShadow (withAlphaByte (black, 0xcc), static_cast<int> (0.12f * r), { 0, static_cast<int> (0.05f * r) + 1 })
        .drawForPath (g, circle);
}

void FerlaneLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                           float start, float end, juce::Slider& slider)
{
    // R is half the shorter side, and the knob is centred in the given box.
    const float R = static_cast<float> (std::min (width, height)) / 2.0f;
    const juce::Point<float> c (static_cast<float> (x) + static_cast<float> (width) / 2.0f,
                                static_cast<float> (y) + static_cast<float> (height) / 2.0f);
    const float range = end - start;
    const float angle = start + position * range;
    // A range spanning zero is bipolar, so its arc starts at the middle of the sweep. With start
    // -2.4 and end 2.4 that middle is 0, straight up, and position 0.25 draws from -1.2 to 0.
    const bool bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    const float arcStart = bipolar ? (start + end) / 2.0f : start;
    // The LED arc colour comes from the slider's rotarySliderFillColourId.
    const juce::Colour led = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const bool enabled = enabledWithParents (slider);
    const auto d = dir (angle);

    // The "bakelite" style draws a smaller dark knob without minor ticks and returns early. Any
    // other value gets the metal knob below.
    if (slider.getProperties()["style"].toString() == "bakelite")
    {
        drawTicks (g, c, R, start, range, false);
        ledArc (g, c, 0.8f * R, 0.055f * R, arcStart, angle, start, end, led, enabled);

        const float rk = 0.66f * R;
        drawKnobShadow (g, c, rk);
        verticalGradient (g, juce::Colour (0xff3a4766), c.y - rk, juce::Colour (0xff070c1a), c.y + rk, c.x);
        fillCircle (g, c, rk);

        g.setColour (withAlphaByte (black, 0x73));
        // 24 grip notches offset by the value angle, so they turn with the knob.
        for (int i = 0; i < 24; ++i)
        {
            const auto f = dir (angle + static_cast<float> (i) * juce::MathConstants<float>::twoPi / 24.0f);
            g.drawLine ({ c + f * (0.8f * rk), c + f * (0.99f * rk) }, 1.4f);
        }
        g.setColour (black);
        strokeCircle (g, c, rk, 1.0f);

        const float r2 = 0.78f * rk;
        verticalGradient (g, juce::Colour (0xff2b3858), c.y - r2, Theme::ferNoirci, c.y + r2, c.x);
        fillCircle (g, c, r2);
        const auto glow = c + juce::Point<float> (-0.35f * r2, -0.45f * r2);
        g.setGradientFill (juce::ColourGradient (withAlphaByte (white, 0x47), glow, withAlphaByte (white, 0),
                                                 glow + juce::Point<float> (0.9f * r2, 0.9f * r2), true));
        fillCircle (g, c, r2);
        g.setColour (withAlphaByte (white, 0x1f));
        strokeCircle (g, c, r2, 0.8f);

        // The pointer runs from near the centre to just inside the knob edge: a wider dark stroke
        // under a gold one.
        const auto p1 = c + d * (0.15f * r2);
        const auto p2 = c + d * (0.97f * rk);
        g.setColour (withAlphaByte (black, 0x99));
        g.drawLine ({ p1, p2 }, 0.085f * R);
        g.setGradientFill (juce::ColourGradient (Theme::or1, p1, Theme::or2, p2, false));
        g.drawLine ({ p1, p2 }, 0.05f * R);
        return;
    }

    drawTicks (g, c, R, start, range, true);
    ledArc (g, c, 0.82f * R, 0.045f * R, arcStart, angle, start, end, led, enabled);

    const float rk = 0.7f * R;
    drawKnobShadow (g, c, rk);
    verticalGradient (g, juce::Colour (0xff9aa3ba), c.y - rk, juce::Colour (0xff1a2440), c.y + rk, c.x);
    fillCircle (g, c, rk);

    // 60 knurl lines that turn with the knob. Light lines get an alpha of 0.1 to 0.35 from their
    // absolute direction, brightest toward the upper left where a + 0.8 = 0, so the highlight
    // stays in place while the knob turns.
    for (int i = 0; i < 60; ++i)
    {
        const float a = angle + static_cast<float> (i) * juce::MathConstants<float>::twoPi / 60.0f;
        const auto k = dir (a);
        g.setColour (i % 2 == 0 ? white.withAlpha ((0.5f + 0.5f * std::cos (a + 0.8f)) * 0.25f + 0.1f)
                                : black.withAlpha (0.35f));
        g.drawLine ({ c + k * (0.84f * rk), c + k * (0.995f * rk) }, 1.1f);
    }
    g.setColour (withAlphaByte (black, 0xb2));
    strokeCircle (g, c, rk, 1.2f);

    const float r2 = 0.82f * rk;
    // A ring whose gradient runs opposite to the outer knob's, dark at the top.
    verticalGradient (g, juce::Colour (0xff2b3858), c.y - r2, juce::Colour (0xffc7cfdf), c.y + r2, c.x);
    fillCircle (g, c, r2);

    // A gold face at 0.74 rk, its gradient running from the upper left.
    const float r3 = 0.74f * rk;
    g.setGradientFill (juce::ColourGradient (Theme::or1, c.x - 0.4f * r3, c.y - r3, Theme::or3, c.x + 0.4f * r3, c.y + r3, false));
    fillCircle (g, c, r3);

    // Concentric rings every 1.6 px. The tint of each ring depends on the parity of int(7 x rr).
    for (float rr = 0.12f * r3; rr < r3; rr += 1.6f)
    {
        const bool odd = static_cast<int> (7.0f * rr) % 2 != 0;
        g.setColour (odd ? withAlphaByte (white, 0x0b) : juce::Colour (0x0b3a2a12));
        strokeCircle (g, c, rr, 0.8f);
    }

    juce::Path sheen;
    // Two sheen wedges on opposite sides: the second is the first turned by pi, and fainter.
    sheen.addPieSegment (c.x - r3, c.y - r3, 2.0f * r3, 2.0f * r3, -1.25f, -0.55f, 0.0f);
    g.setColour (withAlphaByte (white, 0x33));
    g.fillPath (sheen);
    juce::Path sheen2;
    sheen2.addPieSegment (c.x - r3, c.y - r3, 2.0f * r3, 2.0f * r3, 1.8915928f, 2.5915928f, 0.0f);
    g.setColour (withAlphaByte (white, 0x12));
    g.fillPath (sheen2);

    const auto glow = c + juce::Point<float> (-0.35f * r3, -0.45f * r3);
    g.setGradientFill (juce::ColourGradient (withAlphaByte (white, 0x59), glow, withAlphaByte (white, 0),
                                             glow + juce::Point<float> (0.9f * r3, 0.9f * r3), true));
    fillCircle (g, c, r3);
    g.setColour (juce::Colour (0xff543e1b));
    strokeCircle (g, c, r3, 1.0f);

    const auto p1 = c + d * (0.22f * r3);
    const auto p2 = c + d * (0.93f * r3);
    const juce::Point<float> down (0.0f, 1.0f);
    g.setColour (withAlphaByte (Theme::or1, 0x99));
    g.drawLine ({ p1 + down, p2 + down }, 0.05f * R);
    g.setColour (Theme::ferNoirci);
    g.drawLine ({ p1, p2 }, 0.05f * R);

    g.setColour (Theme::creme);
    // A cream dot in the knurl band marks the value angle.
    fillCircle (g, c + dir (angle) * (0.92f * rk), 2.2f);
}
