#include "LearnReach.h"

#include "MidDelay.h"

#include <algorithm>
#include <cmath>

namespace colvane
{
namespace
{
// The widest look: well past any recording chain's own delay; an amp further off is a take
// that was not lined up, which the user must see to in the session anyway.
constexpr double kWideReachMs = 80.0;

// ... and no wider than this share of an analysis frame: further, the frames of the two
// tracks share too little to measure, and the phases of bins fs/N apart repeat every frame.
constexpr double kWideShareOfFrame = 0.25;

// A peak closer than this to the bound is on it, within the estimate's precision (a quarter
// of a sample at 48 kHz): the correction at the bound is then right.
constexpr double kOutsideMs = 0.005;

// The peak outside must outweigh the best one inside by this: a note held through the whole
// capture repeats its peak a period away, as strong as the real one but not twice as strong.
constexpr double kDominance = 2.0;

// An inside peak this close to the bound is the flank of the one beyond it (the step of the
// peak search), however strong.
constexpr double kFlankMs = 0.04;
} // namespace

ReachFinding lookBeyondReach (const BinSet& mids, double reachMs, double frameSec)
{
    ReachFinding f;
    if (! (std::isfinite (reachMs) && reachMs >= 0.0 && std::isfinite (frameSec) && frameSec > 0.0))
        return f;
    const double wide = std::min (kWideReachMs, kWideShareOfFrame * frameSec * 1000.0);
    if (! (wide > reachMs + kOutsideMs))
        return f;

    const PhatPeak outside = phatPeak (mids, -wide, wide, 0);
    const double effective = effectiveBinCount (mids);
    if (! outside.found || ! (std::abs (outside.delayMs) > reachMs + kOutsideMs) || ! (effective >= 30.0)
        || ! (outside.strength >= midPeakThreshold (effective)))
        return f;

    const PhatPeak inside = phatPeak (mids, -reachMs, reachMs, 0);
    const double bound = outside.delayMs > 0.0 ? reachMs : -reachMs;
    const bool flank = inside.found && std::abs (inside.delayMs - bound) <= kFlankMs;
    if (outside.strength >= kDominance * inside.strength || flank)
    {
        f.beyond = true;
        f.delayMs = outside.delayMs;
    }
    return f;
}
} // namespace colvane
