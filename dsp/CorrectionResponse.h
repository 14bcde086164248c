#pragma once

#include "AnalysisRecords.h"

#include <complex>
#include <vector>

// The frequency response of a correction: what the analysis scores, measures and draws,
// and what the corrector realises in the time domain against its fixed latency.
namespace colvane
{
// Second-order all-pass (audio-EQ-cookbook), normalised so that a0 = 1. b2 is 1 and
// a1 = b1, a2 = b0, but all five are kept so the transposed direct form reads plainly.
struct AllpassCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// The all-pass a correction asks for at the given rate. Values a user can reach are used
// as they are; a non-finite frequency or Q takes the identity's (80 Hz, 0.7), and the
// frequency is held inside (0, Nyquist) and Q above zero, so the filter is always stable.
AllpassCoefficients allpassCoefficients (double rotFreqHz, double rotQ, double sampleRate);

// H(f) of a correction at one frequency, relative to the latency:
// not fine: e^{+i 2 pi f advance} x (-1 if inverted) x A(f) (A = 1 without rotation);
// fine: the taps' transform with the centre delay removed (polarity is in the taps).
// A non-finite advance counts as 0, as the corrector plays it.
std::complex<double> correctionResponse (const Correction& c, double freqHz, double sampleRate);

// The same on the bins of an N-point analysis: entry k is H(k x sampleRate / fftSize), k = 0..topBin.
std::vector<std::complex<double>> correctionResponse (const Correction& c, double sampleRate,
                                                      int fftSize, int topBin);
} // namespace colvane
