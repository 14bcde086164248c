#pragma once

#include "CommandLine.h"
#include "WavReader.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace colvane::tool
{
// The two tracks as the MAP recording holds them: each mixed to mono, brought to the
// decimated rate by the processor's decimator from a fresh start, at most 600 s, and as
// long as the shorter track.
struct DecimatedPair
{
    std::vector<float> amp, di;
    double rate = 0.0;
};

DecimatedPair decimateLikeTheMapRecording (WavReader& amp, WavReader& di);

extern const std::vector<OptionSpec> kMapOptions;

// colvane-analyse map: prints one JSON object to out, reasons for failure to err.
int runMap (const Options& options, std::ostream& out, std::ostream& err);
} // namespace colvane::tool
