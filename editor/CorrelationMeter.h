#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class ColvaneProcessor;

// The live DI / amp correlation bar. Placed by the editor; its drawing comes with the
// meters' own work.
class CorrelationMeter : public juce::Component,
                         public juce::SettableTooltipClient,
                         public juce::Timer
{
public:
    explicit CorrelationMeter (ColvaneProcessor& processor);
    ~CorrelationMeter() override;

    void timerCallback() override;

private:
    ColvaneProcessor& proc;
    float targetCorrelation = 0.0f;
    float shownCorrelation = 0.0f;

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

    void timerCallback() override;

    const std::atomic<float>* sourceValue;
    juce::Colour litColour;
    juce::Colour baseColour { juce::Colours::transparentBlack };
    float level = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PilotLamp)
};
