#include "Presets.h"

#include <cmath>

namespace colvane
{
int matchingPreset (const PresetValues& v) noexcept
{
    // Tolerances absorb the knobs' steps and the float round trip through 0..1; choices
    // compare by their integer part, as the processor reads them.
    for (std::size_t i = 0; i < kPresets.size(); ++i)
    {
        const auto& row = kPresets[i];
        if (std::abs (v.learnsec - row.learnsec) < 0.26f
            && std::abs (v.bandlo - row.bandlo) < 0.6f
            && std::abs (v.bandhi - row.bandhi) < 2.0f
            && choiceOf<Target> (v.target) == row.target
            && choiceOf<CorrectionMode> (v.corrmode) == row.corrmode
            && std::abs (v.coherence - row.coherence) < 0.006f
            && choiceOf<LatencyChoice> (v.latency) == row.latency
            && (v.driftcomp > 0.5f) == row.driftcomp)
            return static_cast<int> (i) + 1;
    }
    return 0;
}
} // namespace colvane
