#pragma once

#include "AnalysisRecords.h"
#include "StateFields.h"

#include <atomic>
#include <optional>

// DRIFT COMP's LEARN reference (where on the host timeline the last LEARN was measured, and
// the drift it found) and the drift rule that turns it, with the song map in force, into
// the drift the audio thread applies.
//
// Thread contract:
// - recordLearn, setLearnReference, learnReference, applyRule: the message side (the
//   coordinator; a host's restore, which some hosts make on a thread of their own). The
//   caller holds the processor's state lock, which serialises the two; the map's slope is
//   read by the caller (under the map lock, taken after the state lock).
// - offsetMs: the audio thread, lock-free.
// - active, slopeMsPerSec, referenceSec: any thread, lock-free readings.
// The rule stores the slope first and the active flag last, each sequentially consistent,
// so the audio thread never sees an active drift with a stale slope:
//     rule:   slope -> reference -> active
//     audio:  active ? slope x (t - reference)
class DriftReference
{
public:
    DriftReference() = default;
    DriftReference (const DriftReference&) = delete;
    DriftReference& operator= (const DriftReference&) = delete;

    // The reference a LEARN result leaves: valid when the capture's start was on a known
    // timeline that did not jump; its drift counts when known and over 0.05 ms.
    void recordLearn (const colvane::AnalysisResult& result, bool captureTimelineValid, double captureStartSec);
    // The reference as saved, and as a restore brings it back.
    colvane::state::LearnReference learnReference() const { return reference; }
    void setLearnReference (const colvane::state::LearnReference& restored) { reference = restored; }

    // The drift rule: the song map's drift when it has a real one, else the LEARN drift when
    // it counts, else none; active only with a slope and a valid LEARN reference.
    void applyRule (std::optional<double> mapSlope) noexcept;

    // The drift offset (ms) at host time timeSec, 0 while compensation is not active.
    double offsetMs (double timeSec) const noexcept
    {
        if (! driftActive.load())
            return 0.0;
        return driftSlope.load() * (timeSec - driftRefSec.load());
    }

    bool active() const noexcept { return driftActive.load(); }
    double slopeMsPerSec() const noexcept { return driftSlope.load(); }
    double referenceSec() const noexcept { return driftRefSec.load(); }

private:
    colvane::state::LearnReference reference; // message side, under the processor's state lock

    std::atomic<bool> driftActive { false };
    std::atomic<double> driftSlope { 0.0 };
    std::atomic<double> driftRefSec { 0.0 };
};
