#pragma once

#include "AnalysisRecords.h"

#include <string>

// Settings changed while LEARN or MAP were at work: whether a LEARN result still means what
// it says, and the words the user reads when it does not or when a take was dropped.
namespace colvane
{
// Compares the settings that shape a LEARN result (correction mode, latency, sample rate,
// band, target) as the request froze them with those in force when the result arrives (the
// request a press would make now, at the latency the parameter asks for). Returns the
// sentence that refuses the result, naming what changed, or an empty text when it applies.
//
// A latency or rate change is harmless to a result of the Delay, + Polarity and + Rotation
// modes whose advance the corrector still reaches: an advance in ms, a polarity and an
// all-pass in Hz play the same at any latency and rate. A fine FIR is designed for its
// latency and rate and would not play (or play wrong) at others. Every other change gives
// a result made for other settings: another search space, or another band.
std::string learnOvertaken (const AnalysisSettings& request, const AnalysisSettings& inForce, const AnalysisResult& result);

// What a prepare at a new rate says when it drops a take made at the old one.
inline constexpr const char* learnCaptureDroppedByRate =
    "The sample rate changed while LEARN was listening: the capture was dropped. Press LEARN again.";
inline constexpr const char* mapRecordingDroppedByRate =
    "The sample rate changed while MAP was recording: the recording was dropped. Press MAP, then play the whole song again.";
} // namespace colvane
