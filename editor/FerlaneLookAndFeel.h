#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's dark-metal look: brushed button plates with an LED, recessed combo and
// value boxes in brass, dark tooltip cards and bakelite or brass knobs. Buttons take
// their LED colour from the "led" property, rotary sliders their knob from "style".
class FerlaneLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FerlaneLookAndFeel() = default;
    ~FerlaneLookAndFeel() override = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    // A tooltip's text wrapped between words at the given width, as the card draws it.
    static juce::TextLayout tooltipLayout (const juce::String& tipText, float width);

    static void drawKnobShadow (juce::Graphics&, juce::Point<float> centre, float radius);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FerlaneLookAndFeel)
};
