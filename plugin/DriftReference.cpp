#include "DriftReference.h"

#include <cmath>

void DriftReference::recordLearn (const colvane::AnalysisResult& result, bool captureTimelineValid, double captureStartSec)
{
    reference.refValid = captureTimelineValid;
    reference.refSec = captureStartSec + result.refTimeSec;
    reference.slopeValid = result.driftKnown && std::abs (result.drift) > 0.05;
    reference.slope = result.driftRate;
}

void DriftReference::applyRule (std::optional<double> mapSlope) noexcept
{
    double slope = 0.0;
    bool haveSlope = false;
    if (mapSlope.has_value())
    {
        slope = *mapSlope;
        haveSlope = true;
    }
    else if (reference.slopeValid)
    {
        slope = reference.slope;
        haveSlope = true;
    }
    // Slope first, the active flag last: the audio thread never sees an active drift
    // with a stale slope.
    driftSlope.exchange (haveSlope ? slope : 0.0);
    driftRefSec.exchange (reference.refSec);
    driftActive.exchange (haveSlope && reference.refValid);
}
