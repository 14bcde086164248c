#include "SignalKit.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <random>

namespace colvane::test
{
namespace
{
std::size_t nextPowerOfTwo (std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

void referenceFft (std::vector<double>& re, std::vector<double>& im, int sign)
{
    const auto n = re.size();
    assert (im.size() == n && (n & (n - 1)) == 0);

    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }
    }

    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = sign * 2.0 * std::numbers::pi / static_cast<double> (len);
        for (std::size_t start = 0; start < n; start += len)
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                // Twiddles computed directly rather than by recurrence, for accuracy.
                const double wr = std::cos (angle * static_cast<double> (k));
                const double wi = std::sin (angle * static_cast<double> (k));
                const auto a = start + k, b = a + len / 2;
                const double tr = re[b] * wr - im[b] * wi;
                const double ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
    }
}

std::vector<float> whiteNoise (std::size_t n, std::uint32_t seed, float amplitude)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> x (n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

std::vector<float> bandNoise (std::size_t n, double rate, double lowHz, double highHz,
                              std::uint32_t seed, float targetRms)
{
    const auto size = nextPowerOfTwo (std::max<std::size_t> (n, 2));
    std::mt19937 rng (seed);
    std::normal_distribution<double> gauss;
    std::vector<double> re (size, 0.0), im (size, 0.0);
    for (std::size_t k = 1; k < size / 2; ++k)
    {
        const double f = static_cast<double> (k) * rate / static_cast<double> (size);
        if (f < lowHz || f > highHz)
            continue;
        re[k] = gauss (rng);
        im[k] = gauss (rng);
        re[size - k] = re[k];
        im[size - k] = -im[k];
    }
    referenceFft (re, im, +1);
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float> (re[i]);
    const double r = rms (x);
    if (r > 0.0)
        for (auto& v : x)
            v = static_cast<float> (v * targetRms / r);
    return x;
}

std::vector<float> sine (std::size_t n, double rate, double freqHz, float amplitude, double phaseRad)
{
    std::vector<float> x (n);
    const double w = 2.0 * std::numbers::pi * freqHz / rate;
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float> (amplitude * std::sin (w * static_cast<double> (i) + phaseRad));
    return x;
}

std::vector<float> impulse (std::size_t n, std::size_t position, float amplitude)
{
    std::vector<float> x (n, 0.0f);
    if (position < n)
        x[position] = amplitude;
    return x;
}

std::vector<float> bassNoise (std::size_t n, double rate, std::uint32_t seed)
{
    return bandNoise (n, rate, 20.0, std::min (4000.0, 0.45 * rate), seed, 0.1f);
}

std::vector<float> lateBy (const std::vector<float>& x, std::size_t samples)
{
    std::vector<float> y (x.size(), 0.0f);
    for (auto i = samples; i < x.size(); ++i)
        y[i] = x[i - samples];
    return y;
}

std::vector<float> unitAtCentre (int centre, float gain)
{
    std::vector<float> taps (static_cast<std::size_t> (2 * centre + 1), 0.0f);
    taps[static_cast<std::size_t> (centre)] = gain;
    return taps;
}

std::vector<float> delayed (const std::vector<float>& x, double rate, double ms, bool invert)
{
    auto y = fractionalDelay (x, ms * rate / 1000.0);
    if (invert)
        for (auto& v : y)
            v = -v;
    return y;
}

std::vector<float> sum (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> y (a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        y[i] = a[i] + b[i];
    return y;
}

std::vector<float> fractionalDelay (const std::vector<float>& x, double delaySamples)
{
    const auto n = x.size();
    if (n == 0)
        return {};
    const auto size = nextPowerOfTwo (n);
    // A non-power-of-two input is treated as one period of a longer silence-padded signal.
    std::vector<double> re (size, 0.0), im (size, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        re[i] = x[i];
    referenceFft (re, im, -1);
    for (std::size_t k = 0; k < size; ++k)
    {
        // Signed bin index so that the phase ramp is odd-symmetric and the result real.
        const double kk = k <= size / 2 ? static_cast<double> (k) : static_cast<double> (k) - static_cast<double> (size);
        double phase = -2.0 * std::numbers::pi * kk * delaySamples / static_cast<double> (size);
        if (k == size / 2)
        {
            // Nyquist bin: keep only the real part of the rotation.
            re[k] *= std::cos (phase);
            im[k] = 0.0;
            continue;
        }
        const double c = std::cos (phase), s = std::sin (phase);
        const double r = re[k] * c - im[k] * s;
        const double i = re[k] * s + im[k] * c;
        re[k] = r;
        im[k] = i;
    }
    referenceFft (re, im, +1);
    std::vector<float> y (n);
    for (std::size_t i = 0; i < n; ++i)
        y[i] = static_cast<float> (re[i] / static_cast<double> (size));
    return y;
}

double crossCorrelationLag (const std::vector<float>& a, const std::vector<float>& b, int maxLag)
{
    const auto n = static_cast<long> (std::min (a.size(), b.size()));
    auto corr = [&] (int lag) {
        double s = 0.0;
        for (long i = std::max<long> (0, lag); i < n && i - lag < n; ++i)
            if (i - lag >= 0)
                s += static_cast<double> (b[static_cast<std::size_t> (i)]) * a[static_cast<std::size_t> (i - lag)];
        return s;
    };

    int best = -maxLag;
    double bestValue = -1.0e300;
    std::vector<double> values (static_cast<std::size_t> (2 * maxLag + 1));
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        const double v = corr (lag);
        values[static_cast<std::size_t> (lag + maxLag)] = v;
        if (v > bestValue)
        {
            bestValue = v;
            best = lag;
        }
    }
    if (best == -maxLag || best == maxLag)
        return best;
    const double ym = values[static_cast<std::size_t> (best - 1 + maxLag)];
    const double y0 = values[static_cast<std::size_t> (best + maxLag)];
    const double yp = values[static_cast<std::size_t> (best + 1 + maxLag)];
    const double denom = ym - 2.0 * y0 + yp;
    return denom < 0.0 ? best + 0.5 * (ym - yp) / denom : best;
}

double rms (const float* x, std::size_t n)
{
    if (n == 0)
        return 0.0;
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<double> (x[i]) * x[i];
    return std::sqrt (s / static_cast<double> (n));
}

double largestStep (const float* x, std::size_t n)
{
    double m = 0.0;
    for (std::size_t i = 1; i < n; ++i)
        m = std::max (m, std::abs (static_cast<double> (x[i]) - x[i - 1]));
    return m;
}
} // namespace colvane::test
