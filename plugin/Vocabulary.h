#pragma once

#include "AnalysisRecords.h"
#include "LearnSettings.h"
#include "ParameterIds.h"

// The plug-in's words for its parameters' choices and its states, beside those of the
// engine (Target, CorrectionMode and Verdict in AnalysisRecords.h, LatencyChoice in
// LearnSettings.h). The numbers are those the parameters, the atomics and the saved state
// hold: never renumber them. No JUCE here, so that every tool can use them.
namespace colvane
{
// The `outmode` parameter's choices.
enum class OutputMode : int
{
    ampAligned = 0,
    mix = 1,
    listenDi = 2,
};

// A LEARN take: the message thread starts and cancels it, the audio thread fills it, and
// the coordinator hands it to the analysis and back to idle.
enum class LearnState : int
{
    idle = 0,
    listening = 1,
    analysing = 2,
};

// A MAP take: as a LEARN take, recorded until it is stopped or ends by itself.
enum class MapState : int
{
    idle = 0,
    recording = 1,
    recorded = 2, // recorded, or being analysed
};
} // namespace colvane
