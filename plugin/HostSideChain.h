#pragma once

#include <string_view>

// Whether the host program at hostPath hands a plug-in its side-chain already delayed by
// the plug-in's reported latency, i.e. aligned with the plug-in's output rather than its
// input. Ardour does, in every plug-in format and in its headless programs (the session
// runner, the exporter), which all live in or are named after "ardour". Other hosts align
// the side-chain with the input.
bool hostDelaysSideChain (std::string_view hostPath);
