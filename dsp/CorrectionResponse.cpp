/*
 * Turns a correction's settings into its complex frequency response, either at one frequency or on
 * every bin of an analysis, and builds the all-pass that its rotation uses.
 */
#include "CorrectionResponse.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace colvane
{
namespace
{
double finiteOr (double v, double fallback) { return std::isfinite (v) ? v : fallback; }
}

AllpassCoefficients allpassCoefficients (double rotFreqHz, double rotQ, double sampleRate)
{
    const Correction identity;
    // A non-finite or non-positive rate falls back to 48 kHz before any clamping, so the Nyquist
    // bound below stays finite.
    const double fs = (std::isfinite (sampleRate) && sampleRate > 0.0) ? sampleRate : 48000.0;
    const double f = std::clamp (finiteOr (rotFreqHz, identity.rotFreq), 1.0e-3, 0.499 * fs);
    const double q = std::clamp (finiteOr (rotQ, identity.rotQ), 0.01, 1.0e3);

    const double w0 = 2.0 * std::numbers::pi * f / fs;
    const double alpha = std::sin (w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;

    AllpassCoefficients k;
    // The numerator is the denominator's coefficients in reverse order, so the section's magnitude
    // is 1 at every frequency and only the phase turns.
    k.b0 = (1.0 - alpha) / a0;
    k.b1 = -2.0 * std::cos (w0) / a0;
    k.b2 = (1.0 + alpha) / a0;
    k.a1 = -2.0 * std::cos (w0) / a0;
    k.a2 = (1.0 - alpha) / a0;
    return k;
}

std::complex<double> correctionResponse (const Correction& c, double freqHz, double sampleRate)
{
    using cd = std::complex<double>;
    constexpr double twoPi = 2.0 * std::numbers::pi;

    if (c.fine)
    {
        // Summed in double about the centre so long FIRs keep their phase.
        cd h = 0.0;
        for (std::size_t j = 0; j < c.taps.size(); ++j)
            h += double (c.taps[j]) * std::polar (1.0, -twoPi * freqHz * (double (j) - c.centre) / sampleRate);
        return h;
    }

    cd h = std::polar (1.0, twoPi * freqHz * finiteOr (c.advance, 0.0) / 1000.0);
    if (c.invert)
        h = -h;
    if (c.rotation)
    {
        const auto k = allpassCoefficients (c.rotFreq, c.rotQ, sampleRate);
        const cd z1 = std::polar (1.0, -twoPi * freqHz / sampleRate);
        const cd z2 = z1 * z1;
        h *= (k.b0 + k.b1 * z1 + k.b2 * z2) / (1.0 + k.a1 * z1 + k.a2 * z2);
    }
    return h;
}

std::vector<std::complex<double>> correctionResponse (const Correction& c, double sampleRate,
                                                      int fftSize, int topBin)
{
    // A topBin below 0 gives an empty vector rather than a negative size; at 48 kHz with fftSize
    // 16384, bin 1 is about 2.93 Hz.
    std::vector<std::complex<double>> out (std::size_t (std::max (0, topBin + 1)));
    for (int k = 0; k <= topBin; ++k)
        out[std::size_t (k)] = correctionResponse (c, k * sampleRate / fftSize, sampleRate);
    return out;
}
} // namespace colvane
