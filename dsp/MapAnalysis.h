#pragma once

#include "AnalysisStop.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The song map: the mid-band delay of the amp against the DI window after window over a
// whole recording, summarised as a global shift, a clock drift and the passages that
// stand out of line. Plain records, free function; no shared state between calls.
namespace colvane
{
// One song-map request. The processor fills coherenceMin from its parameter and always
// leaves the other four at these values.
struct MapSettings
{
    double coherenceMin = 0.5;     // minimum smoothed coherence of a mid-band bin
    double windowSec = 4.0;        // s
    double hopSec = 2.0;           // s, between window starts
    double maxDelayMs = 20.0;      // ms, search range either way
    double minToleranceMs = 0.5;   // ms, smallest inlier tolerance
};

// The longest recording the processor hands to a song map: what its MAP take holds (s).
inline constexpr double kLongestMapSec = 600.0;

// The fewest windows the map's line is fitted to.
inline constexpr int kFewestMapWindows = 4;

// The shortest recording that holds kFewestMapWindows windows (s): 10 s at the defaults.
// Shorter ones are too short for a song analysis.
double mapShortestSec (const MapSettings& settings);

// An out-of-line passage.
struct MapPassage
{
    double beginSec = 0.0;
    double endSec = 0.0;
    double delayMs = 0.0;   // median delay of the passage's flagged windows; positive = amp late
    // Its windows agree on that delay among themselves. When they do not (another take, an
    // edit within the passage), delayMs is only their median: no delay of the passage.
    bool agrees = true;
};

// Outcome of one song-map analysis. The implicit destructor releases the members in
// reverse declaration order, the order the rest of the system expects.
struct AlignmentMap
{
    bool valid = false;                  // only then are the fit fields meaningful
    std::string message;                 // success summary or failure reason, for the user
    double duration = 0.0;               // s, sample count / rate; set on every path
    std::vector<float> time;             // s, centre of each window
    std::vector<float> delay;            // ms per window, positive = amp late; 0 where none was accepted
    std::vector<std::uint8_t> ok;        // 1 where the window's delay was accepted and kept
    double offset = 0.0;                 // ms, fitted delay at centre
    double centre = 0.0;                 // s
    double slope = 0.0;                  // ms per s
    double drift = 0.0;                  // ms, slope x duration
    bool driftReal = false;
    int used = 0;                        // windows accepted by tracking, before isolated outliers are dropped
    std::vector<MapPassage> passages;    // in time order
    double spread = 0.0;                 // ms, 1.4826 x median absolute deviation about the robust line
};

// amp and di hold n samples each at rate Hz (the decimated recording). Never throws for
// weak or invalid input: every failure is a map with valid false and a message. Once
// `stop` is requested it returns within a few frames or windows, with a map (not valid,
// no message) that must be dropped.
AlignmentMap analyseMap (const float* amp, const float* di, std::size_t n, double rate,
                         const MapSettings& settings, const AnalysisStop* stop = nullptr);
} // namespace colvane
