#pragma once

#include "EditorConnection.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

// The live DI / amp correlation in the LEARN band, as a bar from the centre of a -1 .. +1
// scale. Polls the processor in its own 30 Hz timer and repaints only when the smoothed
// value moves visibly.
class CorrelationMeter : public juce::Component,
                         public juce::SettableTooltipClient,
                         public juce::Timer
{
public:
    explicit CorrelationMeter (EditorConnection& processor);
    ~CorrelationMeter() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    static juce::Colour barColour (float value);
    static juce::String valueText (float value);

    float targetCorrelation = 0.0f;
    float shownCorrelation = 0.0f;

private:
    EditorConnection& proc;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorrelationMeter)
};

// A round lamp that lights when the float it watches reaches 1. The watched float must
// outlive the lamp; it is atomic because the audio thread writes some of them.
class PilotLamp : public juce::Component,
                  public juce::SettableTooltipClient,
                  public juce::Timer
{
public:
    PilotLamp (const std::atomic<float>* source, juce::Colour lit);
    ~PilotLamp() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // Alpha of the glow's centre at a brightness; 0 where no glow is drawn.
    static juce::uint8 glowAlpha (float level);

    const std::atomic<float>* sourceValue;
    juce::Colour litColour;
    juce::Colour baseColour { juce::Colours::transparentBlack };
    float level = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PilotLamp)
};
