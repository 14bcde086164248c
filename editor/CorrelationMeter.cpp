#include "CorrelationMeter.h"

CorrelationMeter::CorrelationMeter (ColvaneProcessor& processor) : proc (processor) { startTimerHz (30); }

CorrelationMeter::~CorrelationMeter() { stopTimer(); }

void CorrelationMeter::timerCallback() {}

PilotLamp::PilotLamp (const std::atomic<float>* source, juce::Colour lit) : sourceValue (source), litColour (lit) { startTimerHz (30); }

PilotLamp::~PilotLamp() { stopTimer(); }

void PilotLamp::timerCallback() {}
