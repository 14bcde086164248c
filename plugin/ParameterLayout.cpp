/*
 * Builds the processor's parameter layout and the texts hosts show for parameter values. Numbers
 * are formatted through a stream fixed to the classic locale. Frequencies take a logarithmic range
 * that clamps anything outside it. createLayout adds every parameter with ID version 1 in the
 * order hostOrder lists. learnParametersOf takes a snapshot of the seven values LEARN needs
 * straight from their atomics.
 */
#include "ParameterLayout.h"

#include "PluginProcessor.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace colvane
{
namespace
{
// The classic locale on the stream keeps the decimal point a point whatever the process locale is.
// With decimals above zero the output is fixed, so (1.5, 2) gives "1.50". Otherwise it is six
// significant digits with trailing zeros dropped, so (150.0, 0) gives "150" and (50.5, 0) gives
// "50.5".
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
    // From normalised to value the range is geometric: for 20..200 Hz, 0.5 maps to 20 times the
    // square root of 10, about 63.2 Hz. The third function snaps by clamping only, so the range
    // has no step.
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
    // Past the kHz switch the decimals drop as the value grows: 1234 Hz gives "1.23 kHz" with two,
    // 12345 Hz gives "12.3 kHz" with one.
    if (value >= 1000.0f)
    {
        const float k = value / 1000.0f;
        return classicNumber (static_cast<double> (k), value < 10000.0f ? 2 : 1) + " kHz";
    }
    // nearbyint honours the default rounding mode: halves go to the even neighbour.
    const double whole = std::nearbyint (static_cast<double> (value));
    // A NaN fails the kHz test above and lands here, as does negative infinity; both print as "0
    // Hz" instead of casting a non-finite value to an integer.
    if (! std::isfinite (whole))
        return "0 Hz";
    return juce::String (static_cast<long long> (whole)) + " Hz";
}

juce::String floatValueText (float value, int decimals, const juce::String& label)
{
    auto text = classicNumber (static_cast<double> (value), decimals);
    // With no label nothing is appended, so a unitless value such as Rotation Q at 0.7 reads
    // "0.70".
    return label.isEmpty() ? text : text + " " + label;
}

LearnParameters learnParametersOf (const juce::AudioProcessorValueTreeState& parameters)
{
    // An ID with no parameter reads as 0 instead of failing. Each value comes from the parameter's
    // atomic, so any thread may call this while the audio thread writes them.
    const auto raw = [&parameters] (const char* id) {
        const auto* v = parameters.getRawParameterValue (id);
        return v != nullptr ? v->load() : 0.0f;
    };
    LearnParameters p;
    p.bandLo = raw (param::bandLo);
    p.bandHi = raw (param::bandHi);
    p.target = raw (param::target);
    p.corrMode = raw (param::corrMode);
    p.coherence = raw (param::coherence);
    p.confMin = raw (param::confMin);
    p.rotMax = raw (param::rotMax);
    return p;
}
} // namespace colvane

juce::AudioProcessorValueTreeState::ParameterLayout ColvaneProcessor::createLayout()
{
    using namespace colvane;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto makeFloatParameter = [&layout] (const juce::String& id, const juce::String& name,
                                         juce::NormalisableRange<float> range, float defaultValue,
                                         const juce::String& label, int decimals) {
        // The text function captures decimals and label by value, since it lives on in the
        // parameter after this call returns.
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
        // Hz parameters get the log range and the kHz text. rotMax below goes through
        // makeFloatParameter instead, so it never switches to kHz and prints in the shortest form.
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
    // A linear range snaps host values to start plus whole steps, e.g. Listen Time moves in 0.5 s
    // steps between 2 and 30 s.
    auto linear = [] (float start, float end, float step) { return juce::NormalisableRange<float> (start, end, step); };

    makeFloatParameter (param::learnSec, "Listen Time", linear (2.0f, 30.0f, 0.5f), 8.0f, "s", 1);
    makeHzParameter (param::bandLo, "Band Low", 20.0f, 200.0f, 25.0f);
    makeHzParameter (param::bandHi, "Band High", 100.0f, 1000.0f, 300.0f);
    // Default indices are taken from the enums, so the order of each choice list must match its
    // enum's values.
    makeChoice (param::target, "Target", { "Sub", "Bass", "Wide" }, static_cast<int> (Target::bass));
    makeChoice (param::corrMode, "Correction", { "Delay", "+ Polarity", "+ Rotation", "Fine" },
                static_cast<int> (CorrectionMode::fine));
    // Advance moves in 0.001 ms steps but is shown with two decimals, so 1.234 ms reads "1.23 ms".
    makeFloatParameter (param::advance, "Advance", linear (-20.0f, 20.0f, 0.001f), 0.0f, "ms", 2);
    makeBool (param::polarity, "Polarity Inverted");
    makeBool (param::rotation, "Rotation");
    makeHzParameter (param::rotFreq, "Rotation Freq", 20.0f, 400.0f, 80.0f);
    makeFloatParameter (param::rotQ, "Rotation Q", logRange (0.3f, 4.0f), 0.7f, {}, 2);
    makeFloatParameter (param::rotMax, "Rotation Limit", logRange (40.0f, 400.0f), 150.0f, "Hz", 0);
    makeFloatParameter (param::coherence, "Coherence Min", linear (0.3f, 0.9f, 0.01f), 0.5f, {}, 2);
    makeFloatParameter (param::confMin, "Confidence Min", linear (0.1f, 0.8f, 0.01f), 0.3f, {}, 2);
    makeChoice (param::outMode, "Output Mode", { "Amp aligned", "Mix", "Listen DI" }, static_cast<int> (OutputMode::ampAligned));
    // With 0 decimals classicNumber does not round: a balance of 50.5 reads "50.5 %".
    makeFloatParameter (param::balance, "DI / Amp Balance", linear (0.0f, 100.0f, 0.1f), 50.0f, "%", 0);
    makeBool (param::ab, "A/B (uncorrected)");
    makeFloatParameter (param::output, "Output", linear (-12.0f, 12.0f, 0.01f), 0.0f, "dB", 1);
    makeChoice (param::latency, "Latency", { "20 ms", "40 ms" }, static_cast<int> (LatencyChoice::ms20));
    makeBool (param::bypass, "Bypass");
    makeBool (param::levelMatch, "Level Match");
    makeBool (param::driftComp, "Drift Comp");
    makeBool (param::track, "Track");
    return layout;
}
