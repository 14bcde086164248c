#pragma once

#include "Spectra.h"

// Whether the amp lies further from the DI than the LEARN search reaches: a wider look at
// the mids of the capture. A correction searched only within the reach would then fit a
// side lobe, with a polarity the tracks do not have.
namespace colvane
{
struct ReachFinding
{
    bool beyond = false;    // the amp lies beyond the reach: nothing can be corrected
    double delayMs = 0.0;   // where it seems to lie; positive: the amp is late
};

// mids: the capture's mid-band bins; reachMs: the largest advance the search may play;
// frameSec: the length of the analysis frames, which bounds how far a delay can be seen.
// Beyond when the mids' peak over the wider range is accepted, lies outside the reach and
// either outweighs the best peak inside it clearly or has that one on its flank at the bound.
ReachFinding lookBeyondReach (const BinSet& mids, double reachMs, double frameSec);
} // namespace colvane
