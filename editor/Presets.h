#pragma once

#include "AnalysisRecords.h"
#include "LearnSettings.h"

#include <array>

// The editor's factory presets: how LEARN works (listen time, band, target, correction
// mode, coherence, latency, drift compensation). Not host programs, never saved.
namespace colvane
{
struct FactoryPreset
{
    const char* name;
    float learnsec;  // s
    float bandlo;    // Hz
    float bandhi;    // Hz
    Target target;
    CorrectionMode corrmode;
    float coherence;
    LatencyChoice latency;
    bool driftcomp;
};

// Row position + 1 is the item id in the preset box. Some rows hold the same values on
// purpose: the box then shows the first of them.
inline constexpr std::array<FactoryPreset, 11> kPresets { {
    { "Init", 8.0f, 25.0f, 300.0f, Target::bass, CorrectionMode::fine, 0.5f, LatencyChoice::ms20, false },
    { "Simulated cab - 40 ms", 8.0f, 25.0f, 300.0f, Target::bass, CorrectionMode::fine, 0.5f, LatencyChoice::ms40, false },
    { "Simulated cab - 20 ms", 8.0f, 25.0f, 300.0f, Target::bass, CorrectionMode::fine, 0.5f, LatencyChoice::ms20, false },
    { "Recorded amp (mic)", 8.0f, 25.0f, 300.0f, Target::bass, CorrectionMode::polarity, 0.5f, LatencyChoice::ms20, false },
    { "Recorded amp - fine", 8.0f, 25.0f, 300.0f, Target::bass, CorrectionMode::fine, 0.5f, LatencyChoice::ms40, false },
    { "Re-amped, own clock", 30.0f, 25.0f, 300.0f, Target::bass, CorrectionMode::polarity, 0.5f, LatencyChoice::ms20, true },
    { "Rendered track (offset)", 8.0f, 25.0f, 300.0f, Target::wide, CorrectionMode::delay, 0.5f, LatencyChoice::ms20, false },
    { "Distorted amp", 12.0f, 25.0f, 120.0f, Target::sub, CorrectionMode::rotation, 0.4f, LatencyChoice::ms20, false },
    { "Clean amp, tight", 8.0f, 25.0f, 300.0f, Target::bass, CorrectionMode::fine, 0.6f, LatencyChoice::ms40, false },
    { "Sub focus", 8.0f, 25.0f, 120.0f, Target::sub, CorrectionMode::fine, 0.5f, LatencyChoice::ms40, false },
    { "Full range", 8.0f, 25.0f, 1000.0f, Target::wide, CorrectionMode::fine, 0.5f, LatencyChoice::ms40, false },
} };

// The raw (denormalised) values of the eight parameters a preset sets, as the host holds them.
struct PresetValues
{
    float learnsec, bandlo, bandhi, target, corrmode, coherence, latency, driftcomp;
};

// Item id (1 ..) of the first preset these values match within the tolerances of
// knob positions, or 0 when none does.
int matchingPreset (const PresetValues& values) noexcept;
} // namespace colvane
