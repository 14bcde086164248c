#include "FineFir.h"

#include "Fft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace colvane
{
namespace
{
using cd = std::complex<double>;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

bool isPowerOfTwo (int n) { return n > 0 && (n & (n - 1)) == 0; }

double smoothstep (double t)
{
    t = std::clamp (t, 0.0, 1.0);
    return (3.0 - 2.0 * t) * t * t;
}

// e^{sign i 2 pi k m / n}, with k m reduced modulo n first so that a long delay keeps its
// phase exact at high bins.
cd binPhasor (long long k, long long m, long long n, double sign)
{
    const long long r = ((k * m) % n + n) % n;
    return std::polar (1.0, sign * kTwoPi * static_cast<double> (r) / static_cast<double> (n));
}

// Raised-cosine fade over the first and the last `fade` taps of a FIR of `length` taps.
double tapGain (long long j, long long length, long long fade)
{
    if (j < fade)
        return 0.5 - 0.5 * std::cos (std::numbers::pi * static_cast<double> (j) / static_cast<double> (fade));
    if (j < length - fade)
        return 1.0;
    return 0.5 - 0.5 * std::cos (std::numbers::pi * static_cast<double> (length - 1 - j) / static_cast<double> (fade));
}

// The highest bin the spectra can serve: within the vectors and below Nyquist.
int usableTop (const Spectra& sp)
{
    long long top = std::min<long long> (sp.topBin, sp.fftSize / 2);
    top = std::min<long long> (top, static_cast<long long> (sp.cross.size()) - 1);
    top = std::min<long long> (top, static_cast<long long> (sp.smoothCoherence.size()) - 1);
    return static_cast<int> (std::max<long long> (top, 0));
}
} // namespace

long long fineFadeTaps (long long length) { return length / 5 >= 9 ? length / 5 : 8; }

std::vector<cd> fineTarget (const Spectra& sp, const std::vector<unsigned char>& mask, int lo, int hi, bool invert)
{
    const int N = sp.fftSize;
    if (! isPowerOfTwo (N) || N < 4)
        return {};
    const int half = N / 2;
    const int top = usableTop (sp);
    const double p = invert ? -1.0 : 1.0;
    lo = std::max (lo, 1);
    hi = std::min (hi, top);

    std::vector<cd> y (static_cast<std::size_t> (half + 1), cd (1.0, 0.0));
    if (lo > hi)
        return y;   // nothing to match: a plain delay

    std::vector<cd> z (static_cast<std::size_t> (top + 1));
    std::vector<unsigned char> filled (static_cast<std::size_t> (top + 1), 0);
    constexpr double wt[5] = { 1.0, 2.0, 3.0, 2.0, 1.0 };

    for (int k = lo; k <= hi; ++k)
    {
        if (static_cast<std::size_t> (k) >= mask.size() || mask[static_cast<std::size_t> (k)] == 0)
            continue;
        cd sum = 0.0;
        for (int d = -2; d <= 2; ++d)
        {
            const int kk = k + d;
            if (kk < 1 || kk > top)
                continue;
            const cd s = sp.cross[static_cast<std::size_t> (kk)];
            const double m = std::abs (s);
            if (! (m > 0.0) || ! std::isfinite (m))
                continue;
            const double c = sp.smoothCoherence[static_cast<std::size_t> (kk)];
            sum += wt[d + 2] * c * c * p * m * (s / m);
        }
        const double mag = std::abs (sum);
        if (mag > 0.0 && std::isfinite (mag))
        {
            z[static_cast<std::size_t> (k)] = std::conj (sum) / mag;
            filled[static_cast<std::size_t> (k)] = 1;
        }
    }

    // Holes, however long, become unit phasors interpolated between their neighbours.
    int prev = -1;
    for (int k = lo; k <= hi; ++k)
    {
        if (! filled[static_cast<std::size_t> (k)])
            continue;
        if (prev >= 0 && k - prev >= 2)
        {
            const cd zl = z[static_cast<std::size_t> (prev)], zr = z[static_cast<std::size_t> (k)];
            for (int t = 1; t < k - prev; ++t)
            {
                const double f = static_cast<double> (t) / (k - prev);
                const cd v = f * zr + (1.0 - f) * zl;
                const double mag = std::abs (v);
                z[static_cast<std::size_t> (prev + t)] = mag > 1e-9 ? v / mag : zl;
                filled[static_cast<std::size_t> (prev + t)] = 1;
            }
        }
        prev = k;
    }

    const double phiLo = std::arg (z[static_cast<std::size_t> (lo)]);
    const double phiHi = std::arg (z[static_cast<std::size_t> (hi)]);
    for (int k = 0; k <= half; ++k)
    {
        cd& out = y[static_cast<std::size_t> (k)];
        if (k < lo)
            out = std::polar (1.0, smoothstep (static_cast<double> (k) / lo) * phiLo);
        else if (k > hi)
            out = std::polar (1.0, (1.0 - smoothstep (static_cast<double> (k - hi) / hi)) * phiHi);
        else if (filled[static_cast<std::size_t> (k)])
            out = z[static_cast<std::size_t> (k)];
    }
    return y;
}

FirDesign designFir (const Spectra& sp, const std::vector<unsigned char>& mask, int lo, int hi, int centre, bool invert)
{
    FirDesign d;
    d.centre = std::max (centre, 0);
    d.invert = invert;
    const double p = invert ? -1.0 : 1.0;
    const long long c = d.centre;
    const long long length = 2 * c + 1;
    const long long fade = fineFadeTaps (length);
    d.taps.assign (static_cast<std::size_t> (length), 0.0f);
    const std::size_t bins = static_cast<std::size_t> (std::max (sp.topBin, 0) + 1);

    const int N = sp.fftSize;
    if (! isPowerOfTwo (N) || N < 4)
    {
        // No transform to design with: the plain delay of polarity p.
        const double g = tapGain (c, length, fade);
        d.taps[static_cast<std::size_t> (c)] = static_cast<float> (p * g);
        d.response.assign (bins, cd (static_cast<double> (d.taps[static_cast<std::size_t> (c)]), 0.0));
        return d;
    }

    const Fft fft (N);
    const int half = N / 2;
    const std::vector<cd> y = fineTarget (sp, mask, lo, hi, invert);

    // Where the impulse sits in the frame: at the centre tap when the FIR fits in the
    // frame, otherwise mid-frame and moved to the centre when the taps are cut.
    const long long shift = length <= N ? c : half;
    std::vector<cd> buf (static_cast<std::size_t> (N));
    for (int k = 0; k <= half; ++k)
        buf[static_cast<std::size_t> (k)] = p * y[static_cast<std::size_t> (k)] * binPhasor (k, shift, N, -1.0);
    buf[0].imag (0.0);
    buf[static_cast<std::size_t> (half)].imag (0.0);
    for (int k = 1; k < half; ++k)
        buf[static_cast<std::size_t> (N - k)] = std::conj (buf[static_cast<std::size_t> (k)]);

    // Inverse transform as the forward transform of the conjugate.
    for (auto& v : buf)
        v = std::conj (v);
    fft.forward (buf.data());

    for (long long j = 0; j < length; ++j)
    {
        const long long idx = j - c + shift;
        const double h = (idx >= 0 && idx < N) ? buf[static_cast<std::size_t> (idx)].real() / N : 0.0;
        d.taps[static_cast<std::size_t> (j)] = static_cast<float> (tapGain (j, length, fade) * h);
    }

    // The taps' own transform (time-aliased onto the frame when they are longer than it,
    // which leaves the values at the bins exact), with the centre delay removed.
    std::fill (buf.begin(), buf.end(), cd());
    for (long long j = 0; j < length; ++j)
        buf[static_cast<std::size_t> (j % N)] += static_cast<double> (d.taps[static_cast<std::size_t> (j)]);
    fft.forward (buf.data());
    d.response.resize (bins);
    for (std::size_t k = 0; k < bins; ++k)
        d.response[k] = buf[k % static_cast<std::size_t> (N)] * binPhasor (static_cast<long long> (k), c, N, +1.0);
    return d;
}
} // namespace colvane
