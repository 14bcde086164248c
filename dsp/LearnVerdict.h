#pragma once

#include "AnalysisRecords.h"
#include "AnalysisStop.h"
#include "MidDelay.h"
#include "Spectra.h"

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

// The report of a LEARN analysis: its number texts, the drift test, the sentences and
// notes of the verdicts, the level-match figures and the gain-versus-advance curve.
// Pure functions, so several analyses may run them at once.
namespace colvane
{
// ---- Number texts, the same under every C locale ----

// The first `count` characters of the fixed six-decimal rendering (0.534211 -> "0.53"
// for four). A value that is not finite reads as 0.
std::string sixDecimalLead (double value, int count);

// "%+.1f": +2.3, -0.4. A value that is not finite reads as +0.0.
std::string signedTenths (double value);

// "%.*f" with the given number of decimals.
std::string fixedDecimals (double value, int decimals);

// The decimal integer of lround(value); 0 for a value that is not finite or beyond long.
std::string roundedInteger (double value);

// ---- Drift test ----

struct DriftFinding
{
    bool known = false;
    double drift = 0.0;     // ms, last third minus first third
    double spanSec = 0.0;   // s, between the starts of the first and the last third
    double rate = 0.0;      // ms per s
};

// The three mids delays lie near a straight line: |middle - (first + last) / 2| within
// 0.35 |last - first| + 0.02 ms. Unknown unless all three are known.
DriftFinding driftFromThirds (const MidDelayEstimate& first, const MidDelayEstimate& middle,
                              const MidDelayEstimate& last, double spanSec);

// Mids delays of the first, last and middle thirds of a capture of at least 9 s, each
// searched within +-maxAdvanceMs with the polarity free. Shorter captures give no finding,
// nor does a stopped test.
DriftFinding driftTest (const float* amp, const float* di, std::size_t n, const AnalysisSettings& settings,
                        const AnalysisStop* stop = nullptr);

// ---- Sentences ----

std::string confidenceTooLowMessage (double confidence);
std::string alreadyInPhaseMessage (double bestGainDb);
std::string alignedMessage (double gainDb, double bandLoHz, double bandHiHz);
// The amp seems to lie delayMs away (positive: late), further than the search reaches.
std::string beyondReachMessage (double delayMs);

// The amp and the DI do not keep one delay through the capture.
inline constexpr const char* kNoSingleDelayMessage =
    "No single delay: the amp and the DI do not keep one delay through the passage, likely another take of "
    "the part. Nothing applied.";

// What reaches an amp that the mode at this latency does not.
struct ModeReach
{
    CorrectionMode mode = CorrectionMode::fine;
    double latencyMs = 20.0;
    bool longerLatencyReaches = false;   // the same mode at 40 ms
    bool delayModeReaches = false;       // the Delay mode at this latency
    bool lowEnd = true;                  // the distance is where the band lines up, not the mids
};

// The amp's low end lines up (or the amp seems to lie) delayMs away (positive: late),
// further than the mode plays at this latency; the sentence names the mode and latency and
// what would reach.
std::string beyondModeReachMessage (double delayMs, const ModeReach& reach);

// Every sentence of a refusal whose cause is the reach (the tracks are related, only too
// far apart for the mode at this latency) begins with this, so that a restored result,
// which keeps only its verdict and sentence, is still told apart from unrelated tracks.
inline constexpr const char* kBeyondReachLead = "Beyond reach";

// A verdict 1 whose cause is the reach, not the tracks.
bool refusedForReach (const AnalysisResult& result);

struct NoteInputs
{
    Verdict verdict = Verdict::messageOnly;
    bool fine = false;
    double gain = 0.0;        // dB
    double longGain = 0.0;    // dB
    bool midKnown = false;
    double midShift = 0.0;    // ms
    bool driftKnown = false;
    double drift = 0.0;       // ms
    double driftRate = 0.0;   // ms per s
};

// The notes a verdict 2 or 3 appends, in order: the 40 ms hint (fine, verdict 3), the
// flam warning (not fine, mids known, verdict 3), the drift note (verdicts 2 and 3).
std::string verdictNotes (const NoteInputs& in);

// The COLVANE_DEBUG line, newline included.
std::string debugLine (double idealRho, std::size_t mids, double strength, double delayMs);

// ---- Loudness and level match ----

struct LevelMatch
{
    double mixReal = 0.0;    // dB
    double matchAmp = 1.0;   // 1..4
    double matchMix = 1.0;   // 1..2
};

// From the DI and amp powers and the plain and corrected cross terms, summed over the
// same bins (levels as recorded): the energy change of the real sum, and the amp gain
// and the mix gain that bring the uncorrected sum to the corrected sum's energy.
LevelMatch levelMatch (double pd, double pa, double cRaw, double cCorr);

// The same from the spectra over lo..hi with the applied correction's response.
LevelMatch levelMatch (const Spectra& spectra, const std::vector<std::complex<double>>& response, int lo, int hi);

// ---- Gain curve ----

// The curve's widest reach either way (no advance beyond it can be played), its step, and
// so the most points it has: every step from -kGainCurveReachMs to +kGainCurveReachMs.
inline constexpr double kGainCurveReachMs = 20.0;
inline constexpr double kGainCurveStepMs = 0.1;
inline constexpr int kGainCurveMostPoints = 2 * static_cast<int> (kGainCurveReachMs / kGainCurveStepMs + 0.5) + 1;

// Gain over lo..hi (floored at -30 dB) of the correction whose response without its own
// advance is `base` (the fine FIR's response, or polarity and rotation alone), shifted to
// every advance from -maxAdvanceMs (at most kGainCurveReachMs) in kGainCurveStepMs steps up
// to maxAdvanceMs. A stopped curve ends where it was.
void gainCurve (const Spectra& spectra, const std::vector<std::complex<double>>& base, int lo, int hi,
                double maxAdvanceMs, std::vector<float>& shiftMs, std::vector<float>& shiftDb,
                const AnalysisStop* stop = nullptr);
} // namespace colvane
