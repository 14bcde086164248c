#pragma once

#include "AnalysisRecords.h"
#include "AnalysisStop.h"
#include "FineFir.h"
#include "Spectra.h"

#include <complex>
#include <vector>

// The Fine mode's correction: the phase-matching FIR designed for the latency in force,
// the better of its two polarities, and what a 40 ms latency would have gained.
namespace colvane
{
// Centre tap for a latency: the latency in samples less the FIR margin, at least 64, so
// that after the convolver's block the centre tap falls on the latency. Latencies outside
// 0..100 ms (or not a number) are held inside that range, which bounds the FIR's length.
int fineCentre (double latencyMs, double sampleRate, int firMargin);

// The largest advance either way (ms) a fine FIR designed for this latency plays at full
// gain: from its centre tap to the end of its fade. Further off, the taps that would line
// the amp up are faded, and a delay the tracks do have reads as a poor correlation.
double fineReachMs (double latencyMs, double sampleRate, int firMargin);

// The highest sample rate a fine FIR is designed at; above it the centre no longer meets
// the corrector's latency, so no longer FIR is ever played (or saved).
inline constexpr double kHighestFineRate = 1e7;

// What a design is worth: the cross term of the corrected sum over loBin..topBin where
// the smoothed coherence reaches coherenceMin (no power test, past the band's top).
double fineDesignScore (const Spectra& spectra, const std::vector<std::complex<double>>& response,
                        int loBin, double coherenceMin);

// The advance (ms, positive: the amp plays earlier) a response gives the mids: the mean
// phase step between neighbouring bins from 300 Hz up to 1000 Hz (or the top bin),
// converted to time. 0 when that range holds no step.
double fineAdvanceMs (const std::vector<std::complex<double>>& response, int fftSize, double sampleRate, int topBin);

// The design at one centre tap. The skirts keep the polarity the mids measured (polarity
// +1 not inverted, -1 inverted); with polarity 0 (mids unknown) the better score of the
// two designs decides, and equal scores keep the non-inverted design. Once stopped, what
// it returns means nothing.
struct FineChoice
{
    FirDesign design;
    double score = -1e300;
};
FineChoice chooseFineDesign (const Spectra& spectra, const std::vector<unsigned char>& mask, int lo, int hi,
                             int centre, int loBin, double coherenceMin, int polarity = 0,
                             const AnalysisStop* stop = nullptr);

struct FinePath
{
    Correction correction;                         // fine, with its taps, centre, polarity and mids advance
    std::vector<std::complex<double>> response;    // the design's response, bins 0..topBin
    double score = 0.0;
    double longGain = 0.0;                         // dB; 0 unless the latency is under 39 ms
};

// The whole Fine path on a capture whose front end is ready (at least one useful bin).
// Once stopped, what it returns means nothing.
FinePath runFinePath (const LearnFrontEnd& front, const AnalysisSettings& settings,
                      const AnalysisStop* stop = nullptr);
} // namespace colvane
