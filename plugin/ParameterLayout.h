#pragma once

#include "LearnSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Value texts and ranges of the host-facing parameters. Texts never depend on the C
// locale: hosts and saved projects see a point as the decimal separator everywhere.
namespace colvane
{
// A frequency-like range: value = start * (end / start)^normalised, no step.
juce::NormalisableRange<float> logRange (float start, float end);

// Whole hertz below 1 kHz (halves to even), "1.23 kHz" / "12.3 kHz" above.
juce::String hzText (float value, int maximumLength);

// Fixed decimals (or the shortest form for 0 decimals), then " label" when there is one.
juce::String floatValueText (float value, int decimals, const juce::String& label);

// What LEARN reads of the parameters now, from any thread (their raw atomic values).
LearnParameters learnParametersOf (const juce::AudioProcessorValueTreeState& parameters);
} // namespace colvane
