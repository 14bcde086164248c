#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ColvaneProcessor;

// The third-octave spectrum of the mix before and after correction, with its levels.
// Placed by the editor; its analysis and drawing come with the spectrum's own work.
class SpectrumBlock : public juce::Component,
                      public juce::SettableTooltipClient,
                      public juce::Timer
{
public:
    explicit SpectrumBlock (ColvaneProcessor& processor);
    ~SpectrumBlock() override;

    void timerCallback() override;

private:
    ColvaneProcessor& proc;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumBlock)
};
