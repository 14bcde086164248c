/*
 * Gives each host-facing parameter one lower-case ASCII string constant and gathers all twenty-two
 * in hostOrder, the same sequence in which createLayout adds them. The layout and the processor
 * look parameters up through these constants, never through the literal text.
 */
#pragma once

#include <array>

// The identifiers of the host-facing parameters, declared once. Hosts automate them and
// saved projects store them: never rename one.
namespace colvane::param
{
// No two of these values may be equal: each becomes the ParameterID of one parameter in the
// layout.
inline constexpr const char* learnSec = "learnsec";
inline constexpr const char* bandLo = "bandlo";
inline constexpr const char* bandHi = "bandhi";
inline constexpr const char* target = "target";
inline constexpr const char* corrMode = "corrmode";
inline constexpr const char* advance = "advance";
inline constexpr const char* polarity = "polarity";
inline constexpr const char* rotation = "rotation";
inline constexpr const char* rotFreq = "rotfreq";
inline constexpr const char* rotQ = "rotq";
inline constexpr const char* rotMax = "rotmax";
inline constexpr const char* coherence = "coherence";
inline constexpr const char* confMin = "confmin";
inline constexpr const char* outMode = "outmode";
inline constexpr const char* balance = "balance";
inline constexpr const char* ab = "ab";
inline constexpr const char* output = "output";
inline constexpr const char* latency = "latency";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* levelMatch = "levelmatch";
inline constexpr const char* driftComp = "driftcomp";
// A constant added here must also go into hostOrder, whose declared size of 22 has to grow with
// it.
inline constexpr const char* track = "track";

// All of them, in the order the host sees them.
inline constexpr std::array<const char*, 22> hostOrder { learnSec, bandLo,    bandHi,  target,   corrMode, advance,
                                                         polarity, rotation,  rotFreq, rotQ,     rotMax,   coherence,
                                                         confMin,  outMode,   balance, ab,       output,   latency,
                                                         bypass,   levelMatch, driftComp, track };
} // namespace colvane::param
