#pragma once

#include "AnalysisRecords.h"
#include "AnalysisStop.h"
#include "Spectra.h"

#include <complex>
#include <cstddef>
#include <vector>

namespace colvane
{
struct SearchOutcome;

// The LEARN analysis of a captured passage: amp first, DI second, n samples each at
// settings.sampleRate. Never throws for weak input; every outcome is a verdict and a
// sentence in the result. Once `stop` is requested it returns within a few frames or
// search steps, with a result (verdict 0, no message) that must be dropped.
AnalysisResult analyse (const float* amp, const float* di, std::size_t n, const AnalysisSettings& settings,
                        const AnalysisStop* stop = nullptr);

// ---- Stages after the front end (internal to the DSP) ----

// Everything analyse() knows once the front end has run.
struct LearnContext
{
    const float* amp = nullptr;
    const float* di = nullptr;
    std::size_t n = 0;
    const AnalysisSettings& settings;
    const LearnFrontEnd& front;
    const AnalysisStop* stop = nullptr;   // once requested, the stages return what means nothing
};

// Fills the result's phase curves, then its waveforms, for the correction whose response
// at the analysis bins 0..topBin is given (a fine correction's is its design's).
void fillDisplayCurves (const LearnContext& context, const std::vector<std::complex<double>>& response,
                        AnalysisResult& result);
// The same for a correction whose response follows from its fields (not a fine one).
void fillDisplayCurves (const LearnContext& context, const Correction& correction, AnalysisResult& result);

// The drift test, the correction search, the verdict with its message and notes, the
// loudness, level-match and gain-curve figures: runs only when the front end is ready.
// It runs the search (or the Fine design), writes best, confidence and longGain into the
// result, then hands over to finishVerdict.
void completeAnalysis (const LearnContext& context, AnalysisResult& result);

// Everything after the search: the drift test and reference time (independent of the
// search), the diagnostic line, bestGain, the verdict with its message and notes, applied,
// the loudness and level-match figures, the gain curve and the display curves. The
// search's response is that of best (a fine best's is its design's, never recomputed).
void finishVerdict (const LearnContext& context, const SearchOutcome& search, AnalysisResult& result);
} // namespace colvane
