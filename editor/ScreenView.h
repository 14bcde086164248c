#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ColvaneProcessor;

// The dark screen with its tabs, plots and readouts. Placed by the editor; its drawing
// comes with the screen's own work.
class ScreenView : public juce::Component,
                   public juce::Timer
{
public:
    explicit ScreenView (ColvaneProcessor& processor);
    ~ScreenView() override;

    void timerCallback() override;

    int page = 0; // 0 LEVEL, 1 WAVE, 2 MAP
    int hoverTab = -1;
    ColvaneProcessor& proc;
    int tick = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScreenView)
};
