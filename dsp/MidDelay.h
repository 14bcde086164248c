#pragma once

#include "AnalysisStop.h"
#include "Spectra.h"

#include <cstddef>

namespace colvane
{
// How late the amp is against the DI, and with which polarity, from the band between
// 150 or 250 Hz and 2500 Hz of a stretch of both tracks.
struct MidDelayEstimate
{
    bool known = false;       // a reliable peak was found; otherwise the rest stays 0 / false
    double delayMs = 0.0;     // positive: the amp is late
    double strength = 0.0;
    bool inverted = false;    // the amp's polarity is inverted against the DI
};

// Searches centreMs - halfMs .. centreMs + halfMs. sign 0 leaves the polarity free,
// +1 or -1 imposes it. Pure: safe to call from several threads at once. A stopped
// estimate is not known.
MidDelayEstimate estimateMidDelay (const float* amp, const float* di, std::size_t n, double sampleRate,
                                   double coherenceMin, double halfMs, double centreMs, int sign,
                                   const AnalysisStop* stop = nullptr);

// ---- Building blocks shared with the song map ----

// Spectra of one stretch and its mid-band bins. A is the amp, B the DI.
struct MidSpec
{
    bool ok = false;
    int fftSize = 0;
    int topBin = 0;
    double sampleRate = 0.0;
    std::vector<double> autoB;                  // topBin + 1 entries
    std::vector<double> autoA;                  // topBin + 1 entries
    std::vector<double> smoothCoherence;        // topBin + 2 entries; 0 and topBin + 1 stay 0
    std::vector<std::complex<double>> cross;    // A x conj(B), topBin + 1 entries
    BinSet mids;
    double effectiveBins = 0.0;                 // (sum w)^2 / sum w^2
};

struct PhatPeak
{
    bool found = false;       // searched: at least 12 bins, a positive weight sum, a sane window
    double delayMs = 0.0;
    double peakValue = 0.0;   // signed correlation sum at delayMs, not normalised
    double strength = 0.0;    // |peakValue| (sign 0) or sign x peakValue, over the weight sum
};

// (sum of the weights)^2 / (sum of the squared weights); 0 without weight.
double effectiveBinCount (const BinSet& bins);

// The strength a peak over bins of this effective count must reach to be a delay: random
// phases line up by chance more easily over few bins.
double midPeakThreshold (double effectiveBins);

// Not ok when the stretch is too short, silent, active in fewer than 3 frames or has no
// usable band, or when stopped; a NaN or infinite sample silences only the frames it
// falls in.
MidSpec buildMidSpec (const float* a, const float* b, std::size_t n, double sampleRate, double coherenceMin,
                      const AnalysisStop* stop = nullptr);

// The correlation peak of the bins' coherence-weighted unit phasors inside loMs..hiMs,
// never outside it. A window that is empty, not finite or absurdly wide is not searched.
PhatPeak phatPeak (const BinSet& bins, double loMs, double hiMs, int sign);
} // namespace colvane
