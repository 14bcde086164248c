/*
 * Tests the editor's look-and-feel in two ways: by rendering its drawing calls into off-screen
 * images and probing pixels, and by reading back the text it draws through a recorder. The helpers
 * in the anonymous namespaces render a closure into a transparent ARGB image, compare images pixel
 * by pixel, measure tip text in the 12.5 mono font, collect tooltips, and draw a button plate or a
 * 112 x 150 knob. The tooltip tests check placement and wrapping against the 296-pixel line width
 * the cases assume. The button tests check the LED, the plate and the grain, and the knob tests
 * check style selection and which part of the LED ring lights. Some tests build a real processor
 * and editor, and one drives the editor's timer to relabel the LEARN button.
 */
#include "FerlaneLookAndFeel.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "TextRecorder.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

using colvane::LearnState;
using colvane::test::ProcessorProbe;

namespace
{
// Width and height are clamped to at least 1, so a zero-width button still gets a valid image. The
// true flag clears the image, so any pixel the drawing leaves alone has alpha 0.
juce::Image render (int w, int h, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, std::max (w, 1), std::max (h, 1), true);
    juce::Graphics g (image);
    draw (g);
    return image;
}

// Exact match with no tolerance: images of different sizes are never equal, and a single differing
// pixel anywhere fails, so any change in grain shows.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Width of the text in the regular 12.5 mono font, rounded up; the tooltip tests derive expected
// card widths and line counts from it.
int tipWidth (const juce::String& text)
{
    return static_cast<int> (std::ceil (Theme::mono (12.5f, false).getStringWidthFloat (text)));
}

// Draws only the plate, at the button's own size, never highlighted; down selects the pressed
// look.
juce::Image buttonBackground (FerlaneLookAndFeel& lf, juce::TextButton& b, bool down = false)
{
    return render (b.getWidth(), b.getHeight(),
                   [&] (juce::Graphics& g) { lf.drawButtonBackground (g, b, juce::Colours::grey, false, down); });
}

// A 112 x 150 knob area (the advance knob's) drawn by the look-and-feel itself.
juce::Image knob (FerlaneLookAndFeel& lf, juce::Slider& s)
{
    // The value is turned into a proportion of the slider's range and drawn between the slider's
    // own rotary angles, so the range and value set on the slider decide the arc.
    const auto rp = s.getRotaryParameters();
    const auto pos = static_cast<float> (s.valueToProportionOfLength (s.getValue()));
    return render (112, 150, [&] (juce::Graphics& g)
                   { lf.drawRotarySlider (g, 0, 0, 112, 150, pos, rp.startAngleRadians, rp.endAngleRadians, s); });
}

// Point of the knob's LED ring at an angle from the middle of its travel (12 o'clock here).
juce::Colour ringAt (const juce::Image& img, float degrees, float radius)
{
    // Measures from the area's centre (56, 75): the sine gives the rightward offset, and the
    // cosine is subtracted because image y grows downward. E.g. 45 degrees at radius 45.92 lands
    // at about (88, 43).
    const float a = juce::degreesToRadians (degrees);
    return img.getPixelAt (juce::roundToInt (56.0f + radius * std::sin (a)), juce::roundToInt (75.0f - radius * std::cos (a)));
}
} // namespace

TEST (EditorLookAndFeel, TooltipPlacement)
{
    FerlaneLookAndFeel lf;
    const juce::String shortTip = "Output gain", longTip = juce::String::repeatedString ("Brass and rust ", 6);
    // Expected width of a one-line card: the text width plus 24.
    const int shortW = tipWidth (shortTip) + 24;
    // The long tip must fill two whole 296-pixel widths plus a remainder, so it wraps to three
    // lines; the cases expect its card to be 320 x 62 (296 + 24 wide).
    ASSERT_LT (tipWidth (shortTip), 296);
    ASSERT_GE (tipWidth (longTip) / 296, 2);
    ASSERT_LT (tipWidth (longTip) / 296, 3);
    const juce::Rectangle<int> editor (0, 0, 1100, 786);

    struct Case
    {
        const char* what;
        juce::String text;
        juce::Point<int> pointer;
        juce::Rectangle<int> parent, expected;
    };
    // The expected boxes encode the rule. A pointer in the upper or left half (the exact middle
    // included) puts the card 18 right and 6 below it, e.g. (200, 100) gives (218, 106). A pointer
    // in the lower right puts the card 12 left and 6 above it, e.g. 1000 - 12 - 320 = 668 and 700
    // - 6 - 62 = 632. The card is then clamped into the parent, and shrunk to the parent's width
    // or height when it is larger.
    const Case cases[] = {
        { "short, upper left: right of and below the pointer", shortTip, { 200, 100 }, editor, { 218, 106, shortW, 30 } },
        { "wrapped, lower right: left of and above", longTip, { 1000, 700 }, editor, { 668, 632, 320, 62 } },
        { "wrapped, upper left", longTip, { 200, 100 }, editor, { 218, 106, 320, 62 } },
        { "at the exact middle it goes right and down", shortTip, { 550, 393 }, editor, { 568, 399, shortW, 30 } },
        { "short, upper right", shortTip, { 1090, 10 }, editor, { 1090 - shortW - 12, 16, shortW, 30 } },
        { "kept inside at the bottom", longTip, { 5, 780 }, editor, { 23, 712, 320, 62 } },
        { "wider than the parent", longTip, { 10, 10 }, { 0, 0, 300, 200 }, { 0, 16, 300, 62 } },
        { "taller than the parent", longTip, { 10, 10 }, { 0, 0, 1100, 40 }, { 28, 0, 320, 40 } },
        { "offset parent, pointer left of it", shortTip, { 50, 60 }, { 100, 50, 400, 300 }, { 100, 66, shortW, 30 } },
    };
    // Each mismatch is reported with the case's description.
    for (const auto& c : cases)
        EXPECT_EQ (lf.getTooltipBounds (c.text, c.pointer, c.parent), c.expected) << c.what;
}

TEST (EditorLookAndFeel, LongTooltipsAreDrawnWhole)
{
    FerlaneLookAndFeel lf;
    // The longest tip of the editor, and a one-liner.
    const juce::String levelMatch =
        "LEVEL MATCH: when the plugin is bypassed (or in A/B), raise the uncorrected sound by what the correction "
        "brings, so that comparing is not fooled by a volume difference. The amount comes from the last LEARN "
        "(25 Hz - 2.5 kHz); it applies to the Amp alone in 'Amp aligned' mode and to the whole mix in 'Mix' mode";
    for (const auto& text : { levelMatch, juce::String ("Output gain") })
    {
        // A 2000 x 2000 parent, so clamping never shrinks the card.
        const auto bounds = lf.getTooltipBounds (text, { 10, 10 }, { 0, 0, 2000, 2000 });
        // Lines the card is sized for: text width / 296 + 1, e.g. 1 for "Output gain".
        const int sizedLines = tipWidth (text) / 296 + 1;
        const auto image = render (bounds.getWidth(), bounds.getHeight(),
                                   [&] (juce::Graphics& g) { lf.drawTooltip (g, text, bounds.getWidth(), bounds.getHeight()); });
        // Cream ink: bright in blue too, unlike the brass outline and the dark card.
        int top = -1, bottom = -1;
        // Skips a 2-pixel band at the top and bottom and a 4-pixel band at the sides to stay off
        // the outline, and records the first and last rows holding any pixel with blue above 120.
        for (int y = 2; y < image.getHeight() - 2; ++y)
            for (int x = 4; x < image.getWidth() - 4; ++x)
                if (image.getPixelAt (x, y).getBlue() > 120)
                {
                    // Only the first inked row sets top; bottom keeps moving down.
                    top = top < 0 ? y : top;
                    bottom = y;
                }
        ASSERT_GE (top, 0);
        // The inked height over the 12.5 font size approximates the line count. It must be above
        // sizedLines - 1 (no text lost) and below sizedLines + 2.5 (no runaway wrapping).
        const float inkLines = static_cast<float> (bottom - top + 1) / 12.5f;
        EXPECT_GT (inkLines, static_cast<float> (sizedLines) - 1.0f) << text << " sized for " << sizedLines;
        EXPECT_LT (inkLines, static_cast<float> (sizedLines) + 2.5f) << text;
        // The last ink row ends above the bottom 4 pixels, so the final line is not clipped by the
        // card's edge.
        EXPECT_LT (bottom, image.getHeight() - 4);
    }
}

namespace
{
// Depth-first walk over the whole component tree; each non-empty tooltip is added once, so tips
// holds distinct texts.
void collectTooltips (juce::Component& c, juce::StringArray& tips)
{
    if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
        if (client->getTooltip().isNotEmpty())
            tips.addIfNotAlreadyThere (client->getTooltip());
    for (auto* child : c.getChildren())
        collectTooltips (*child, tips);
}
} // namespace

// Every tooltip the editor sets, drawn on the card that getTooltipBounds sizes, reads back
// word for word: none lost at the end, none split across lines, no ellipsis, no squeeze,
// every line inside the card.
TEST (EditorLookAndFeel, EveryEditorTooltipIsDrawnWordForWord)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    juce::StringArray tips;
    collectTooltips (e, tips);
    // Guards that the walk really reached the editor's controls before the per-tip checks run.
    ASSERT_GE (tips.size(), 25);

    FerlaneLookAndFeel lf;
    for (const auto& tip : tips)
    {
        // in the editor's middle, as a tip beside a control is placed
        const auto bounds = lf.getTooltipBounds (tip, { 300, 300 }, { 0, 0, 1100, 786 });
        // Records every text line drawTooltip issues, each with its text, its box and whether it
        // was squeezed.
        const auto lines = colvane::test::recordTexts (bounds.getWidth(), bounds.getHeight(), [&] (juce::Graphics& g) {
            lf.drawTooltip (g, tip, bounds.getWidth(), bounds.getHeight());
        });
        ASSERT_FALSE (lines.empty()) << tip;
        juce::StringArray drawn;
        float lastBaseline = -1.0f;
        for (const auto& line : lines)
        {
            // Words are gathered across all lines, so the final comparison catches a word dropped
            // at a line end or split in two.
            drawn.addArray (colvane::test::wordsOf (line.text));
            EXPECT_FALSE (line.squeezed) << line.text;
            // 0x2026 is the Unicode horizontal ellipsis, which would mean the text was cut.
            EXPECT_FALSE (line.text.containsChar (0x2026)) << line.text;
            // Line bottoms must strictly increase, so lines are drawn top to bottom.
            EXPECT_GT (line.box.getBottom(), lastBaseline) << "lines in reading order: " << tip;
            lastBaseline = line.box.getBottom();
            // Every line box must sit at least 11 pixels in from the sides and 4 from the top,
            // with its bottom plus 3 still 4 pixels above the card's bottom.
            EXPECT_GE (line.box.getX(), 11.0f) << line.text;
            EXPECT_LE (line.box.getRight(), static_cast<float> (bounds.getWidth()) - 11.0f) << line.text;
            EXPECT_GE (line.box.getY(), 4.0f) << line.text;
            EXPECT_LE (line.box.getBottom() + 3.0f, static_cast<float> (bounds.getHeight()) - 4.0f) << line.text;
        }
        // Joining both word lists with single spaces compares the word order, whatever the line
        // breaks.
        EXPECT_EQ (drawn.joinIntoString (" "), colvane::test::wordsOf (tip).joinIntoString (" ")) << "card " << bounds.toString();
    }
}

TEST (EditorLookAndFeel, SliderTextBoxAndFonts)
{
    FerlaneLookAndFeel lf;
    juce::Slider slider;
    // The look-and-feel is attached before the text box style is set, so the value label the
    // slider builds comes from it.
    slider.setLookAndFeel (&lf);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 78, 22);
    juce::Label* box = nullptr;
    // The value box is the slider's Label child.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (box->getFont().getTypefacePtr(), Theme::monoTf());
    EXPECT_FLOAT_EQ (box->getFont().getHeight(), 12.0f);
    EXPECT_EQ (box->findColour (juce::Label::textColourId), Theme::laiton);
    EXPECT_EQ (box->findColour (juce::Label::backgroundColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (box->findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (box->findColour (juce::Label::textWhenEditingColourId), Theme::laiton);
    EXPECT_EQ (box->findColour (juce::Label::outlineWhenEditingColourId), Theme::laiton);
    EXPECT_EQ (lf.getLabelFont (*box).getTypefacePtr(), Theme::monoTf());

    // A label outside a slider keeps its own font size.
    juce::Label free ("free", "free");
    free.setFont (juce::Font (20.0f));
    EXPECT_FLOAT_EQ (lf.getLabelFont (free).getHeight(), 20.0f);

    juce::ComboBox combo;
    const auto comboFont = lf.getComboBoxFont (combo);
    EXPECT_EQ (comboFont.getTypefacePtr(), Theme::monoBoldTf());
    EXPECT_FLOAT_EQ (comboFont.getHeight(), 12.0f);
    const auto popupFont = lf.getPopupMenuFont();
    EXPECT_EQ (popupFont.getTypefacePtr(), Theme::monoTf());
    EXPECT_FLOAT_EQ (popupFont.getHeight(), 14.0f);

    // The recessed value box is for labels inside a slider only.
    box->setBounds (0, 0, 78, 22);
    // Both labels are emptied so the probed pixel shows only the background.
    box->setText ("", juce::dontSendNotification);
    free.setBounds (0, 0, 78, 22);
    free.setText ("", juce::dontSendNotification);
    const auto inSlider = render (78, 22, [&] (juce::Graphics& g) { lf.drawLabel (g, *box); });
    const auto outside = render (78, 22, [&] (juce::Graphics& g) { lf.drawLabel (g, free); });
    // Inside the 78 x 22 box, the slider's label is filled with the recessed colour while the free
    // label stays fully transparent.
    EXPECT_EQ (inSlider.getPixelAt (39, 15), Theme::ferNoirci);
    EXPECT_EQ (outside.getPixelAt (39, 15).getAlpha(), 0);
    slider.setLookAndFeel (nullptr);
}

TEST (EditorLookAndFeel, LedFollowsToggleAndPlateFollowsPressOrToggle)
{
    FerlaneLookAndFeel lf;
    struct Case
    {
        // The cases spell out the rule: the LED lights only when toggled, and the plate sinks when
        // toggled or pressed.
        bool toggled, down, lit, sunken;
    };
    std::vector<juce::Image> images;
    const Case cases[] = {
        { false, false, false, false },
        { false, true, false, true },
        { true, false, true, true },
        { true, true, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.toggled) + " " + juce::String ((int) c.down));
        juce::TextButton b ("LEARN");
        b.setSize (136, 66);
        // The "led" property supplies the LED colour as an int64; a button without it falls back
        // to brass, as the end of this test checks.
        b.getProperties().set ("led", static_cast<juce::int64> (0xffc9702fu));
        b.setToggleState (c.toggled, juce::dontSendNotification);
        const auto img = buttonBackground (lf, b, c.down);

        // The plate: raised, its top third in the lit steel (0xff3e4b6c); sunk, in the
        // dark brunCafe (0xff1d2c4e) and lower by 1.75.
        const float yo = c.sunken ? 5.5f : 3.75f;
        // The raised plate's top third is blue-heavy steel; a sunk plate at the same point is not.
        EXPECT_EQ (img.getPixelAt (100, 12).getBlue() > 0x60, ! c.sunken);
        // LED centre row: plate offset plus 28, so 33 when sunk and 31 when raised.
        const int cy = static_cast<int> (yo + 28.0f);
        // The LED lens: copper lit, near black off.
        const auto lens = img.getPixelAt (18, cy);
        if (c.lit)
            EXPECT_GT (lens.getRed(), 0xc0);
        else
            EXPECT_LT (lens.getRed(), 0x50);
        images.push_back (img);
    }
    // The halo only around a lit LED: same sunk plate, redder beside the lens when lit.
    const int cy = static_cast<int> (5.5f + 28.0f);
    // Cases 3 and 1 are both pressed, hence both sunk, but only case 3 is toggled. Eight pixels
    // right of the lens, the lit one must be clearly redder.
    EXPECT_GT (images[3].getPixelAt (26, cy).getRed(), images[1].getPixelAt (26, cy).getRed() + 0x10);

    // No "led" property: brass.
    juce::TextButton plain ("X");
    plain.setSize (136, 66);
    plain.setToggleState (true, juce::dontSendNotification);
    // Toggled means sunk, so the lens row is 33.
    const auto lens = buttonBackground (lf, plain).getPixelAt (18, 33);
    EXPECT_GT (lens.getGreen(), 0xb0);
    EXPECT_GT (lens.getRed(), 0xe0);
}

TEST (EditorLookAndFeel, SixLetterTextsFitTheSmallButtons)
{
    FerlaneLookAndFeel lf;
    // Draws the button text at the given width, 34 high, and returns the total red of the reddish
    // pixels together with the leftmost and rightmost inked columns.
    auto ink = [&] (const char* text, int width)
    {
        juce::TextButton b (text);
        b.setSize (width, 34);
        const auto img = render (width, 34, [&] (juce::Graphics& g) { lf.drawButtonText (g, b, false, false); });
        int sum = 0, left = width, right = -1;
        for (int y = 0; y < 34; ++y)
            for (int x = 0; x < width; ++x)
                if (img.getPixelAt (x, y).getRed() > 0x60)
                {
                    sum += img.getPixelAt (x, y).getRed();
                    left = std::min (left, x);
                    right = std::max (right, x);
                }
        return std::tuple { sum, left, right };
    };
    for (const char* text : { "INVERT", "ROTATE" })
    {
        // Whole words carry far more ink than "IN..." would, and stay beside the LED.
        const auto [sum, left, right] = ink (text, 72);
        // Reference ink: the truncated "IN..." on a button wide enough to hold it whole.
        const auto [cutSum, cutLeft, cutRight] = ink ("IN...", 200);
        // A whole word needs over 1.5 times that ink. Its columns stay between 27 (clear of the
        // LED) and 67 (4 pixels inside the 72-wide button).
        EXPECT_GT (sum, cutSum * 3 / 2) << text;
        EXPECT_GE (left, 27) << text;
        EXPECT_LE (right, 67) << text;
        (void) cutLeft;
        (void) cutRight;
    }
}

TEST (EditorLookAndFeel, GrainIsSeededByTheButtonName)
{
    FerlaneLookAndFeel lf;
    juce::TextButton a ("LEARN"), b ("LEARN"), other ("MAP");
    for (auto* button : { &a, &b, &other })
        button->setSize (136, 66);
    // Only the text changes, so a and b still share the name "LEARN" but now show different words.
    b.setButtonText ("CANCEL");
    EXPECT_TRUE (sameImage (buttonBackground (lf, a), buttonBackground (lf, b)));
    // Drawing the same button twice gives identical pixels, so the grain is deterministic.
    EXPECT_TRUE (sameImage (buttonBackground (lf, a), buttonBackground (lf, a)));
    // A different name gives a different plate.
    EXPECT_FALSE (sameImage (buttonBackground (lf, a), buttonBackground (lf, other)));

    // The editor's LEARN button keeps its grain when its text becomes CANCEL.
    ColvaneProcessor p;
    ColvaneEditor e (p);
    const auto before = buttonBackground (e.lookAndFeel, e.learnButton);
    // With the processor forced into listening, one timer tick makes the editor relabel the learn
    // button CANCEL.
    ProcessorProbe::takes (p).forceLearnState (LearnState::listening);
    e.timerCallback();
    ASSERT_EQ (e.learnButton.getButtonText(), "CANCEL");
    EXPECT_TRUE (sameImage (before, buttonBackground (e.lookAndFeel, e.learnButton)));
}

TEST (EditorLookAndFeel, NarrowButtonsDrawWithoutRows)
{
    FerlaneLookAndFeel lf;
    // Widths from 16 down to 0; render clamps 0 to a 1-pixel image.
    for (int width : { 16, 10, 4, 1, 0 })
    {
        juce::TextButton a ("LEARN"), b ("MAP");
        a.setSize (width, 34);
        b.setSize (width, 34);
        // Without rows, two names draw the same plate; the text still draws.
        EXPECT_TRUE (sameImage (buttonBackground (lf, a), buttonBackground (lf, b))) << width;
        render (width, 34, [&] (juce::Graphics& g) { lf.drawButtonText (g, a, false, true); });
    }
    juce::TextButton wide ("LEARN"), wide2 ("MAP");
    wide.setSize (17, 34);
    wide2.setSize (17, 34);
    // At 17 pixels the two names differ, so rows appear from this width up.
    EXPECT_FALSE (sameImage (buttonBackground (lf, wide), buttonBackground (lf, wide2)));
}

TEST (EditorLookAndFeel, KnobStyleByProperty)
{
    FerlaneLookAndFeel lf;
    // Builds a 0..1 slider at 0.3 with a copper fill, sets "style" only when one is given, and
    // draws it.
    auto make = [&] (const juce::var& style)
    {
        juce::Slider s;
        s.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        s.setRange (0.0, 1.0);
        s.setValue (0.3);
        s.setColour (juce::Slider::rotarySliderFillColourId, Theme::cuivre);
        if (! style.isVoid())
            s.getProperties().set ("style", style);
        return knob (lf, s);
    };
    const auto bakelite = make ("bakelite");
    const auto brass = make ("brass");
    // The centre: a gold cap on brass, a dark face on bakelite.
    EXPECT_GT (brass.getPixelAt (56, 75).getRed(), 0xa0);
    EXPECT_GT (brass.getPixelAt (56, 75).getRed(), brass.getPixelAt (56, 75).getBlue() + 0x30);
    EXPECT_LT (bakelite.getPixelAt (56, 75).getRed(), 0x50);
    EXPECT_FALSE (sameImage (bakelite, brass));
    // No style, a different case ("Bakelite"), an unknown name and a non-string value all draw
    // exactly the brass knob.
    for (const juce::var& other : { juce::var(), juce::var ("Bakelite"), juce::var ("steel"), juce::var (1) })
        EXPECT_TRUE (sameImage (make (other), brass)) << other.toString();
}

TEST (EditorLookAndFeel, LedArcLightsFromTheMiddleOfABipolarRange)
{
    FerlaneLookAndFeel lf;
    juce::Slider advance;
    advance.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    advance.setRange (-20.0, 20.0);
    advance.setColour (juce::Slider::rotarySliderFillColourId, Theme::rouilleOrange);
    advance.getProperties().set ("style", "brass");
    // Ring radius for the brass knob: 0.82 of the half width 56, i.e. 45.92.
    const float ring = 0.82f * 56.0f;
    // Lit means red above 0x70 and at least 0x40 more red than blue, so copper or orange rather
    // than the dark body.
    auto lit = [] (juce::Colour c) { return c.getRed() > 0x70 && c.getRed() > c.getBlue() + 0x40; };

    struct Case
    {
        double ms;
        bool right, left;
    };
    // On a -20..20 range, +10 lights only the right of 12 o'clock, -10 only the left, and 0
    // neither, because the arc starts at the middle of the range.
    for (const auto& c : { Case { 10.0, true, false }, Case { -10.0, false, true }, Case { 0.0, false, false } })
    {
        advance.setValue (c.ms);
        const auto img = knob (lf, advance);
        EXPECT_EQ (lit (ringAt (img, 45.0f, ring)), c.right) << c.ms;
        EXPECT_EQ (lit (ringAt (img, -45.0f, ring)), c.left) << c.ms;
        // Beyond the value (+-72 degrees) the ring stays dark.
        EXPECT_FALSE (lit (ringAt (img, 100.0f, ring))) << c.ms;
        EXPECT_FALSE (lit (ringAt (img, -100.0f, ring))) << c.ms;
    }
}

TEST (EditorLookAndFeel, LedArcLightsFromTheStartOfAPositiveRange)
{
    FerlaneLookAndFeel lf;
    juce::Slider s;
    s.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    s.setRange (0.0, 1.0);
    s.setColour (juce::Slider::rotarySliderFillColourId, Theme::rouilleOrange);
    s.getProperties().set ("style", "bakelite");
    // The bakelite ring sits slightly further in, at 0.8 x 56 = 44.8.
    const float ring = 0.8f * 56.0f;
    auto lit = [] (juce::Colour c) { return c.getRed() > 0x70 && c.getRed() > c.getBlue() + 0x40; };
    // JUCE's default travel: 216 to 504 degrees, so its start is at -144 from 12 o'clock.
    s.setValue (0.5);
    // 0.5 on 0..1 puts the value at 12 o'clock, so the arc from -144 covers -100 and -45 but not
    // +45.
    auto img = knob (lf, s);
    EXPECT_TRUE (lit (ringAt (img, -100.0f, ring)));
    EXPECT_TRUE (lit (ringAt (img, -45.0f, ring)));
    EXPECT_FALSE (lit (ringAt (img, 45.0f, ring)));
    s.setValue (0.0);
    // At the range start the arc is empty.
    img = knob (lf, s);
    EXPECT_FALSE (lit (ringAt (img, -100.0f, ring)));
    EXPECT_FALSE (lit (ringAt (img, -45.0f, ring)));
}

TEST (EditorLookAndFeel, DisabledKnobArcIsDesaturated)
{
    FerlaneLookAndFeel lf;
    juce::Slider s;
    s.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    s.setRange (-20.0, 20.0);
    s.setValue (10.0);
    s.setColour (juce::Slider::rotarySliderFillColourId, Theme::rouilleOrange);
    const float ring = 0.82f * 56.0f;
    // No style property, so this is the default brass knob; +10 lights the ring at 45 degrees.
    const auto on = ringAt (knob (lf, s), 45.0f, ring);
    s.setEnabled (false);
    const auto off = ringAt (knob (lf, s), 45.0f, ring);
    EXPECT_GT (on.getSaturation(), 0.6f);
    // The disabled ring keeps colour information but drops to low saturation.
    EXPECT_LT (off.getSaturation(), 0.3f);
    // Still drawn, not just left dark.
    EXPECT_GT (off.getBrightness(), 0.3f);
}
