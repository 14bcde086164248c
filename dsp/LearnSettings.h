#pragma once

#include "AnalysisRecords.h"

// How a LEARN request is made from the plug-in's parameters and the corrector in force:
// one rule for the plug-in, the offline analysis tool and the tests.
namespace colvane
{
// The `latency` parameter's choices and the latency each stands for.
enum class LatencyChoice : int
{
    ms20 = 0,
    ms40 = 1,
};

constexpr double latencyMs (LatencyChoice choice) noexcept { return choice == LatencyChoice::ms40 ? 40.0 : 20.0; }

// A choice parameter's raw value (its index held in a float) as the choice: the integer
// part, as every reader takes it. A value no parameter can hold (NaN, negative, huge)
// reads as the first choice rather than as undefined behaviour.
template <typename Choice>
constexpr Choice choiceOf (float raw) noexcept
{
    return static_cast<Choice> (raw >= 0.0f && raw < 65536.0f ? static_cast<int> (raw) : 0);
}

// The parameter values LEARN reads, raw: in the parameters' own units, a choice as its
// index held in a float, as the parameter tree holds them.
struct LearnParameters
{
    float bandLo = 25.0f, bandHi = 300.0f;
    float target = 1.0f, corrMode = 3.0f;
    float coherence = 0.5f, confMin = 0.3f, rotMax = 150.0f;
};

// The corrector a capture is analysed for: the rate, the latency it was prepared for (not
// the parameter's, which may still be on its way to it) and that latency in samples.
struct CorrectorInForce
{
    double sampleRate = 48000.0;
    LatencyChoice latency = LatencyChoice::ms20;
    int latencySamples = 960;
};

// A corrector prepared at this rate for this latency.
CorrectorInForce correctorAt (double sampleRate, LatencyChoice latency) noexcept;

// The samples of its latency the corrector keeps in reserve: no advance reaches them.
inline constexpr int kAdvanceReserveSamples = 18;

// The request, every field set.
AnalysisSettings learnSettings (const LearnParameters& parameters, const CorrectorInForce& corrector) noexcept;
} // namespace colvane
