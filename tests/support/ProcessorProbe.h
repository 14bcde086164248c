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

    // LEARN and MAP takes

    // TRACK rings and tracker
    static TrackFollower& tracking (ColvaneProcessor& p) { return p.tracking; }

    // Corrector set-up

    // Published results and drift reference

    // Coordinator
};
} // namespace colvane::test
