#pragma once

#include "AnalysisRecords.h"
#include "MapAnalysis.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <optional>

// What the analyses publish for the editor, the coordinator and the saved state: the last
// LEARN result, the last valid song map with the song-map status text, and the level-match
// gains of the LEARN result in force.
//
// Thread contract:
// - The records are shared snapshots, never changed once published. Each sits behind its own
//   recursive lock (the result lock; the map lock, which also guards the status text), held
//   only to swap, copy or inspect what it guards, never while calling out: readers copy the
//   pointer under the lock and read the record after, and a replaced record is let go inside
//   the lock, as the readers expect. The audio thread never calls these: it takes no lock.
//     writers: the song-map thread, the message thread (requests; the coordinator, which
//              publishes the LEARN results), a host's restore or a prepare that drops a
//              take (on whatever thread the host restores or prepares on)
//     readers: any thread but the audio thread (the editor, the coordinator, the drift rule)
//   A caller may hold the processor's state lock around them (restore, drift rule): the
//   order is always the state lock first.
// - The level-match gains: published by the coordinator and the restore after the result
//   they put in force, read lock-free by the audio thread (matchAmpGain, matchMixGain), any thread.
// - No prepare: nothing here depends on the sample rate or the block size.
class PublishedResults
{
public:
    PublishedResults() = default;
    PublishedResults (const PublishedResults&) = delete;
    PublishedResults& operator= (const PublishedResults&) = delete;

    // The LEARN result. publishResult replaces the record alone (a refusal, which measured
    // nothing, leaves the gains); publishAnalysed replaces it, then stores the level-match
    // gains of that same record (not of whatever is published by then), held to 1..2 for
    // the mix and 1..4 for the amp, 1 when not a number.
    std::shared_ptr<const colvane::AnalysisResult> learnResult() const;
    void publishResult (std::shared_ptr<const colvane::AnalysisResult> result);
    void publishAnalysed (std::shared_ptr<const colvane::AnalysisResult> result);

    // Linear level-match gains (audio thread, lock-free).
    float matchMixGain() const noexcept { return mixGain.load(); }
    float matchAmpGain() const noexcept { return ampGain.load(); }

    // The song map in force (valid maps only: a failed analysis publishes only its status
    // text and leaves the earlier map in force) and the status text. A map is published with
    // the status that is newer than it (a restore's), else none: with a map in force, a
    // status always tells of a later MAP that gave no map.
    std::shared_ptr<const colvane::AlignmentMap> songMap() const;
    void publishMap (std::shared_ptr<const colvane::AlignmentMap> map, const juce::String& newerStatus = {});
    juce::String mapStatus() const;
    void setMapStatus (const juce::String& text);
    // The drift slope (ms per s) of the map in force when it found a real drift, else none;
    // inspected under the map lock.
    std::optional<double> mapDriftSlope() const;

private:
    juce::CriticalSection resultLock;
    std::shared_ptr<const colvane::AnalysisResult> currentResult; // under resultLock

    juce::CriticalSection mapLock;
    std::shared_ptr<const colvane::AlignmentMap> currentMap; // under mapLock
    juce::String mapMessage;                                 // under mapLock

    std::atomic<float> mixGain { 1.0f };
    std::atomic<float> ampGain { 1.0f };
};
