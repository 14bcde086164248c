/*
 * Stream operators for Target, CorrectionMode, Verdict and LatencyChoice, printing a label for
 * each named value. A value outside the enumerators prints as the type name and its number.
 * Verdict labels carry their number in front of the name, so a failure shows both.
 */
#pragma once

#include "AnalysisRecords.h"
#include "LearnSettings.h"

#include <ostream>

// The engine's choices by name in test messages and failures (found by argument-dependent
// lookup, so gtest uses them too).
namespace colvane
{
inline std::ostream& operator<< (std::ostream& os, Target t)
{
    switch (t)
    {
        case Target::sub: return os << "Sub";
        case Target::bass: return os << "Bass";
        case Target::wide: return os << "Wide";
    }
    return os << "Target " << static_cast<int> (t);
}

inline std::ostream& operator<< (std::ostream& os, CorrectionMode m)
{
    switch (m)
    {
        case CorrectionMode::delay: return os << "Delay";
        case CorrectionMode::polarity: return os << "+ Polarity";
        case CorrectionMode::rotation: return os << "+ Rotation";
        case CorrectionMode::fine: return os << "Fine";
    }
    return os << "CorrectionMode " << static_cast<int> (m);
}

inline std::ostream& operator<< (std::ostream& os, Verdict v)
{
    switch (v)
    {
        case Verdict::messageOnly: return os << "verdict 0 (message only)";
        case Verdict::noRelation: return os << "verdict 1 (no relation)";
        case Verdict::inPhase: return os << "verdict 2 (in phase)";
        case Verdict::aligned: return os << "verdict 3 (aligned)";
    }
    // Reached only for a value no case above names.
    return os << "verdict " << static_cast<int> (v);
}

// No names here: a latency prints as the milliseconds latencyMs gives for it.
inline std::ostream& operator<< (std::ostream& os, LatencyChoice c) { return os << latencyMs (c) << " ms"; }
} // namespace colvane
