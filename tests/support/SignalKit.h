#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

// Test signals and measurements, independent of the engine's own transforms so that
// they can serve as oracles.
namespace colvane::test
{
// Uniform white noise in [-amplitude, amplitude], reproducible from the seed.
std::vector<float> whiteNoise (std::size_t n, std::uint32_t seed, float amplitude = 0.5f);

// White noise band-limited to [lowHz, highHz] in the frequency domain, scaled to the given RMS.
std::vector<float> bandNoise (std::size_t n, double rate, double lowHz, double highHz,
                              std::uint32_t seed, float rms = 0.1f);

std::vector<float> sine (std::size_t n, double rate, double freqHz, float amplitude = 0.5f,
                         double phaseRad = 0.0);

std::vector<float> impulse (std::size_t n, std::size_t position, float amplitude = 1.0f);

// A bass DI as the analysis sees it: band noise from 20 Hz to 4 kHz (or 0.45 x rate), 0.1 RMS.
std::vector<float> bassNoise (std::size_t n, double rate, std::uint32_t seed);

// x delayed by ms milliseconds at rate through fractionalDelay, inverted when asked.
std::vector<float> delayed (const std::vector<float>& x, double rate, double ms, bool invert = false);

std::vector<float> sum (const std::vector<float>& a, const std::vector<float>& b);

// x late by a whole number of samples: silence first, the same length.
std::vector<float> lateBy (const std::vector<float>& x, std::size_t samples);

// The FIR of a pure delay of centre samples: 2 centre + 1 taps, gain at the centre, zeros elsewhere.
std::vector<float> unitAtCentre (int centre, float gain = 1.0f);

// x delayed by a (possibly fractional, possibly negative) number of samples as a
// circular delay in the frequency domain: exact for periodic band-limited signals.
// Pad the input with silence at both ends to use it as a linear delay.
std::vector<float> fractionalDelay (const std::vector<float>& x, double delaySamples);

// Lag (in samples, fractional) at which b best matches a, i.e. b[n] ~ a[n - lag], searched
// in [-maxLag, maxLag] by direct cross-correlation with parabolic refinement of the peak.
double crossCorrelationLag (const std::vector<float>& a, const std::vector<float>& b, int maxLag);

double rms (const float* x, std::size_t n);
inline double rms (const std::vector<float>& x) { return rms (x.data(), x.size()); }

// Largest |x[n] - x[n-1]|: the size of a click.
double largestStep (const float* x, std::size_t n);

// Equal bit for bit (a NaN equals the same NaN; 0 and -0 differ): for results that must not
// depend on threads, block sizes or the locale.
inline bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
}
inline bool sameDouble (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }

// ---- Bass songs ----
// A bass line of plucked notes: a note every 0.125 to 0.5 s, fundamentals 41 to 110 Hz,
// harmonics up to 3 kHz that fade with their number and with time, a 4 ms attack. The DI
// is the line itself; the amp is the same line evaluated at t - delay(t), so fractional
// delays, drifts and moved passages are exact, not interpolated. Each track carries its
// own white noise, noiseDb below the DI's RMS.
struct BassLaw
{
    std::function<double (double)> delayMs;    // amp(t) = DI(t - delayMs(t) / 1000); empty: 0
    std::function<bool (double)> inverted;     // the amp's polarity is inverted at t
    std::function<bool (double)> ampMuted;     // the amp plays only its noise at t
    std::function<bool (double)> rest;         // no note starts at t: the player rests
    double ampLowPassHz = 0.0;                 // a second-order low-pass on the amp (0: none)
};

struct BassPair
{
    double rate = 48000.0;
    std::vector<float> amp, di;
};

BassPair bassPair (double seconds, double rate, std::uint32_t seed, const BassLaw& law = {}, double noiseDb = -50.0);

// Two songs from different seeds: the amp of one against the DI of the other.
BassPair unrelatedBassPair (double seconds, double rate, std::uint32_t ampSeed, std::uint32_t diSeed);

// In-place complex FFT of any power-of-two size (sign -1 forward, +1 inverse, unscaled).
void referenceFft (std::vector<double>& re, std::vector<double>& im, int sign);
} // namespace colvane::test
