#pragma once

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
    int target;      // 0 Sub, 1 Bass, 2 Wide
    int corrmode;    // 0 Delay, 1 + Polarity, 2 + Rotation, 3 Fine
    float coherence;
    int latency;     // 0 = 20 ms, 1 = 40 ms
    bool driftcomp;
};

// Row position + 1 is the item id in the preset box. Some rows hold the same values on
// purpose: the box then shows the first of them.
inline constexpr std::array<FactoryPreset, 11> kPresets { {
    { "Init", 8.0f, 25.0f, 300.0f, 1, 3, 0.5f, 0, false },
    { "Simulated cab - 40 ms", 8.0f, 25.0f, 300.0f, 1, 3, 0.5f, 1, false },
    { "Simulated cab - 20 ms", 8.0f, 25.0f, 300.0f, 1, 3, 0.5f, 0, false },
    { "Recorded amp (mic)", 8.0f, 25.0f, 300.0f, 1, 1, 0.5f, 0, false },
    { "Recorded amp - fine", 8.0f, 25.0f, 300.0f, 1, 3, 0.5f, 1, false },
    { "Re-amped, own clock", 30.0f, 25.0f, 300.0f, 1, 1, 0.5f, 0, true },
    { "Rendered track (offset)", 8.0f, 25.0f, 300.0f, 2, 0, 0.5f, 0, false },
    { "Distorted amp", 12.0f, 25.0f, 120.0f, 0, 2, 0.4f, 0, false },
    { "Clean amp, tight", 8.0f, 25.0f, 300.0f, 1, 3, 0.6f, 1, false },
    { "Sub focus", 8.0f, 25.0f, 120.0f, 0, 3, 0.5f, 1, false },
    { "Full range", 8.0f, 25.0f, 1000.0f, 2, 3, 0.5f, 1, false },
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
