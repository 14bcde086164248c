#pragma once

#include "AnalysisRecords.h"
#include "AnalysisStop.h"
#include "Spectra.h"

#include <complex>
#include <vector>

// The correction search of a LEARN analysis: the advance, polarity and all-pass rotation
// (or, in the Fine mode, the phase-matching FIR) that maximise the energy of DI + amp
// over the useful bins, and how well the corrected amp then correlates with the DI.
namespace colvane
{
// Candidate corrections of the sweep: the identity first, then, when enabled, 26
// frequencies from 20 Hz up to max(30, rotationLimit) (log-spaced) times the Q table
// 0.35, 0.5, 0.7, 1.0, 1.4, 2.0, 3.0, frequency-major.
struct RotGrid
{
    RotGrid (double rotationLimit, bool enabled);
    std::vector<Correction> candidates;
};

// The best score one candidate reached in the sweep, where, and with which polarity.
struct Best
{
    double score = -1e300;
    double delayMs = 0.0;
    bool invert = false;
};

// The delays the sweep visits: lo, then 0.02 ms steps accumulated while within hi (with
// 1e-9 ms to spare for the accumulation).
std::vector<double> sweepDelays (double lo, double hi);

// Index of the chosen candidate among those within tolerance of the top score: the one
// whose delay lies nearest the preferred delay, a rotation counting 0.4 ms extra; equal
// costs keep the earlier candidate.
std::size_t chooseNearBest (const std::vector<Correction>& candidates, const std::vector<Best>& bests,
                            double preferredMs, double tolerance);

struct SearchRequest
{
    double lo = 0.0, hi = 0.0;      // ms, delay range
    double preferredMs = 0.0;       // ms
    double sampleRate = 48000.0;
    bool allowPolarity = false;
    bool allowRotation = false;
    double rotationLimit = 150.0;   // Hz
    double pd = 0.0, pa = 0.0;      // DI and amp power summed over the bins
};

struct SearchWinner
{
    Correction correction;
    double score = 0.0;             // cross term of the corrected sum over the bins
};

// Grid sweep over the delay range in 0.02 ms steps for every candidate, choice among the
// near-best, then a compass refinement of advance, rotation frequency and Q with the
// exact response, held to the range and the grid's limits. Once stopped, what it returns
// means nothing.
SearchWinner searchEnergy (const BinSet& bins, const SearchRequest& request, const AnalysisStop* stop = nullptr);

// Everything the search leaves for the verdict and the report.
struct SearchOutcome
{
    Correction best;                               // the winner, taps included when fine
    std::vector<std::complex<double>> response;    // H of best at bins 0..topBin (a fine one's is its design's)
    double score = 0.0;                            // cross term of best over the useful bins
    double confidence = 0.0;                       // 0..1
    double pd = 0.0, pa = 0.0;                     // DI and amp power over the useful bins
    double longGain = 0.0;                         // dB, Fine mode under 39 ms only
};

// The largest advance either way the search may play (ms): the settings', held to 0..20
// ms (no advance beyond 20 ms can be played, whatever the settings say).
double searchReachMs (const AnalysisSettings& settings);

// The search (corrMode 0..2) or the Fine path (3; other modes are held into 0..3) on a
// ready front end, with the mids finding that steers the + Rotation window. Once stopped,
// what it returns means nothing.
SearchOutcome searchCorrection (const LearnFrontEnd& front, const AnalysisSettings& settings,
                                bool midKnown, double midDelayMs, const AnalysisStop* stop = nullptr);
} // namespace colvane
