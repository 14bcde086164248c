/*
 * Checks that the processor exposes its host parameters exactly as the reference table describes
 * them: order, identifiers, names, labels, ranges, defaults and value texts. The fixture builds
 * one ColvaneProcessor per test, and its helpers look parameters up by id in the processor's
 * parameter tree. Further tests cover step snapping on linear ranges, the hzText formatter, the
 * geometric mapping of logRange, and reading choices and booleans back from raw values.
 */
#include "LocaleScope.h"
#include "ParameterLayout.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace param = colvane::param;

namespace
{
// Selects which JUCE parameter subclass a row must be, and so which of the type-specific checks
// run on it.
enum class Kind { Float, Choice, Bool };

struct ParameterRow
{
    const char* id;
    const char* name;
    Kind kind;
    float start, end, interval; // floats only; interval 0 marks a logarithmic range
    float defaultValue;          // plain value; a choice's index; a bool's 0 or 1
    const char* label;
    // For choice rows, the expected texts in index order; their start, end and interval are 0,
    // count - 1 and 1.
    juce::StringArray choices;
};

// Built once, on the first call, as a function-local static, so every test reads the same rows;
// the row order is the host order checked index by index below.
const std::vector<ParameterRow>& table()
{
    static const std::vector<ParameterRow> rows = {
        { "learnsec", "Listen Time", Kind::Float, 2, 30, 0.5f, 8, "s", {} },
        { "bandlo", "Band Low", Kind::Float, 20, 200, 0, 25, "Hz", {} },
        { "bandhi", "Band High", Kind::Float, 100, 1000, 0, 300, "Hz", {} },
        { "target", "Target", Kind::Choice, 0, 2, 1, 1, "", { "Sub", "Bass", "Wide" } },
        { "corrmode", "Correction", Kind::Choice, 0, 3, 1, 3, "", { "Delay", "+ Polarity", "+ Rotation", "Fine" } },
        { "advance", "Advance", Kind::Float, -20, 20, 0.001f, 0, "ms", {} },
        { "polarity", "Polarity Inverted", Kind::Bool, 0, 1, 1, 0, "", {} },
        { "rotation", "Rotation", Kind::Bool, 0, 1, 1, 0, "", {} },
        { "rotfreq", "Rotation Freq", Kind::Float, 20, 400, 0, 80, "Hz", {} },
        { "rotq", "Rotation Q", Kind::Float, 0.3f, 4, 0, 0.7f, "", {} },
        { "rotmax", "Rotation Limit", Kind::Float, 40, 400, 0, 150, "Hz", {} },
        { "coherence", "Coherence Min", Kind::Float, 0.3f, 0.9f, 0.01f, 0.5f, "", {} },
        { "confmin", "Confidence Min", Kind::Float, 0.1f, 0.8f, 0.01f, 0.3f, "", {} },
        { "outmode", "Output Mode", Kind::Choice, 0, 2, 1, 0, "", { "Amp aligned", "Mix", "Listen DI" } },
        { "balance", "DI / Amp Balance", Kind::Float, 0, 100, 0.1f, 50, "%", {} },
        { "ab", "A/B (uncorrected)", Kind::Bool, 0, 1, 1, 0, "", {} },
        { "output", "Output", Kind::Float, -12, 12, 0.01f, 0, "dB", {} },
        { "latency", "Latency", Kind::Choice, 0, 1, 1, 0, "", { "20 ms", "40 ms" } },
        { "bypass", "Bypass", Kind::Bool, 0, 1, 1, 0, "", {} },
        { "levelmatch", "Level Match", Kind::Bool, 0, 1, 1, 0, "", {} },
        { "driftcomp", "Drift Comp", Kind::Bool, 0, 1, 1, 0, "", {} },
        { "track", "Track", Kind::Bool, 0, 1, 1, 0, "", {} },
    };
    return rows;
}

class ParameterLayoutTest : public ::testing::Test
{
protected:
    ColvaneProcessor processor;

    // The id is streamed into the failure message, so a missing parameter names itself.
    juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* p = processor.parameterTree().getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // The plain value goes through the parameter's own range before getText, so snapping and
    // formatting both apply: balance 50.3 reads "50.3 %".
    juce::String textOf (const char* id, float plainValue)
    {
        auto& p = parameter (id);
        return p.getText (p.convertTo0to1 (plainValue), 64);
    }
};
} // namespace

TEST_F (ParameterLayoutTest, HostSeesTheTwentyTwoParametersInOrder)
{
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), static_cast<int> (table().size()));
    ASSERT_EQ (colvane::param::hostOrder.size(), table().size());

    for (std::size_t i = 0; i < table().size(); ++i)
    {
        const auto& row = table()[i];
        SCOPED_TRACE (row.id);
        // getParameters holds base-class pointers; a null cast means the parameter has no range to
        // check.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[static_cast<int> (i)]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterIndex(), static_cast<int> (i));
        EXPECT_EQ (ranged->getParameterID(), row.id);
        // The declared identifiers, which every reader uses, are the ones hosts see.
        EXPECT_STREQ (colvane::param::hostOrder[i], row.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        // A maximum length of 100 is long enough that no name in the table is cut short.
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getLabel(), row.label);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());

        const auto& range = ranged->getNormalisableRange();
        switch (row.kind)
        {
            case Kind::Float:
            {
                auto* f = dynamic_cast<juce::AudioParameterFloat*> (ranged);
                ASSERT_NE (f, nullptr);
                EXPECT_FLOAT_EQ (range.start, row.start);
                EXPECT_FLOAT_EQ (range.end, row.end);
                EXPECT_FLOAT_EQ (range.interval, row.interval);
                EXPECT_NEAR (f->get(), row.defaultValue, 1e-5f);
                // getDefaultValue is normalised, so it is mapped back to plain units; the looser
                // tolerance allows for the float round trip.
                EXPECT_NEAR (range.convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue, 1e-4f);
                break;
            }
            case Kind::Choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (ranged);
                ASSERT_NE (c, nullptr);
                EXPECT_EQ (c->choices, row.choices);
                // Choice defaults are stored as float indices in the table, so they are cast back
                // to int here.
                EXPECT_EQ (c->getIndex(), static_cast<int> (row.defaultValue));
                for (int k = 0; k < row.choices.size(); ++k)
                    EXPECT_EQ (ranged->getText (ranged->convertTo0to1 (static_cast<float> (k)), 64), row.choices[k]);
                break;
            }
            case Kind::Bool:
            {
                auto* b = dynamic_cast<juce::AudioParameterBool*> (ranged);
                ASSERT_NE (b, nullptr);
                // Every bool row in the table defaults to 0.
                EXPECT_FALSE (b->get());
                break;
            }
        }
        // Every reader uses the raw value in the parameter's own units.
        EXPECT_NEAR (processor.parameterTree().getRawParameterValue (row.id)->load(), row.defaultValue,
                     1e-5f * std::max (1.0f, std::abs (row.defaultValue)));
    }
}

TEST_F (ParameterLayoutTest, LinearRangesSnapToTheirSteps)
{
    // start + k * step: 8.3 s snaps to 8.5, 0.0004 ms to 0.
    auto& learnsec = parameter (param::learnSec);
    // Steps from start 2 by 0.5: (8.3 - 2) / 0.5 = 12.6 rounds to 13, giving 2 + 6.5 = 8.5.
    EXPECT_FLOAT_EQ (learnsec.convertFrom0to1 (learnsec.convertTo0to1 (8.3f)), 8.5f);
    auto& advance = parameter (param::advance);
    // Steps of 0.001 from -20 drop the 0.0004, leaving 1.300.
    EXPECT_NEAR (advance.convertFrom0to1 (advance.convertTo0to1 (1.3004f)), 1.3f, 1e-5f);
}

// The decimal count differs per parameter; -0.001 ms keeps its sign as "-0.00 ms", and bandHi at
// 1000 Hz switches to the kHz form.
TEST_F (ParameterLayoutTest, ValueTexts)
{
    struct Case { const char* id; float value; const char* text; };
    const Case cases[] = {
        { param::learnSec, 8.0f, "8.0 s" },        { param::learnSec, 30.0f, "30.0 s" },
        { param::advance, 0.0f, "0.00 ms" },       { param::advance, -0.001f, "-0.00 ms" },
        { param::advance, 1.3f, "1.30 ms" },     { param::advance, -20.0f, "-20.00 ms" },
        { param::output, 0.0f, "0.0 dB" },         { param::output, -12.0f, "-12.0 dB" },
        { param::balance, 50.0f, "50 %" },         { param::balance, 50.3f, "50.3 %" },
        { param::balance, 0.0f, "0 %" },           { param::rotMax, 150.0f, "150 Hz" },
        { param::coherence, 0.5f, "0.50" },        { param::confMin, 0.3f, "0.30" },
        { param::rotQ, 0.7f, "0.70" },             { param::bandLo, 25.0f, "25 Hz" },
        { param::bandHi, 1000.0f, "1.00 kHz" },    { param::rotFreq, 80.0f, "80 Hz" },
        { param::target, 2.0f, "Wide" },           { param::latency, 1.0f, "40 ms" },
        { param::outMode, 1.0f, "Mix" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (textOf (c.id, c.value), c.text) << c.id << " " << c.value;
}

TEST_F (ParameterLayoutTest, ValueTextsIgnoreTheCLocale)
{
    const colvane::test::CommaLocale comma;
    // Skipped when comma.ok() is false, so the locale check only runs where a comma-decimal locale
    // exists.
    if (! comma.ok())
        GTEST_SKIP() << "no comma-decimal locale installed";
    // The expected texts keep a point, so formatting must not follow the C locale.
    EXPECT_EQ (textOf (param::learnSec, 8.0f), "8.0 s");
    EXPECT_EQ (textOf (param::balance, 50.3f), "50.3 %");
    EXPECT_EQ (colvane::hzText (1234.0f, 0), "1.23 kHz");
}

TEST (HzText, WholeHertzWithHalvesToEvenAndKilohertzForms)
{
    struct Case { float value; const char* text; };
    const Case cases[] = {
        { 25.0f, "25 Hz" },      { 20.5f, "20 Hz" },       { 21.5f, "22 Hz" },
        { 249.4f, "249 Hz" },    { 999.5f, "1000 Hz" },    { 998.5f, "998 Hz" },
        { 1000.0f, "1.00 kHz" }, { 1234.0f, "1.23 kHz" },  { 9999.0f, "10.00 kHz" },
        { 12000.0f, "12.0 kHz" }, { 0.0f, "0 Hz" },        { -3.5f, "-4 Hz" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (colvane::hzText (c.value, 0), c.text) << c.value;
}

TEST (LogRange, GeometricMappingAndRoundTrip)
{
    struct Case { float start, end; };
    const Case cases[] = { { 20, 200 }, { 100, 1000 }, { 20, 400 }, { 0.3f, 4 }, { 40, 400 } };
    for (const auto& c : cases)
    {
        auto range = colvane::logRange (c.start, c.end);
        // An interval of 0 marks a continuous, unstepped range.
        EXPECT_EQ (range.interval, 0.0f);
        EXPECT_NEAR (range.convertFrom0to1 (0.0f), c.start, c.start * 1e-6f);
        EXPECT_NEAR (range.convertFrom0to1 (1.0f), c.end, c.end * 1e-6f);
        // The midpoint of a logarithmic range is the geometric mean of its ends.
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), std::sqrt (c.start * c.end), c.end * 1e-5f);
        EXPECT_NEAR (range.convertTo0to1 (c.start), 0.0f, 1e-6f);
        EXPECT_NEAR (range.convertTo0to1 (c.end), 1.0f, 1e-6f);
        // Steps of 0.125 are exact in binary, so n lands on 1.0 exactly and nine points are
        // checked.
        for (float n = 0.0f; n <= 1.0f; n += 0.125f)
            EXPECT_NEAR (range.convertTo0to1 (range.convertFrom0to1 (n)), n, 1e-5f);
        // Values outside the range snap to its nearest end.
        EXPECT_EQ (range.snapToLegalValue (c.start * 0.5f), c.start);
        EXPECT_EQ (range.snapToLegalValue (c.end * 1.5f), c.end);
    }
    auto bandLow = colvane::logRange (20, 200);
    // For 20 to 200 the midpoint is sqrt(20 * 200) = sqrt(4000), about 63.25 Hz.
    EXPECT_NEAR (bandLow.convertFrom0to1 (0.5f), 63.25f, 0.01f);
}

TEST_F (ParameterLayoutTest, ChoicesAndBooleansReadFromRawValues)
{
    auto& corrmode = parameter (param::corrMode);
    // Index 2 of "Correction" is "+ Rotation", which choiceOf must map to
    // CorrectionMode::rotation.
    corrmode.setValueNotifyingHost (corrmode.convertTo0to1 (2.0f));
    EXPECT_EQ (colvane::choiceOf<colvane::CorrectionMode> (processor.parameterTree().getRawParameterValue (param::corrMode)->load()),
               colvane::CorrectionMode::rotation);

    auto& track = parameter (param::track);
    track.setValueNotifyingHost (1.0f);
    // A bool's raw value is 0 or 1, so 0.5 splits on from off.
    EXPECT_GT (processor.parameterTree().getRawParameterValue (param::track)->load(), 0.5f);
    track.setValueNotifyingHost (0.0f);
    EXPECT_LT (processor.parameterTree().getRawParameterValue (param::track)->load(), 0.5f);
}
