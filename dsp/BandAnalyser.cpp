/*
 * Turns a block of fftSize samples into one dB level per fixed band, at the listed centre
 * frequencies from 25 Hz to 2.5 kHz. prepare must run first: it sizes the buffers and builds the
 * window, the twiddle table and the bit-reversal table that analyse reuses on every call. analyse
 * windows the input into spectrum in bit-reversed order, runs an in-place radix-2 FFT, then sums
 * bin powers inside each band.
 */
#include "BandAnalyser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace colvane
{
namespace
{
constexpr std::array<double, BandAnalyser::numBands> centres { 25.0, 31.5, 40.0, 50.0, 63.0, 80.0, 100.0,
                                                                125.0, 160.0, 200.0, 250.0, 315.0, 400.0, 500.0,
                                                                630.0, 800.0, 1000.0, 1250.0, 1600.0, 2000.0, 2500.0 };
// The twiddle table covers only this half-circle, because no butterfly needs an angle at or past
// pi.
constexpr int half = BandAnalyser::fftSize / 2;
constexpr int bits = 14;
static_assert ((1 << bits) == BandAnalyser::fftSize);
} // namespace

double BandAnalyser::centre (int band) noexcept
{
    return centres[static_cast<std::size_t> (std::clamp (band, 0, numBands - 1))];
}

void BandAnalyser::prepare (double rate)
{
    sampleRate = rate;
    constexpr double twoPi = 2.0 * std::numbers::pi;
    window.resize (fftSize);
    spectrum.assign (fftSize, {});
    twiddles.resize (half);
    bitReverse.resize (fftSize);

    windowEnergy = 0.0;
    for (int i = 0; i < fftSize; ++i)
    {
        // The half-sample offset keeps both ends of the window off zero; windowEnergy, the sum of
        // w squared, later takes the window's own power out of the level.
        const double w = 0.5 - 0.5 * std::cos (twoPi * (i + 0.5) / fftSize);
        window[static_cast<std::size_t> (i)] = w;
        windowEnergy += w * w;
    }
    for (int k = 0; k < half; ++k)
    {
        const double angle = -twoPi * k / fftSize;
        twiddles[static_cast<std::size_t> (k)] = { std::cos (angle), std::sin (angle) };
    }
    for (int i = 0; i < fftSize; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReverse[static_cast<std::size_t> (i)] = r;
    }
}

void BandAnalyser::analyse (const float* in, float* out) noexcept
{
    auto* s = spectrum.data();
    for (int i = 0; i < fftSize; ++i)
        s[bitReverse[static_cast<std::size_t> (i)]] = { static_cast<double> (in[i]) * window[static_cast<std::size_t> (i)], 0.0 };

    // Real and imaginary parts by hand: std::complex's operator* goes through a slow
    // NaN-checking helper unless fast-math is on, and this runs 20 times a second.
    const auto* tw = twiddles.data();
    for (int length = 2; length <= fftSize; length <<= 1)
    {
        const int h = length / 2;
        // At stage length 4 the stride is 4096, so j = 1 reads twiddles[4096], the angle -pi/2.
        const int stride = fftSize / length;
        for (int start = 0; start < fftSize; start += length)
        {
            for (int j = 0; j < h; ++j)
            {
                const double wr = tw[j * stride].real(), wi = tw[j * stride].imag();
                auto& top = s[start + j];
                auto& bottom = s[start + j + h];
                const double br = bottom.real(), bi = bottom.imag();
                const double tr = wr * br - wi * bi;
                const double ti = wr * bi + wi * br;
                const double ar = top.real(), ai = top.imag();
                bottom = { ar - tr, ai - ti };
                top = { ar + tr, ai + ti };
            }
        }
    }

    // Bin spacing in Hz: about 2.93 at 48 kHz.
    const double a = sampleRate / fftSize;
    for (int b = 0; b < numBands; ++b)
    {
        const double c = centres[static_cast<std::size_t> (b)];
        const double lo = c / edgeFactor, hi = c * edgeFactor;
        const double firstRaw = std::floor (lo / a);
        // Bin 0 (DC) is never counted.
        const double first = std::max (firstRaw, 1.0);
        const double last = std::ceil (hi / a);
        double sum = 0.0;
        // A band starting at or past Nyquist sums nothing and ends at the -120 floor.
        if (first <= last && firstRaw < half)
        {
            const int jEnd = static_cast<int> (std::min (last, static_cast<double> (half - 1)));
            for (int j = static_cast<int> (first); j <= jEnd; ++j)
            {
                // Each bin spans j plus or minus half a bin, so one half inside the band adds half
                // its power.
                const double overlap = std::min (hi, (j + 0.5) * a) - std::max (lo, (j - 0.5) * a);
                if (overlap > 0.0)
                {
                    const double re = s[j].real(), im = s[j].imag();
                    sum += overlap / a * (re * re + im * im);
                }
            }
            // Doubled because only the positive-frequency half of the spectrum is summed.
            sum *= 2.0;
        }
        const double level = 10.0 * std::log10 (sum / (windowEnergy * fftSize) + 1e-13);
        out[b] = static_cast<float> (std::max (level, -120.0));
    }
}
} // namespace colvane
