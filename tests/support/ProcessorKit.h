#pragma once

#include "PluginProcessor.h"
#include "ProcessorProbe.h"
#include "StatePrinters.h"

// Parameter access for tests, as the host and the editor reach it: writes go through the
// parameter object, reads through the raw value every reader of the plug-in uses.
namespace colvane::test
{
namespace param = colvane::param;

inline void setParam (ColvaneProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

inline float rawParam (ColvaneProcessor& p, const char* id) { return p.parameterTree().getRawParameterValue (id)->load(); }

// One poll of the coordinator, as its timer makes on the message thread.
inline void poll (ColvaneProcessor& p) { ProcessorProbe::coordinator (p).pollCoordinator(); }
} // namespace colvane::test

