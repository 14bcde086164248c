#include "LearnSettings.h"
#include "PhaseCorrector.h"
#include "VocabularyPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace colvane;

// The largest advance keeps 18 samples of the corrector's latency in reserve, and no
// advance passes 20 ms: worked out by hand for each rate and latency.
TEST (LearnSettings, LargestAdvanceKeepsTheReserveOfTheLatencyInForce)
{
    struct Case
    {
        double rate;
        LatencyChoice latency;
        int latencySamples;
        double maxAdvanceMs, latencyMs;
    };
    const Case cases[] = {
        { 48000.0, LatencyChoice::ms20, 960, 942.0 / 48.0, 20.0 },   // 19.625
        { 48000.0, LatencyChoice::ms40, 1920, 20.0, 40.0 },
        { 44100.0, LatencyChoice::ms20, 882, 864.0 / 44.1, 20.0 },   // 19.59...
        { 96000.0, LatencyChoice::ms20, 1920, 1902.0 / 96.0, 20.0 }, // 19.8125
        { 22050.0, LatencyChoice::ms20, 441, 423.0 / 22.05, 20.0 },  // 19.18...
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.latency);
        const auto corrector = correctorAt (c.rate, c.latency);
        EXPECT_EQ (corrector.latencySamples, c.latencySamples);
        // The corrector itself, prepared for the same, agrees.
        PhaseCorrector pc;
        pc.prepare (c.rate, 2, latencyMs (c.latency));
        EXPECT_EQ (pc.baseDelay, c.latencySamples);

        const auto s = learnSettings (LearnParameters {}, corrector);
        EXPECT_DOUBLE_EQ (s.maxAdvanceMs, c.maxAdvanceMs);
        EXPECT_EQ (s.latencyMs, c.latencyMs);
        EXPECT_EQ (s.sampleRate, c.rate);
    }

    // The latency in force, not the one asked for: a 40 ms choice whose corrector still
    // runs at 20 ms designs for 40 ms but advances within 20.
    const auto s = learnSettings (LearnParameters {}, { 48000.0, LatencyChoice::ms40, 960 });
    EXPECT_DOUBLE_EQ (s.maxAdvanceMs, 19.625);
    EXPECT_EQ (s.latencyMs, 40.0);
}

// Every value the request takes from a parameter, and the fixed ones.
TEST (LearnSettings, ParametersAndFixedFields)
{
    LearnParameters p;
    p.bandLo = 33.3f;
    p.bandHi = 512.5f;
    p.target = 2.0f;
    p.corrMode = 1.0f;
    p.coherence = 0.42f;
    p.confMin = 0.55f;
    p.rotMax = 222.0f;
    const auto s = learnSettings (p, correctorAt (48000.0, LatencyChoice::ms20));
    EXPECT_EQ (s.bandLo, static_cast<double> (33.3f));
    EXPECT_EQ (s.bandHi, 512.5);
    EXPECT_EQ (s.target, Target::wide);
    EXPECT_EQ (s.corrMode, CorrectionMode::polarity);
    EXPECT_EQ (s.coherenceMin, static_cast<double> (0.42f));
    EXPECT_EQ (s.confidenceMin, static_cast<double> (0.55f));
    EXPECT_EQ (s.rotationLimit, 222.0);
    EXPECT_EQ (s.midWindowMs, 1.0);
    EXPECT_EQ (s.firMargin, 128);
    EXPECT_EQ (s.minGainDb, 0.05);
}

// A choice is the integer part of its raw value; a value no parameter can hold reads as
// the first choice instead of undefined behaviour.
TEST (LearnSettings, ChoicesFromRawValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct { float raw; CorrectionMode mode; } cases[] = {
        { 0.0f, CorrectionMode::delay },  { 1.0f, CorrectionMode::polarity }, { 2.99f, CorrectionMode::rotation },
        { 3.0f, CorrectionMode::fine },   { nan, CorrectionMode::delay },     { -1.5f, CorrectionMode::delay },
        { 1.0e30f, CorrectionMode::delay },
    };
    for (const auto& c : cases)
        EXPECT_EQ (choiceOf<CorrectionMode> (c.raw), c.mode) << c.raw;
    EXPECT_EQ (choiceOf<Target> (1.99f), Target::bass);
    EXPECT_EQ (choiceOf<LatencyChoice> (1.0f), LatencyChoice::ms40);
    EXPECT_EQ (latencyMs (LatencyChoice::ms20), 20.0);
    EXPECT_EQ (latencyMs (LatencyChoice::ms40), 40.0);
}

// The record's defaults are the request of a fresh plug-in (default parameters, 48 kHz,
// 20 ms): one source for both.
TEST (LearnSettings, RecordDefaultsAreTheFreshPluginsRequest)
{
    const AnalysisSettings record;
    const auto fresh = learnSettings (LearnParameters {}, correctorAt (48000.0, LatencyChoice::ms20));
    EXPECT_EQ (fresh.sampleRate, record.sampleRate);
    EXPECT_EQ (fresh.bandLo, record.bandLo);
    EXPECT_EQ (fresh.bandHi, record.bandHi);
    EXPECT_EQ (fresh.target, record.target);
    EXPECT_EQ (fresh.corrMode, record.corrMode);
    EXPECT_EQ (static_cast<float> (fresh.coherenceMin), static_cast<float> (record.coherenceMin));
    EXPECT_EQ (static_cast<float> (fresh.confidenceMin), static_cast<float> (record.confidenceMin));
    EXPECT_EQ (fresh.maxAdvanceMs, record.maxAdvanceMs);
    EXPECT_EQ (fresh.rotationLimit, record.rotationLimit);
    EXPECT_EQ (fresh.midWindowMs, record.midWindowMs);
    EXPECT_EQ (fresh.latencyMs, record.latencyMs);
    EXPECT_EQ (fresh.firMargin, record.firMargin);
    EXPECT_EQ (fresh.minGainDb, record.minGainDb);
}
