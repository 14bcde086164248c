#pragma once

#include "PluginProcessor.h"

// The tests' one door into the processor's owned parts, which the host and the editor never
// see. Each accessor hands out a part whose own public interface (and thread contract) the
// test then uses; nothing here reaches past a part's interface.
namespace colvane::test
{
struct ProcessorProbe
{
    // Live meters
    static LiveMeters& meters (ColvaneProcessor& p) { return p.meters; }

    // LEARN and MAP takes
    static Takes& takes (ColvaneProcessor& p) { return p.takes; }

    // TRACK rings and tracker
    static TrackFollower& tracking (ColvaneProcessor& p) { return p.tracking; }

    // Corrector set-up
    static CorrectorSetup& setup (ColvaneProcessor& p) { return p.setup; }

    // Published results and drift reference
    static PublishedResults& results (ColvaneProcessor& p) { return p.results; }
    static DriftReference& drift (ColvaneProcessor& p) { return p.drift; }

    // Coordinator
    static Coordinator& coordinator (ColvaneProcessor& p) { return p.coordinator; }

    // The audio thread's own: its working signals, its place on the host's timeline, the
    // correction it chose for its last block, and the side-chain it found there
    static SignalPath& path (ColvaneProcessor& p) { return p.path; }
    static HostTimeline& timeline (ColvaneProcessor& p) { return p.timeline; }
    static const colvane::Correction& wanted (ColvaneProcessor& p) { return p.wanted; }
    static std::atomic<bool>& sidechainPresent (ColvaneProcessor& p) { return p.sidechainPresent; }
};
} // namespace colvane::test
