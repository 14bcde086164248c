#include "ParameterLayout.h"

#include "PluginProcessor.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace colvane
{
namespace
{
juce::String classicNumber (double value, int decimals)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    if (decimals > 0)
        out << std::fixed;
    out.precision (decimals > 0 ? decimals : 6);
    out << value;
    return juce::String (out.str());
}
} // namespace

juce::NormalisableRange<float> logRange (float start, float end)
{
    return juce::NormalisableRange<float> (
        start, end,
        [] (float s, float e, float normalised) { return s * std::pow (e / s, normalised); },
        // Values outside the range (a hostile project, a host's typed text) map to its ends
        // rather than to the NaN of a negative logarithm.
        [] (float s, float e, float value) { return value > s ? std::log (std::min (value, e) / s) / std::log (e / s) : 0.0f; },
        [] (float s, float e, float value) { return value < s ? s : std::min (value, e); });
}

juce::String hzText (float value, int)
{
    if (value >= 1000.0f)
    {
        const float k = value / 1000.0f;
        return classicNumber (static_cast<double> (k), value < 10000.0f ? 2 : 1) + " kHz";
    }
    // nearbyint honours the default rounding mode: halves go to the even neighbour.
    const double whole = std::nearbyint (static_cast<double> (value));
    if (! std::isfinite (whole))
        return "0 Hz";
    return juce::String (static_cast<long long> (whole)) + " Hz";
}

juce::String floatValueText (float value, int decimals, const juce::String& label)
{
    auto text = classicNumber (static_cast<double> (value), decimals);
    return label.isEmpty() ? text : text + " " + label;
}
} // namespace colvane

juce::AudioProcessorValueTreeState::ParameterLayout ColvaneProcessor::createLayout()
{
    using namespace colvane;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto makeFloatParameter = [&layout] (const juce::String& id, const juce::String& name,
                                         juce::NormalisableRange<float> range, float defaultValue,
                                         const juce::String& label, int decimals) {
        auto attributes = juce::AudioParameterFloatAttributes()
                              .withLabel (label)
                              .withStringFromValueFunction ([decimals, label] (float v, int) {
                                  return floatValueText (v, decimals, label);
                              });
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range,
                                                                 defaultValue, attributes));
    };
    auto makeHzParameter = [&layout] (const juce::String& id, const juce::String& name, float start,
                                      float end, float defaultValue) {
        auto attributes = juce::AudioParameterFloatAttributes().withLabel ("Hz").withStringFromValueFunction (hzText);
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                 logRange (start, end), defaultValue, attributes));
    };
    auto makeChoice = [&layout] (const juce::String& id, const juce::String& name, juce::StringArray choices,
                                 int defaultIndex) {
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices,
                                                                  defaultIndex));
    };
    auto makeBool = [&layout] (const juce::String& id, const juce::String& name) {
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false));
    };
    auto linear = [] (float start, float end, float step) { return juce::NormalisableRange<float> (start, end, step); };

    makeFloatParameter ("learnsec", "Listen Time", linear (2.0f, 30.0f, 0.5f), 8.0f, "s", 1);
    makeHzParameter ("bandlo", "Band Low", 20.0f, 200.0f, 25.0f);
    makeHzParameter ("bandhi", "Band High", 100.0f, 1000.0f, 300.0f);
    makeChoice ("target", "Target", { "Sub", "Bass", "Wide" }, 1);
    makeChoice ("corrmode", "Correction", { "Delay", "+ Polarity", "+ Rotation", "Fine" }, 3);
    makeFloatParameter ("advance", "Advance", linear (-20.0f, 20.0f, 0.001f), 0.0f, "ms", 2);
    makeBool ("polarity", "Polarity Inverted");
    makeBool ("rotation", "Rotation");
    makeHzParameter ("rotfreq", "Rotation Freq", 20.0f, 400.0f, 80.0f);
    makeFloatParameter ("rotq", "Rotation Q", logRange (0.3f, 4.0f), 0.7f, {}, 2);
    makeFloatParameter ("rotmax", "Rotation Limit", logRange (40.0f, 400.0f), 150.0f, "Hz", 0);
    makeFloatParameter ("coherence", "Coherence Min", linear (0.3f, 0.9f, 0.01f), 0.5f, {}, 2);
    makeFloatParameter ("confmin", "Confidence Min", linear (0.1f, 0.8f, 0.01f), 0.3f, {}, 2);
    makeChoice ("outmode", "Output Mode", { "Amp aligned", "Mix", "Listen DI" }, 0);
    makeFloatParameter ("balance", "DI / Amp Balance", linear (0.0f, 100.0f, 0.1f), 50.0f, "%", 0);
    makeBool ("ab", "A/B (uncorrected)");
    makeFloatParameter ("output", "Output", linear (-12.0f, 12.0f, 0.01f), 0.0f, "dB", 1);
    makeChoice ("latency", "Latency", { "20 ms", "40 ms" }, 0);
    makeBool ("bypass", "Bypass");
    makeBool ("levelmatch", "Level Match");
    makeBool ("driftcomp", "Drift Comp");
    makeBool ("track", "Track");
    return layout;
}
